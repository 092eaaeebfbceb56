// Reset: the core starts at the reset vector with the stack from word 0.
#include "program.h"

    vectors reset_handler

function reset_handler
    movs r0, #42
label stop_here
    bkpt #1
    b reset_handler

// Lives in flash at its load address; only start-up code would copy it to RAM.
    .data
    .global initial_value
    .type initial_value, %object
    .size initial_value, 4
initial_value:
    .word 0x12345678
