// One faulting instruction per entry point; the label `<entry>_at` marks it.
// The HardFault handler reports the stacked PC in r1 and IPSR in r2.
#include "program.h"

    vectors reset_handler, hardfault=hardfault_handler

function reset_handler
    bkpt #1

function gated
    ldr r1, =LCD_GCR            // the LCD's clock gate is closed after reset
    movs r0, #1
label gated_at
    str r0, [r1]
    bkpt #UNEXPECTED

function no_register
    ldr r1, =0x40047004         // inside SIM, between two registers
label no_register_at
    ldr r0, [r1]
    bkpt #UNEXPECTED

function wrong_width
    ldr r1, =SIM_SCGC5
label wrong_width_at
    ldrh r0, [r1]               // a 32-bit register read as 16 bits
    bkpt #UNEXPECTED

function unmapped
    ldr r1, =0x60000000
label unmapped_at
    ldr r0, [r1]
    bkpt #UNEXPECTED

function flash_write
    ldr r1, =0x00000100
label flash_write_at
    str r0, [r1]
    bkpt #UNEXPECTED

function unaligned
    ldr r1, =0x20000001
label unaligned_at
    ldr r0, [r1]
    bkpt #UNEXPECTED

function undefined
label undefined_at
    udf #7
    bkpt #UNEXPECTED

function thumb2_only
label thumb2_only_at
    .short 0xFBB0, 0xF2F1       // UDIV r2, r0, r1: not in Armv6-M
    bkpt #UNEXPECTED

function fetch_unmapped
    ldr r1, =0x60000001
    bx r1
    bkpt #UNEXPECTED

function fetch_peripheral
    ldr r1, =0x40000001
    bx r1
    bkpt #UNEXPECTED

function arm_state
    ldr r1, =arm_target
    movs r0, #1
    bics r1, r0                 // the Thumb bit clear
    bx r1
    bkpt #UNEXPECTED
function arm_target
    bkpt #UNEXPECTED

function exc_return_in_thread
    ldr r1, =0xFFFFFFF9
    bx r1
    bkpt #UNEXPECTED

function svc_masked
    cpsid i
label svc_masked_at
    svc #3                      // SVCall cannot preempt PRIMASK: escalates
    bkpt #UNEXPECTED

function hardfault_handler
    mrs r0, msp
    ldr r1, [r0, #24]
    mrs r2, ipsr
    bkpt #3
