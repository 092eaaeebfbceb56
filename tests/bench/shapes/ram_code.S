// Code running from RAM: the loop (an xorshift step and a store to a RAM
// ring each pass) is copied from flash to RAM first, then called there.
#include "shape.h"

    program 20000000

function shape
    push {r4-r7, lr}
    mov r7, r0
    ldr r0, =__ramcode_load
    ldr r1, =__ramcode_start
    ldr r2, =__ramcode_end
1:
    ldm r0!, {r3}
    stm r1!, {r3}
    cmp r1, r2
    bne 1b
    mov r0, r7
    ldr r3, =ram_loop
    blx r3
    pop {r4-r7, pc}

    .section .ramcode, "ax", %progbits
function ram_loop
    push {r4-r6, lr}
    ldr r4, =ring
    ldr r1, =0x2545F491          // the state
    movs r2, #0                  // the ring's index, in bytes
    movs r5, #252
1:
    lsls r3, r1, #13
    eors r1, r3
    lsrs r3, r1, #17
    eors r1, r3
    lsls r3, r1, #5
    eors r1, r3
    str r1, [r4, r2]
    adds r2, #4
    ands r2, r5
    subs r0, #1
    bne 1b
    mov r0, r1
    pop {r4-r6, pc}
    .ltorg

    .bss
    .balign 4
ring:
    .space 256
