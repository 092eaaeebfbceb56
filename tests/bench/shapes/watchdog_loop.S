// A hot loop in the same function as a peripheral access, as firmware that
// services its watchdog writes: the service sequence to SIM SRVCOP, then,
// in the same straight-line stretch, a loop of 256 stores to a RAM buffer.
// One pass is one service and one loop.
#include "shape.h"

    program 80000

function shape
    push {r4-r7, lr}
    mov r12, r0
    ldr r6, =SIM_SRVCOP
    ldr r4, =buffer
    movs r1, #0                  // the sum
1:
    movs r5, #0x55
    str r5, [r6]
    movs r5, #0xAA
    str r5, [r6]
    movs r2, #0                  // the offset
    ldr r3, =1024
2:
    str r1, [r4, r2]
    adds r1, r1, r2
    adds r2, #4
    cmp r2, r3
    bne 2b
    mov r0, r12
    subs r0, #1
    mov r12, r0
    bne 1b
    mov r0, r1
    pop {r4-r7, pc}

    .bss
    .balign 4
buffer:
    .space 1024
