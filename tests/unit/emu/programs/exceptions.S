// Exception entry and return around a loop that waits with known register
// contents. The IRQ 20 handler records what the core gave it, clobbers the
// caller-saved registers and the flags, and returns through r12.
#include "program.h"

    vectors reset_handler, svc=svc_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// Entries for an 8-byte aligned and a 4-byte aligned stack.
function wait_aligned
    ldr r0, =0x20005000
    b wait_common
function wait_misaligned
    ldr r0, =0x20004FFC
wait_common:
    mov sp, r0
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r0, =0x10101010
    ldr r1, =0x11111111
    ldr r2, =0x12121212
    ldr r3, =0x13131313
    ldr r4, =0x14141414
    ldr r5, =0x15151515
    ldr r6, =0x16161616
    ldr r7, =0x1C1C1C1C
    mov r12, r7
    ldr r7, =0x1E1E1E1E
    mov lr, r7
    ldr r7, =0x97171717
    movs r7, r7                 // N set, Z clear
label wait_here
    b wait_here

function irq20_handler
    ldr r0, =record
    mrs r1, ipsr
    str r1, [r0, #0]
    mov r1, lr
    str r1, [r0, #4]
    mrs r1, msp
    str r1, [r0, #8]
    movs r2, #0                 // copy the frame
1:  ldr r3, [r1, r2]
    adds r2, #12
    str r3, [r0, r2]
    subs r2, #8
    cmp r2, #32
    bne 1b
    ldr r1, =count
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    mov r12, lr
    movs r0, #0                 // Z set, N clear
    mov lr, r0
    movs r1, #0
    movs r2, #0
    movs r3, #0
    bx r12

// SVC: the handler reads the immediate from the instruction before the stacked PC.
function supervisor
    svc #0x5A
label after_svc
    bkpt #10

function svc_handler
    mrs r0, msp
    ldr r1, [r0, #24]
    subs r1, #2
    ldrb r1, [r1]
    ldr r0, =svc_number
    str r1, [r0]
label svc_stored
    bx lr

    .bss
    .global record
    .type record, %object
    .size record, 44
    .balign 4
record:                         // IPSR, EXC_RETURN, MSP, then the frame: r0-r3, r12, lr, pc, xPSR
    .space 44
    variable count
    variable svc_number
