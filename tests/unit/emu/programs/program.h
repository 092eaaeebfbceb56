// Shared by the emulator's test programs: Thumb code for the Cortex-M0+, the
// addresses they touch, and a vector table with the handlers a program names.
// Every exception a program does not expect ends in `bkpt #0xDE`.
    .syntax unified
    .cpu cortex-m0plus
    .thumb

#define SIM_SCGC5 0x40048038
#define SIM_COPC 0x40048100
#define PORTA_PCR0 0x40049000
#define LCD_GCR 0x40053000
#define LCD_WF8B 0x40053020
#define NVIC_ISER 0xE000E100
#define NVIC_ISPR 0xE000E200
#define NVIC_IPR1 0xE000E404
#define NVIC_IPR5 0xE000E414
#define SCB_ICSR 0xE000ED04
#define SCB_SCR 0xE000ED10

#define IRQ7 (1 << 7)
#define IRQ20 (1 << 20)
#define UNEXPECTED 0xDE

.macro function name
    .global \name
    .type \name, %function
    .thumb_func
\name:
.endm

.macro label name
    .global \name
\name:
.endm

.macro variable name
    .global \name
    .type \name, %object
    .size \name, 4
    .balign 4
\name:
    .space 4
.endm

// IRQ 7 at priority 0x80 below IRQ 20 at 0x40, both enabled.
.macro irq7_below_irq20
    ldr r1, =NVIC_IPR1
    ldr r0, =0x80000000         // IRQ 7
    str r0, [r1]
    ldr r1, =NVIC_IPR5
    ldr r0, =0x40               // IRQ 20
    str r0, [r1]
    ldr r1, =NVIC_ISER
    ldr r0, =(IRQ7 | IRQ20)
    str r0, [r1]
.endm

.macro vectors reset, hardfault=default_handler, svc=default_handler, pendsv=default_handler, systick=default_handler, irq7=default_handler, irq20=default_handler, stack=__stack_top
    .section .vectors, "a", %progbits
    .word \stack
    .word \reset
    .word default_handler       // NMI
    .word \hardfault
    .word 0, 0, 0, 0, 0, 0, 0
    .word \svc
    .word 0, 0
    .word \pendsv
    .word \systick
    .rept 7
    .word default_handler       // lines 0-6
    .endr
    .word \irq7
    .rept 12
    .word default_handler       // lines 8-19
    .endr
    .word \irq20
    .rept 11
    .word default_handler       // lines 21-31
    .endr

    .text
function default_handler
    bkpt #UNEXPECTED
    b default_handler
.endm
