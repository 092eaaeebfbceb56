// The IRQ 20 handler returns with whatever the test put in `exc_value`.
// A valid return comes back to `after_pend`; an invalid one is a HardFault,
// whose handler reports IPSR in r2 and the returning handler's IPSR in r3.
#include "program.h"

    vectors reset_handler, hardfault=hardfault_handler, irq20=irq20_handler

function reset_handler
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r1, =NVIC_ISPR
    str r0, [r1]                // taken right after this store
label after_pend
    bkpt #8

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
