// For the GDB remote stub's tests: a loop that counts in RAM (the watchdog
// stopped first, as a start-up does), a failed check (its report function
// and bkpt), a faulting load, and a wait for an interrupt that never comes.
#include "program.h"

    vectors reset_handler, hardfault=hardfault_handler

function reset_handler
    ldr r1, =SIM_COPC
    movs r0, #0
    str r0, [r1]
    ldr r1, =counter
label count_loop
    ldr r0, [r1]
    adds r0, #1
label count_store
    str r0, [r1]
label count_stored
    b count_loop

// As the assert macro calls the report: the expression, the file, the line.
function check_failed
    ldr r0, =check_expression
    ldr r1, =check_file
    movs r2, #7
    bl __aeabi_assert

function __aeabi_assert
    bkpt #0
    b __aeabi_assert

function bad_load
    ldr r1, =0x60000000
label bad_load_at
    ldr r0, [r1]
    bkpt #UNEXPECTED

function idle
    wfi
    b idle

function hardfault_handler
    b hardfault_handler

    .section .rodata
check_expression:
    .asciz "x"
check_file:
    .asciz "main.cpp"

    .bss
    variable counter
