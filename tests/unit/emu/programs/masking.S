// PRIMASK and WFI. IRQ 20 is pended by the program (ISPR) or by the test.
#include "program.h"

    vectors reset_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// Pending while masked: taken right after CPSIE, and after MSR PRIMASK.
function masked
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r6, =count
    cpsid i
    mrs r5, primask
    ldr r1, =NVIC_ISPR
    str r0, [r1]
    nop
    ldr r2, [r6]                // 0: masked
    cpsie i
    ldr r3, [r6]                // 1: taken before this instruction
    cpsid i
    str r0, [r1]
    movs r4, #0
    msr primask, r4
    ldr r4, [r6]                // 2
    bkpt #4

// WFI with the interrupt enabled and unmasked: the handler runs, then the code after WFI.
function sleep_unmasked
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r6, =count
    wfi
label after_wfi
    ldr r2, [r6]
    bkpt #5

// WFI with PRIMASK set: the pending interrupt wakes the core, which goes on
// without taking it until CPSIE.
function sleep_masked
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r6, =count
    cpsid i
    wfi
    ldr r2, [r6]
    cpsie i
    ldr r3, [r6]
    bkpt #5

// Deep sleep (SLEEPDEEP): the device model decides the mode.
function sleep_deep
    ldr r1, =SCB_SCR
    movs r0, #4
    str r0, [r1]
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r6, =count
    wfi
    ldr r2, [r6]
    bkpt #5

// WFI with no interrupt enabled: nothing can wake the core.
function sleep_forever
    wfi
    bkpt #UNEXPECTED

function irq20_handler
    ldr r1, =count
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    bx lr

    .bss
    variable count
