// WFE, SEV and YIELD, and SysTick's exception: the event register that SEV,
// exception entry and return and (with SEVONPEND) an interrupt becoming
// pending set and WFE clears; WFE waiting for an event or an interrupt that
// preempts; the SysTick exception each wrap with TICKINT, waited for by
// the ways firmware waits for a tick. Each entry ends in a BKPT whose number
// says which; r4 and `ticks` tell the rest.
#include "program.h"

#define SYST_CSR 0xE000E010
#define SYST_RVR 0xE000E014
#define SYST_CVR 0xE000E018
#define SCR_SEVONPEND (1 << 4)
#define COUNTFLAG_SHIFT 15          // lsls by 15 puts COUNTFLAG (bit 16) in N

    vectors reset_handler, systick=systick_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// SEV sets the event register; WFE clears it and goes on at once.
function sev_then_wfe
    sev
    wfe
    bkpt #2

// Nothing set: WFE waits for IRQ 20 (pended by the test), which is taken;
// its return sets the event register, so the second WFE goes on at once.
function wfe_waits_for_interrupt
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    movs r4, #0
    wfe
    wfe
    bkpt #3

// With PRIMASK set, IRQ 20 becoming pending does not end the WFE (nothing
// preempts, SEVONPEND is clear): the run reaches its time limit in the WFE.
function wfe_masked
    cpsid i
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
    wfe
    bkpt #4                     // not reached

// With SEVONPEND, IRQ 20 becoming pending ends the WFE, disabled and masked
// as it is; it is not taken.
function wfe_sevonpend
    cpsid i
    ldr r1, =SCB_SCR
    movs r0, #SCR_SEVONPEND
    str r0, [r1]
    wfe
    bkpt #5

// YIELD is a hint: it goes on.
function yield_goes_on
    yield
    bkpt #6

// SysTick every r0 + 1 cycles with its exception (TICKINT).
function start_systick_ticks
    ldr r1, =SYST_RVR
    str r0, [r1]
    ldr r1, =SYST_CVR
    movs r2, #0
    str r2, [r1]
    ldr r1, =SYST_CSR
    movs r2, #7                 // CLKSOURCE, TICKINT, ENABLE
    str r2, [r1]
    bx lr

function systick_handler
    ldr r1, =ticks
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    bx lr

// Ten ticks of 1 ms (at 8 MHz) counted by the handler, the main loop
// reading the count from RAM as it waits.
function ticks_by_polling_ram
    ldr r0, =7999
    bl start_systick_ticks
    ldr r1, =ticks
label ticks_by_polling_ram_loop
    ldr r3, [r1]
    cmp r3, #10
    blo ticks_by_polling_ram_loop
    bkpt #7

// The same, asleep in WFI between the ticks.
function ticks_by_wfi
    ldr r0, =7999
    bl start_systick_ticks
    ldr r1, =ticks
label ticks_by_wfi_loop
    wfi
    ldr r3, [r1]
    cmp r3, #10
    blo ticks_by_wfi_loop
    bkpt #8

// The same, asleep in WFE.
function ticks_by_wfe
    ldr r0, =7999
    bl start_systick_ticks
    ldr r1, =ticks
label ticks_by_wfe_loop
    wfe
    ldr r3, [r1]
    cmp r3, #10
    blo ticks_by_wfe_loop
    bkpt #9

// Ten wraps waited for on COUNTFLAG, the exception taken at each as well:
// `ticks` ends at ten, r4 counts the waits.
function ticks_by_countflag
    ldr r0, =7999
    bl start_systick_ticks
    movs r4, #0
label ticks_by_countflag_wait
    ldr r1, =SYST_CSR
label ticks_by_countflag_loop
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl ticks_by_countflag_loop
    adds r4, #1
    cmp r4, #10
    blo ticks_by_countflag_wait
    bkpt #10

function irq20_handler
    adds r4, #1
    bx lr

    .bss
variable ticks
