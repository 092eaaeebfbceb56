// A delay of SysTick wraps counted as firmware counts them (the fast engine
// passes over its passes, see counted_wait.h), for tests that make the
// device answer otherwise in the middle: each entry ends in a BKPT, r4 the
// wraps left, `irqs` the interrupts taken.
#include "program.h"

#define SYST_CSR 0xE000E010
#define SYST_RVR 0xE000E014
#define SYST_CVR 0xE000E018
#define COUNTFLAG_SHIFT 15          // lsls by 15 puts COUNTFLAG (bit 16) in N

    vectors reset_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// 500 wraps of 1 ms at 8 MHz, IRQ 20 enabled.
function count_wraps
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r1, =SYST_RVR
    ldr r0, =7999
    str r0, [r1]
    ldr r1, =SYST_CVR
    movs r2, #0
    str r2, [r1]
    ldr r1, =SYST_CSR
    movs r2, #5                 // CLKSOURCE, ENABLE
    str r2, [r1]
    ldr r4, =500
label count_wraps_poll
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl count_wraps_poll
    subs r4, #1
    cmp r4, #0
    bne count_wraps_poll
    bkpt #2

function irq20_handler
    ldr r0, =irqs
    ldr r2, [r0]
    adds r2, #1
    str r2, [r0]
    bx lr

    .bss
variable irqs
