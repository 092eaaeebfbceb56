// memset and memcpy of a 256-byte buffer, as a C library does them: STM of
// four registers to fill, LDM and STM of four to copy, then a byte-wise
// copy of the tail. One pass is one fill and one copy.
#include "shape.h"

    program 150000

function shape
    push {r4-r7, lr}
    mov r12, r0
    movs r7, #0                  // the sum
1:
    // memset(source, pass, 256)
    ldr r0, =source
    mov r1, r12
    mov r2, r1
    mov r3, r1
    mov r4, r1
    movs r5, #16
2:
    stm r0!, {r1-r4}
    subs r5, #1
    bne 2b
    // memcpy(destination, source, 252), words then bytes
    ldr r0, =source
    ldr r1, =destination
    movs r6, #15
3:
    ldm r0!, {r2-r5}
    stm r1!, {r2-r5}
    subs r6, #1
    bne 3b
    movs r6, #12
4:
    ldrb r2, [r0]
    strb r2, [r1]
    adds r0, #1
    adds r1, #1
    subs r6, #1
    bne 4b
    subs r1, #4
    ldr r2, [r1]
    adds r7, r7, r2
    mov r0, r12
    subs r0, #1
    mov r12, r0
    bne 1b
    mov r0, r7
    pop {r4-r7, pc}

    .bss
    .balign 4
source:
    .space 256
destination:
    .space 256
