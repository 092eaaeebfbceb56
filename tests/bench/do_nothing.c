/* A static program that does nothing: a process's own start and exit on this machine. */
int main(void) { return 0; }
