// A fault inside the HardFault handler, or a fault with no stack to take it on.
#include "program.h"

    vectors reset_handler, hardfault=hardfault_handler

function reset_handler
    bkpt #1

function fault_in_handler
    ldr r1, =0x60000000
    ldr r0, [r1]
    bkpt #UNEXPECTED

function no_stack
    ldr r0, =0x10000000         // below RAM
    mov sp, r0
    ldr r1, =0x60000000
    ldr r0, [r1]
    bkpt #UNEXPECTED

function hardfault_handler
    ldr r1, =0x60000004
label hardfault_at
    ldr r0, [r1]
    bkpt #UNEXPECTED
