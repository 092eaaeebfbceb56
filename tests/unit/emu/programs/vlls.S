// Counts its boots in RAM (never cleared), then sleeps deep. The wake-up
// reset from VLLS3 brings it back to the reset vector with RAM kept.
#include "program.h"

    vectors reset_handler, irq20=irq20_handler

function reset_handler
    ldr r1, =boots
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    cmp r0, #2
    beq second_boot
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    ldr r1, =SCB_SCR
    movs r0, #4
    str r0, [r1]
    movs r7, #0x77              // a register the reset must clear
    wfi
label woke_without_reset
    bkpt #6
label second_boot
    bkpt #7

function irq20_handler
    ldr r1, =irqs
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    bx lr

    .bss
    variable boots
    variable irqs
