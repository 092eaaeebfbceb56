// WFI with an exception already pending: it does not sleep when the exception
// could preempt (PRIMASK aside), whichever kind it is, and a deep sleep then
// counts as aborted (SMC PMCTRL STOPA); it sleeps when the exception's
// priority is not high enough. Each entry ends in a BKPT; r2 holds PMCTRL as
// read after the WFI, r3 the handlers' count after PRIMASK is cleared.
#include "program.h"

#define SMC_PMPROT 0x4007E000
#define SMC_PMCTRL 0x4007E001
#define SMC_STOPCTRL 0x4007E002
#define SCB_SHPR2 0xE000ED1C
#define SCB_SHPR3 0xE000ED20
#define ICSR_PENDSTSET (1 << 26)
#define ICSR_PENDSVSET (1 << 28)
#define SCR_SLEEPDEEP 4

    vectors reset_handler, svc=svc_handler, pendsv=counting_handler, systick=counting_handler, irq7=counting_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// SLEEPDEEP with VLLS3 allowed and selected: a WFI would power the core down.
function select_vlls3
    ldr r1, =SMC_PMPROT
    movs r0, #2                 // AVLLS
    strb r0, [r1]
    ldr r1, =SMC_PMCTRL
    movs r0, #4                 // STOPM = VLLSx
    strb r0, [r1]
    ldr r1, =SMC_STOPCTRL
    movs r0, #3                 // VLLSM = 3
    strb r0, [r1]
    // fall through
function select_sleep_deep
    ldr r1, =SCB_SCR
    movs r0, #SCR_SLEEPDEEP
    str r0, [r1]
    bx lr

// Pends what r0 says in ICSR with PRIMASK set, sleeps, reads PMCTRL, then
// lets the exception be taken.
function pend_and_sleep
    cpsid i
    ldr r1, =SCB_ICSR
    str r0, [r1]
    wfi
    ldr r1, =SMC_PMCTRL
    ldrb r2, [r1]
    cpsie i
    ldr r1, =count
    ldr r3, [r1]
    bx lr

function vlls3_pendsv_pending
    bl select_vlls3
    ldr r0, =ICSR_PENDSVSET
    bl pend_and_sleep
    bkpt #2

function vlls3_systick_pending
    bl select_vlls3
    ldr r0, =ICSR_PENDSTSET
    bl pend_and_sleep
    bkpt #3

function stop_pendsv_pending
    bl select_sleep_deep
    ldr r0, =ICSR_PENDSVSET
    bl pend_and_sleep
    bkpt #4

function sleep_systick_pending
    ldr r0, =ICSR_PENDSTSET
    bl pend_and_sleep
    bkpt #5

// In the SVC handler at priority 0x80, PendSV and IRQ 7 pending at 0x80 as
// well cannot preempt: the WFI sleeps (Stop) until IRQ 20 at 0x40, pended by
// the test, wakes it. Then both are taken once the handler returns.
function stop_in_handler
    ldr r1, =SCB_SHPR2
    ldr r0, =0x80000000         // SVCall
    str r0, [r1]
    ldr r1, =SCB_SHPR3
    ldr r0, =0x00800000         // PendSV
    str r0, [r1]
    irq7_below_irq20
    bl select_sleep_deep
    svc #0
    ldr r1, =count
    ldr r3, [r1]
    bkpt #6

function svc_handler
    ldr r1, =SCB_ICSR
    ldr r0, =ICSR_PENDSVSET
    str r0, [r1]
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ7
    str r0, [r1]
    wfi
    ldr r1, =SMC_PMCTRL
    ldrb r2, [r1]
    bx lr

function counting_handler
    ldr r1, =count
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    bx lr

function irq20_handler
    adds r4, #1
    bx lr

    .bss
variable count
