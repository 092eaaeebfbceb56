// A call and return in the loop: the callee saves a register and LR on the
// stack and mixes its argument with a load from a table.
#include "shape.h"

    program 8000000

function shape
    push {r4-r7, lr}
    mov r4, r0
    movs r5, #0                  // the sum
1:
    mov r0, r4
    bl mix
    adds r5, r5, r0
    subs r4, #1
    bne 1b
    mov r0, r5
    pop {r4-r7, pc}

function mix
    push {r4, lr}
    ldr r4, =table
    movs r1, #7
    ands r1, r0
    lsls r1, r1, #2
    ldr r1, [r4, r1]
    eors r0, r1
    lsrs r1, r0, #11
    adds r0, r0, r1
    pop {r4, pc}

    .section .rodata
    .balign 4
table:
    .word 0x9E3779B9, 0x7F4A7C15, 0x85EBCA6B, 0xC2B2AE35, 0x27D4EB2F, 0x165667B1, 0xD3A2646C, 0xFD7046C5
