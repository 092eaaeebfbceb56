// The C library's assertion hook, routed to the Arm run-time ABI's
// __aeabi_assert so that a failed check ends the same way as on the target.
// The host core is told first, so tests can see which check failed.
#include "tdr71x_backend.h"

extern "C" [[noreturn]] void __aeabi_assert(const char *failedExpr, const char *file, int line);

extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line,
                              const char *function) noexcept
{
    (void)function;
    tdr71x_host_failed_check(assertion, file, (int)line);
    __aeabi_assert(assertion, file, (int)line);
}
