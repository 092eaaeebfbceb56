// Cycle accounting: a counted delay loop between two peripheral writes, and
// polling that waits for the model.
#include "program.h"

    vectors reset_handler, irq20=irq20_handler

function reset_handler
    ldr r1, =SIM_SCGC5
    ldr r0, =0x382              // PORTA gate open (and the reset value)
    str r0, [r1]
    ldr r1, =PORTA_PCR0
    str r0, [r1]                // first mark
    movs r0, #100
label delay
    subs r0, #1
    bne delay
    str r0, [r1]                // second mark
    bkpt #1

// Waits for the model to set PCR0 MUX bits; a poll loop of three instructions.
function poll
    ldr r1, =SIM_SCGC5
    ldr r0, =0x382
    str r0, [r1]
    ldr r1, =PORTA_PCR0
    ldr r2, =0x700
label poll_loop
    ldr r0, [r1]
    tst r0, r2
    beq poll_loop
    bkpt #2

// Compute with a read of the same register now and then: not polling.
function compute
    ldr r1, =SIM_SCGC5
    ldr r0, =0x382
    str r0, [r1]
    ldr r1, =PORTA_PCR0
    ldr r3, =200
label compute_outer
    movs r2, #40
label compute_inner
    subs r2, #1
    bne compute_inner
    ldr r0, [r1]
    subs r3, #1
    bne compute_outer
    bkpt #3

// A branch to itself: the core waits there for an interrupt.
function spin
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
label spin_here
    b spin_here

function nop_spin
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
label nop_spin_here
    nop
    nop
    b nop_spin_here

function irq20_handler
    ldr r1, =ticks
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    bx lr

    .bss
    variable ticks
