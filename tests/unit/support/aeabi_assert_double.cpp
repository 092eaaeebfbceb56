// Stand-in for the failed-check report of the debug console, linked only into
// the test executables that need one until the console lands; the real
// __aeabi_assert replaces it then. It halts the way the real one ends, on a
// breakpoint, so the host core stops with StopReason::Breakpoint (the check's
// expression, file and line are already in HostCore::failedCheck()).
#include "tdr71x_backend.h"

extern "C" [[noreturn]] void __aeabi_assert(const char *failedExpr, const char *file, int line)
{
    (void)failedExpr;
    (void)file;
    (void)line;
    for (;;)
    {
        __BKPT(0);
    }
}
