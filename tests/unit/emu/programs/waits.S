// Waits on SysTick's COUNTFLAG, as the firmware's delays do: some change
// nothing while they wait (the core may skip them), others count their
// passes in a register or in RAM, or time out (the core must run every pass).
#include "program.h"

#define SYST_CSR 0xE000E010
#define SYST_RVR 0xE000E014
#define SYST_CVR 0xE000E018
#define COUNTFLAG_SHIFT 15          // lsls by 15 puts COUNTFLAG (bit 16) in N

    vectors reset_handler

function reset_handler
    bkpt #1

// SysTick on the core clock, wrapping every r0 + 1 cycles.
function start_systick
    ldr r1, =SYST_RVR
    str r0, [r1]
    ldr r1, =SYST_CVR
    movs r2, #0
    str r2, [r1]
    ldr r1, =SYST_CSR
    movs r2, #5                 // CLKSOURCE, ENABLE
    str r2, [r1]
    bx lr

// A wait that changes nothing.
function wait_flag
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
label wait_flag_loop
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl wait_flag_loop
    bkpt #2

// The same wait, counting its passes in a register.
function count_in_register
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
    movs r4, #0
label count_in_register_loop
    adds r4, #1
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl count_in_register_loop
    bkpt #3

// The same wait, counting its passes in RAM.
function count_in_ram
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
    ldr r6, =passes
label count_in_ram_loop
    ldr r5, [r6]
    adds r5, #1
    str r5, [r6]
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl count_in_ram_loop
    bkpt #4

// A wait with a timeout that comes first: it ends with r4 at 0, not on the flag.
function wait_with_timeout
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
    ldr r4, =20000
label wait_with_timeout_loop
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bmi wait_with_timeout_done
    subs r4, #1
    bne wait_with_timeout_loop
label wait_with_timeout_done
    bkpt #5

// A wait through a function call, as a driver's is: the stack is written
// with the same values on every pass.
function wait_through_call
    ldr r0, =0x0FFFFF
    bl start_systick
label wait_through_call_loop
    bl read_flag
    cmp r0, #0
    beq wait_through_call_loop
    bkpt #6

function read_flag
    push {r4, lr}
    ldr r4, =SYST_CSR
    ldr r0, [r4]
    lsrs r0, r0, #16
    pop {r4, pc}

// A thousand wraps counted, as the firmware's one-second delay does.
function count_wraps
    ldr r0, =7999               // 1 ms at 8 MHz
    bl start_systick
    ldr r1, =SYST_CSR
    ldr r4, =1000
label count_wraps_outer
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl count_wraps_outer
    subs r4, #1
    bne count_wraps_outer
    bkpt #7

// A RAM word toggled every pass: the memory differs from one pass to the next.
function toggle_in_ram
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
    ldr r6, =passes
label toggle_in_ram_loop
    ldr r5, [r6]
    movs r7, #1
    eors r5, r7
    str r5, [r6]
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bpl toggle_in_ram_loop
    bkpt #8

// The wait of wait_flag in two blocks, as a compiler lays out a loop whose
// test is not at its end: it changes nothing.
function wait_in_two_blocks
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
label wait_in_two_blocks_loop
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bmi wait_in_two_blocks_done
    b wait_in_two_blocks_loop
label wait_in_two_blocks_done
    bkpt #9

// The same, counting its passes in the second block.
function count_in_two_blocks
    ldr r0, =0x0FFFFF
    bl start_systick
    ldr r1, =SYST_CSR
    movs r4, #0
label count_in_two_blocks_loop
    ldr r3, [r1]
    lsls r3, r3, #COUNTFLAG_SHIFT
    bmi count_in_two_blocks_done
    adds r4, #1
    b count_in_two_blocks_loop
label count_in_two_blocks_done
    bkpt #10

// A firmware with nothing left to do: it polls SysTick for ever, each wrap
// (every millisecond) an event that changes what it reads, and nothing else.
function poll_forever
    ldr r0, =7999               // 1 ms at 8 MHz
    bl start_systick
    ldr r1, =SYST_CSR
label poll_forever_loop
    ldr r3, [r1]
    b poll_forever_loop

    .bss
    variable passes
