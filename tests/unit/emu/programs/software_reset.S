// The software reset (NVIC_SystemReset): the program counts its boots in RAM,
// which a reset keeps, records at each boot what the core started with, and
// asks for a system reset through SCB AIRCR, each boot in another way: a
// write without the key first (ignored), then from thread mode, from inside
// the SVCall handler, and with an STM whose second word, to SCR, must not be
// made. The fourth boot stops at bkpt #1.
#include "program.h"

#define SCB_AIRCR 0xE000ED0C
#define AIRCR_KEY 0x05FA0000
#define SYSRESETREQ 0x4
#define SCR_SLEEPDEEP 0x4

    vectors reset_handler, svc=svc_handler

function reset_handler
    ldr r1, =boots
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    // What this boot started with: the stack pointer, IPSR, SCR.
    lsls r2, r0, #4
    ldr r1, =record
    adds r1, r2
    mov r3, sp
    str r3, [r1, #0]
    mrs r3, ipsr
    str r3, [r1, #4]
    ldr r3, =SCB_SCR
    ldr r3, [r3]
    str r3, [r1, #8]
    movs r4, #0x44              // registers a reset must not keep
    mov r8, r4
    ldr r2, =SCB_AIRCR
    cmp r0, #1
    beq from_thread
    cmp r0, #2
    beq from_handler
    cmp r0, #3
    beq with_stm
label all_booted
    bkpt #1

from_thread:
    ldr r3, =SYSRESETREQ        // without the key: nothing happens
    str r3, [r2]
    ldr r1, =went_on
    str r0, [r1]
    ldr r3, =(AIRCR_KEY | SYSRESETREQ)
    dsb
    str r3, [r2]
label after_request
    ldr r1, =went_on            // never reached: the reset comes first
    str r3, [r1]
    bkpt #2

from_handler:
    svc #7
    bkpt #3

// AIRCR then SCR: the reset comes with the first word.
with_stm:
    ldr r3, =(AIRCR_KEY | SYSRESETREQ)
    ldr r4, =SCR_SLEEPDEEP
    stm r2!, {r3, r4}
    bkpt #4

function svc_handler
    ldr r2, =SCB_AIRCR
    ldr r3, =(AIRCR_KEY | SYSRESETREQ)
    str r3, [r2]
    bkpt #5

    .bss
    variable boots
    variable went_on
    .balign 4
    .global record
record:
    .space 16 * 6
