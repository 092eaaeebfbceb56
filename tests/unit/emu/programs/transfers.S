// LDM, STM, PUSH and POP of peripheral registers, of one register or
// several, with and without writeback, where the core must stop right after
// the instruction: a store that makes an interrupt due, a read that repeats
// the one before (a wait to check). Each entry ends in a BKPT whose number
// says which; the registers tell the rest.
#include "program.h"

#define SCB_CPUID 0xE000ED00
#define NVIC_IPR0 0xE000E400

    vectors reset_handler, hardfault=hardfault_handler, irq7=irq7_handler, irq20=irq20_handler

function reset_handler
    bkpt #1

// The store pends an enabled interrupt: its handler runs after the STM,
// which has written the base back, and stops at BKPT #7.
function stm_pends
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ7
    str r0, [r1]
    ldr r1, =IRQ7
    ldr r0, =NVIC_ISPR
    stm r0!, {r1}
    bkpt #2

// Ten passes of a one-register LDM with writeback from CPUID: every pass
// adds the base written back (CPUID + 4) to r4, the word loaded stays in r1.
function ldm_repeats
    movs r4, #0
    movs r5, #10
label ldm_repeats_loop
    ldr r0, =SCB_CPUID
    ldm r0!, {r1}
    adds r4, r4, r0
    subs r5, #1
    bne ldm_repeats_loop
    bkpt #3

// The same with three registers (CPUID, ICSR, VTOR), summed in r4 with the base.
function ldm_three_repeats
    movs r4, #0
    movs r5, #10
label ldm_three_repeats_loop
    ldr r0, =SCB_CPUID
    ldm r0!, {r1, r2, r3}
    adds r4, r4, r0
    adds r4, r4, r1
    adds r4, r4, r2
    adds r4, r4, r3
    subs r5, #1
    bne ldm_three_repeats_loop
    bkpt #4

// An LDM that loads its own base (no writeback): r2 ends as ICSR.
function ldm_loads_base
    movs r4, #0
    movs r5, #10
label ldm_loads_base_loop
    ldr r2, =SCB_CPUID
    ldm r2, {r1, r2, r3}
    adds r4, r4, r1
    adds r4, r4, r2
    adds r4, r4, r3
    subs r5, #1
    bne ldm_loads_base_loop
    bkpt #5

// POP of two registers from CPUID and ICSR, the stack pointer moved there
// and back each pass; r4 sums the words and the stack pointer after the POP.
function pop_repeats
    mov r6, sp
    ldr r7, =SCB_CPUID
    movs r4, #0
    movs r5, #10
label pop_repeats_loop
    mov sp, r7
    pop {r1, r2}
    mov r0, sp
    mov sp, r6
    adds r4, r4, r0
    adds r4, r4, r1
    adds r4, r4, r2
    subs r5, #1
    bne pop_repeats_loop
    bkpt #6

// An LDM whose second word is where nothing is decoded: a bus fault after
// the first word, loaded; HardFault returns to it twice, then stops at
// BKPT #11 with r1 loaded and r0 not written back.
function ldm_faults
    movs r7, #0
    ldr r1, =NVIC_ISER
    ldr r0, =IRQ20
    str r0, [r1]
label ldm_faults_again
    movs r1, #0
    ldr r0, =NVIC_ISER
    ldm r0!, {r1, r2}
    bkpt #10                    // not reached

function hardfault_handler
    adds r7, #1
    cmp r7, #3
    beq hardfault_done
    bx lr                       // the LDM again, which faults again
hardfault_done:
    bkpt #11

// In IRQ 20's handler (priority 0x40), IRQ 7 (0x80) pending: an STM of
// three words over IPR0 to IPR2 raises IRQ 7 to priority 0 with its second
// word, and IRQ 7 preempts after the STM. Its handler stops at BKPT #7 with
// r0 the base written back; IPR2 holds the third word.
function stm_raises_priority
    irq7_below_irq20
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ20
    str r0, [r1]
    bkpt #8                     // not reached: IRQ 20 is taken first

function irq20_handler
    ldr r1, =NVIC_ISPR
    ldr r0, =IRQ7
    str r0, [r1]                // pending, below IRQ 20
    ldr r0, =NVIC_IPR0
    movs r1, #0
    movs r2, #0
    ldr r3, =0xC0C0C0C0
    stm r0!, {r1, r2, r3}
    bkpt #9                     // not reached: IRQ 7 preempts

function irq7_handler
    bkpt #7
    bx lr
