// A read of a block whose clock gate is closed, right at reset: the command
// line reports the fault with the registers.
#include "program.h"

    vectors reset_handler

function reset_handler
    ldr r1, =0x4003D014         // RTC SR; SIM SCGC6 bit 29 is clear out of reset
label fault_here
    ldr r0, [r1]
    bkpt #UNEXPECTED
