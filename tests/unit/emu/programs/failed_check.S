// A failed check at reset, before any console is open: the report function
// is called as the assert macro calls it and halts at its breakpoint, with
// nothing printed.
#include "program.h"

    vectors reset_handler

function reset_handler
    ldr r0, =check_expression
    ldr r1, =check_file
    movs r2, #43
    bl __aeabi_assert

function __aeabi_assert
    bkpt #0
    b __aeabi_assert

    .section .rodata
check_expression:
    .asciz "(ticks - 1UL) <= (0xFFFFFFUL )"
check_file:
    .asciz "application/slcd_low_power/main.cpp"
