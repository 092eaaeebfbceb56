/* Stand-ins for the entry points of Unicorn's other emulators. Debian's
 * libunicorn.a holds fifteen besides the Arm one, and uc_open's table names
 * each: defined here, ahead of the archive, they keep those emulators (13 MB
 * of code and 1.3 MB of data) out of the programs. Only an engine opened
 * for another architecture ever reaches one, and it stops there. The names
 * are the undefined symbols of the archive's uc.c.o (Unicorn 2.0.1). */
#include <stdio.h>
#include <stdlib.h>

static void notLinked(const char *arch)
{
    fprintf(stderr, "unicorn: the %s emulator is not linked into this program, only the Arm one\n", arch);
    abort();
}

#define TDR71X_NOT_LINKED(arch)                                   \
    void arch##_uc_init(void) { notLinked(#arch); }               \
    void arch##_context_reg_read(void) { notLinked(#arch); }      \
    void arch##_context_reg_write(void) { notLinked(#arch); }

TDR71X_NOT_LINKED(arm64)
TDR71X_NOT_LINKED(m68k)
TDR71X_NOT_LINKED(mips)
TDR71X_NOT_LINKED(mipsel)
TDR71X_NOT_LINKED(mips64)
TDR71X_NOT_LINKED(mips64el)
TDR71X_NOT_LINKED(ppc)
TDR71X_NOT_LINKED(ppc64)
TDR71X_NOT_LINKED(riscv32)
TDR71X_NOT_LINKED(riscv64)
TDR71X_NOT_LINKED(s390)
TDR71X_NOT_LINKED(sparc)
TDR71X_NOT_LINKED(sparc64)
TDR71X_NOT_LINKED(tricore)
TDR71X_NOT_LINKED(x86)
