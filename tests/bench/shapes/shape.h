// Shared by the compute programs of different shapes: Thumb code for the
// Cortex-M0+, the vector table and flash configuration field, and a reset
// handler that stops the watchdog, runs the program's loop `passes` times
// (a word in flash, which a test may change) and stops at `bkpt #0xab`:
// bare Unicorn and the virtual board both stop there.
//
// SHAPE_DIVISOR, when defined, divides every program's passes (the
// benchmark's shorter runs for slow engines).
//
// Each program defines `shape`: called with r0 = passes, it may use r0-r7
// and returns with r0 = its result, which the reset handler leaves in r0.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

#ifndef SHAPE_DIVISOR
#define SHAPE_DIVISOR 1
#endif

#define SIM_COPC 0x40048100
#define SIM_SRVCOP 0x40048104

.macro function name
    .global \name
    .type \name, %function
    .thumb_func
\name:
.endm

.macro program passes
    .section .vectors, "a", %progbits
    .word __stack_top
    .word reset_handler

    // Nothing protected, no backdoor key, FOPT 0x3F.
    .section .flash_config, "a", %progbits
    .byte 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xFF, 0xFF

    .section .rodata
    .global passes
    .type passes, %object
    .size passes, 4
    .balign 4
passes:
    .word (\passes) / SHAPE_DIVISOR

    .text
function reset_handler
    bl stop_watchdog
    ldr r0, =passes
    ldr r0, [r0]
    bl shape
    bkpt #0xab
    b .

// In a function of its own, so the loop's block is the loop alone.
function stop_watchdog
    ldr r0, =SIM_COPC
    movs r1, #0
    str r1, [r0]
    bx lr
.endm
