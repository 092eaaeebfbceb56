// Two loads and two stores of one form in a block, their address register
// moved between them: the block's accesses cannot be told apart by form.
#include "shape.h"

    program 8000000

function shape
    push {r4-r7, lr}
    ldr r4, =words
    movs r1, #0                  // the sum
    movs r6, #0                  // the index, in bytes
    movs r7, #124                // the mask of the index
1:
    adds r5, r4, r6
    ldr r2, [r5, #0]
    adds r5, #8
    ldr r3, [r5, #0]
    adds r2, r2, r3
    adds r2, r2, r0
    adds r5, #4
    str r2, [r5, #0]
    adds r5, #4
    str r3, [r5, #0]
    adds r1, r1, r2
    adds r6, #4
    ands r6, r7
    subs r0, #1
    bne 1b
    mov r0, r1
    pop {r4-r7, pc}

    .bss
    .balign 4
words:
    .space 160
