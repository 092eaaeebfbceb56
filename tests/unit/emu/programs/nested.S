// Priorities: IRQ 20 (0x40) above IRQ 7 (0x80). Handlers log their number on
// entry and with 0x80 added on exit; `scenario` makes one pend the other.
// PendSV and SysTick log 14 and 15 the same way.
#include "program.h"

    vectors reset_handler, pendsv=pendsv_handler, systick=systick_handler, irq7=irq7_handler, irq20=irq20_handler

function reset_handler
    irq7_below_irq20
    ldr r1, =scenario
    ldr r0, [r1]
    ldr r2, =NVIC_ISPR
    cmp r0, #0
    beq both_pending
    cmp r0, #1
    beq pend_low
    cmp r0, #2
    beq pend_high
    ldr r1, =SCB_ICSR           // scenario 3: PendSV from software, then wait
    ldr r0, =(1 << 28)
    str r0, [r1]
label wait_here
    b wait_here

both_pending:                   // pended together while masked
    cpsid i
    ldr r0, =(IRQ7 | IRQ20)
    str r0, [r2]
    cpsie i
    bkpt #9
pend_low:                       // 7 runs and pends 20, which preempts it
    ldr r0, =IRQ7
    str r0, [r2]
    bkpt #9
pend_high:                      // 20 runs and pends 7, which waits for it
    ldr r0, =IRQ20
    str r0, [r2]
    bkpt #9

// r0: the value to append to the log.
function log_value
    ldr r1, =log_count
    ldr r2, [r1]
    ldr r3, =log
    lsls r2, r2, #2
    str r0, [r3, r2]
    lsrs r2, r2, #2
    adds r2, #1
    str r2, [r1]
    bx lr

function irq7_handler
    push {lr}
    movs r0, #7
    bl log_value
    ldr r1, =scenario
    ldr r0, [r1]
    cmp r0, #1
    bne 1f
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ20
    str r0, [r1]
1:  movs r0, #0x87
    bl log_value
    pop {pc}

function irq20_handler
    push {lr}
    mov r0, lr
    ldr r1, =exc_return_20
    str r0, [r1]
    movs r0, #20
    bl log_value
    ldr r1, =scenario
    ldr r0, [r1]
    cmp r0, #2
    bne 1f
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ7
    str r0, [r1]
1:  movs r0, #0x94
    bl log_value
    pop {pc}

function pendsv_handler
    push {lr}
    movs r0, #14
    bl log_value
    movs r0, #0x8E
    bl log_value
    pop {pc}

function systick_handler
    push {lr}
    movs r0, #15
    bl log_value
    movs r0, #0x8F
    bl log_value
    pop {pc}

    .bss
    variable scenario
    variable exc_return_20
    variable log_count
    .global log
    .type log, %object
    .size log, 32
    .balign 4
log:
    .space 32
