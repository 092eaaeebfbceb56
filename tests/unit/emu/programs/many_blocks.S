// More translated blocks than an engine's table of them holds at first (see
// sim/emu/unicorn_block_table.c): each of BLOCKS blocks adds one to r0 and
// branches to the next. Two passes, the second over the first's
// translations, then bkpt #1 with r0 = 2 * BLOCKS.
#include "program.h"

#define BLOCKS 4000

    vectors reset_handler

function reset_handler
    movs r0, #0
    movs r1, #2
label pass
    .rept BLOCKS
    adds r0, r0, #1
    b 1f
1:
    .endr
    subs r1, r1, #1
    beq done
    ldr r2, =(pass + 1)         // too far for a branch
    bx r2
    .ltorg
done:
label stop_here
    bkpt #1
    b done
