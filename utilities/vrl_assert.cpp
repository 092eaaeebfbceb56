#include "vrl_assert.h"

#include "TDR71X.h"
#include "vrl_debug_console.h"

extern "C" [[noreturn]] void __aeabi_assert(const char *failedExpr, const char *file, int line)
{
    (void)DbgConsole_Printf("ASSERT ERROR \" %s \": file \"%s\" Line \"%d\" \n", failedExpr, file, line);
    /* With a debugger the core halts here each time it is resumed; without one this is a HardFault. */
    for (;;)
    {
        __BKPT(0);
    }
}
