// Two loads from a table through a register offset and a byte store to a
// RAM ring each pass: a CRC-like mix of an xorshift state.
#include "shape.h"

    program 20000000

function shape
    push {r4-r7, lr}
    mov r12, r0
    ldr r4, =table
    ldr r5, =ring
    ldr r0, =0x9E3779B9          // the state
    movs r1, #0                  // the sum
    movs r7, #0                  // the ring's index
1:
    lsls r2, r0, #13
    eors r0, r2
    lsrs r2, r0, #17
    eors r0, r2
    movs r3, #15
    ands r3, r0                  // low nibble
    lsrs r2, r0, #4
    movs r6, #15
    ands r2, r6                  // next nibble
    ldrb r3, [r4, r3]
    ldrb r2, [r4, r2]
    eors r3, r2
    adds r1, r1, r3
    strb r3, [r5, r7]
    adds r7, #1
    movs r6, #63
    ands r7, r6
    mov r6, r12
    subs r6, #1
    mov r12, r6
    bne 1b
    mov r0, r1
    pop {r4-r7, pc}

    .section .rodata
table:
    .byte 0x00, 0x1D, 0x3A, 0x27, 0x74, 0x69, 0x4E, 0x53, 0xE8, 0xF5, 0xD2, 0xCF, 0x9C, 0x81, 0xA6, 0xBB

    .bss
ring:
    .space 64
