// An initial stack pointer with its two low bits set: the core ignores them
// at reset and in MSR, so the push below stores a whole word.
#include "program.h"

    vectors reset_handler, stack=0x20005FFF

function reset_handler
    mov r0, sp                  // as reset left it
    ldr r1, =0x20005FFF
    msr msp, r1
    mov r2, sp
    push {r1}
    mov r3, sp
    ldr r4, [sp]
    msr psp, r1
    mrs r5, psp
label stop_here
    bkpt #1
    b stop_here
