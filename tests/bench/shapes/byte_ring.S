// A ring of bytes in RAM: each pass stores a byte and loads the one written
// a quarter of the ring before, through register offsets.
#include "shape.h"

    program 20000000

function shape
    push {r4-r7, lr}
    ldr r4, =ring
    movs r1, #0                  // the sum
    movs r2, #0                  // the write index
    movs r5, #255                // the ring's mask
    movs r6, #7
1:
    adds r6, r6, r0
    strb r6, [r4, r2]
    movs r3, #64
    adds r3, r3, r2
    ands r3, r5
    ldrb r7, [r4, r3]
    adds r1, r1, r7
    adds r2, #1
    ands r2, r5
    subs r0, #1
    bne 1b
    mov r0, r1
    pop {r4-r7, pc}

    .bss
ring:
    .space 256
