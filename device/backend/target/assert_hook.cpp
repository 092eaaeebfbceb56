/*
 * The C library's assertion hook, routed to the Arm run-time ABI's
 * __aeabi_assert, which reports the failed check and halts.
 */
extern "C" [[noreturn]] void __aeabi_assert(const char *failedExpr, const char *file, int line);

extern "C" [[noreturn]] void __assert_func(const char *file, int line, const char *function, const char *failedExpr)
{
    (void)function;
    __aeabi_assert(failedExpr, file, line);
}
