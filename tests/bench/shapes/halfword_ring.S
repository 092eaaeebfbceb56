// A ring of halfwords in RAM, by immediate offsets from a moving pointer:
// each pass stores two halfwords and loads one back.
#include "shape.h"

    program 10000000

function shape
    push {r4-r7, lr}
    ldr r4, =ring
    ldr r5, =ring_end
    mov r7, r4
    movs r1, #0                  // the sum
1:
    strh r0, [r4, #0]
    lsrs r2, r0, #3
    strh r2, [r4, #2]
    ldrh r3, [r4, #0]
    adds r1, r1, r3
    adds r4, #4
    cmp r4, r5
    bne 2f
    mov r4, r7
2:
    subs r0, #1
    bne 1b
    mov r0, r1
    pop {r4-r7, pc}

    .bss
    .balign 4
ring:
    .space 256
ring_end:
