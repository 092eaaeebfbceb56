// The IRQ 20 handler returns with whatever the test put in `exc_value`.
// A valid return comes back to `after_pend`; an invalid one is a HardFault,
// whose handler reports IPSR in r2 and the returning handler's IPSR in r3.
// With `nested` set, IRQ 7 (priority 0x80) is pended instead, and its handler
// pends IRQ 20 (0x40), which preempts it: IRQ 20 returns while IRQ 7 is active.
#include "program.h"

    vectors reset_handler, hardfault=hardfault_handler, irq7=irq7_handler, irq20=irq20_handler

function reset_handler
    irq7_below_irq20
    ldr r0, =IRQ20
    ldr r1, =nested
    ldr r1, [r1]
    cmp r1, #0
    beq 1f
    ldr r0, =IRQ7
1:  ldr r1, =NVIC_ISPR
    str r0, [r1]                // taken right after this store
label after_pend
    bkpt #8

function irq7_handler
    push {lr}
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ20
    str r0, [r1]                // IRQ 20 preempts at once
    pop {pc}

function irq20_handler
    mrs r3, ipsr
    ldr r0, =exc_value
    ldr r0, [r0]
    bx r0

function hardfault_handler
    mrs r2, ipsr
    bkpt #3

    .bss
    variable exc_value
    variable nested
