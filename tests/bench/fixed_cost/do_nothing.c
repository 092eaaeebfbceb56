/* The floor of a process's cost on this machine: a static program that does
 * nothing, started and reaped as tdr71x-sim is. */
int main(void) { return 0; }
