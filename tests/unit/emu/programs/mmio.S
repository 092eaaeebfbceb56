// Peripheral accesses reach the device model: the LCD once its clock gate is
// open, as 32-bit and 8-bit accesses.
#include "program.h"

    vectors reset_handler

function reset_handler
    ldr r1, =SIM_SCGC5
    ldr r0, [r1]
    ldr r2, =(1 << 19)
    orrs r0, r2
label gate_store
    str r0, [r1]                // open the LCD gate
    ldr r1, =LCD_GCR
    ldr r0, =0x08900213
    str r0, [r1]
label gcr_load
    ldr r3, [r1]                // read back
    ldr r1, =LCD_WF8B
    movs r0, #0x11
label waveform_store
    strb r0, [r1, #5]
    ldrb r4, [r1, #5]
    bkpt #2
    b reset_handler
