/*
 * Start-up of the TDR71X: the vector table, the flash configuration field,
 * the reset entry, the run-time start (RAM initialisation, static
 * constructors, main) and the default handlers.
 *
 * Handlers are bound by name: every name here is weak, so a normal definition
 * elsewhere (the application's RTC and LLWU handlers, the LPUART driver's
 * handlers) replaces it at link time.
 */
#include <stddef.h>
#include <stdint.h>

#include "TDR71X.h"
#include "system_TDR71X.h"

typedef void (*isr_t)(void);

extern "C" {

/* From the linker script. */
extern uint32_t __StackTop;
extern uint32_t __data_load_start[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern isr_t __init_array_start[];
extern isr_t __init_array_end[];

int main(void);

void Reset_Handler(void);
[[noreturn]] void tdr71x_runtime_start(void);

/* Core exceptions: each default loops on itself. */
__attribute__((weak)) void NMI_Handler(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}
__attribute__((weak)) void HardFault_Handler(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}
__attribute__((weak)) void SVC_Handler(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}
__attribute__((weak)) void PendSV_Handler(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}
__attribute__((weak)) void SysTick_Handler(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}

/* Every interrupt line without a handler of its own ends here. */
__attribute__((weak)) void DefaultISR(void)
{
    for (;;)
    {
        __asm volatile("");
    }
}

#define TDR71X_DEFAULT_HANDLER(name) void name(void) __attribute__((weak, alias("DefaultISR")))

/* Lines whose driver owns the handler: a stub jumps to the driver's entry. */
TDR71X_DEFAULT_HANDLER(DMA0_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(DMA1_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(DMA2_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(DMA3_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(I2C0_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(I2C1_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(SPI0_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(SPI1_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(LPUART0_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(LPUART1_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(UART2_FLEXIO_DriverIRQHandler);
TDR71X_DEFAULT_HANDLER(I2S0_DriverIRQHandler);

/* Lines without a driver entry. */
TDR71X_DEFAULT_HANDLER(Reserved20_IRQHandler);
TDR71X_DEFAULT_HANDLER(FTFA_IRQHandler);
TDR71X_DEFAULT_HANDLER(PMC_IRQHandler);
TDR71X_DEFAULT_HANDLER(LLWU_IRQHandler);
TDR71X_DEFAULT_HANDLER(ADC0_IRQHandler);
TDR71X_DEFAULT_HANDLER(CMP0_IRQHandler);
TDR71X_DEFAULT_HANDLER(TPM0_IRQHandler);
TDR71X_DEFAULT_HANDLER(TPM1_IRQHandler);
TDR71X_DEFAULT_HANDLER(TPM2_IRQHandler);
TDR71X_DEFAULT_HANDLER(RTC_IRQHandler);
TDR71X_DEFAULT_HANDLER(RTC_Seconds_IRQHandler);
TDR71X_DEFAULT_HANDLER(PIT_IRQHandler);
TDR71X_DEFAULT_HANDLER(USB0_IRQHandler);
TDR71X_DEFAULT_HANDLER(DAC0_IRQHandler);
TDR71X_DEFAULT_HANDLER(Reserved42_IRQHandler);
TDR71X_DEFAULT_HANDLER(Reserved43_IRQHandler);
TDR71X_DEFAULT_HANDLER(LPTMR0_IRQHandler);
TDR71X_DEFAULT_HANDLER(LCD_IRQHandler);
TDR71X_DEFAULT_HANDLER(PORTA_IRQHandler);
TDR71X_DEFAULT_HANDLER(PORTC_PORTD_IRQHandler);

/*
 * A plain jump, not a call: the driver's handler returns straight to the
 * exception return. Armv6-M has no long branch, so the target goes through r0,
 * which exception entry has already stacked.
 */
#define TDR71X_DRIVER_STUB(name)                                                                   \
    __attribute__((weak, naked)) void name##_IRQHandler(void)                                     \
    {                                                                                              \
        __asm volatile("ldr r0, =" #name "_DriverIRQHandler\n\tbx r0\n\t.ltorg");                 \
    }

TDR71X_DRIVER_STUB(DMA0)
TDR71X_DRIVER_STUB(DMA1)
TDR71X_DRIVER_STUB(DMA2)
TDR71X_DRIVER_STUB(DMA3)
TDR71X_DRIVER_STUB(I2C0)
TDR71X_DRIVER_STUB(I2C1)
TDR71X_DRIVER_STUB(SPI0)
TDR71X_DRIVER_STUB(SPI1)
TDR71X_DRIVER_STUB(LPUART0)
TDR71X_DRIVER_STUB(LPUART1)
TDR71X_DRIVER_STUB(UART2_FLEXIO)
TDR71X_DRIVER_STUB(I2S0)

/* Word 0 is the initial main stack pointer; reserved words are 0. */
extern const isr_t __vector_table[48];
__attribute__((section(".isr_vector"), used)) const isr_t __vector_table[48] = {
    reinterpret_cast<isr_t>(&__StackTop),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    SVC_Handler,
    nullptr,
    nullptr,
    PendSV_Handler,
    SysTick_Handler,
    DMA0_IRQHandler,
    DMA1_IRQHandler,
    DMA2_IRQHandler,
    DMA3_IRQHandler,
    Reserved20_IRQHandler,
    FTFA_IRQHandler,
    PMC_IRQHandler,
    LLWU_IRQHandler,
    I2C0_IRQHandler,
    I2C1_IRQHandler,
    SPI0_IRQHandler,
    SPI1_IRQHandler,
    LPUART0_IRQHandler,
    LPUART1_IRQHandler,
    UART2_FLEXIO_IRQHandler,
    ADC0_IRQHandler,
    CMP0_IRQHandler,
    TPM0_IRQHandler,
    TPM1_IRQHandler,
    TPM2_IRQHandler,
    RTC_IRQHandler,
    RTC_Seconds_IRQHandler,
    PIT_IRQHandler,
    I2S0_IRQHandler,
    USB0_IRQHandler,
    DAC0_IRQHandler,
    Reserved42_IRQHandler,
    Reserved43_IRQHandler,
    LPTMR0_IRQHandler,
    LCD_IRQHandler,
    PORTA_IRQHandler,
    PORTC_PORTD_IRQHandler,
};

/*
 * Flash configuration field, read by the device at reset: the backdoor key
 * and protection bytes are left erased (all ones: no key, nothing protected,
 * flash not secured); FOPT 0x3F boots from flash with fast initialisation,
 * the core clock divider at 1, RESET and NMI pins enabled, the boot source
 * from the option bits.
 */
extern const uint8_t __FlashConfig[16];
__attribute__((section(".FlashConfig"), used)) const uint8_t __FlashConfig[16] = {
    0xFFU, 0xFFU, 0xFFU, 0xFFU, 0xFFU, 0xFFU, 0xFFU, 0xFFU, /* backdoor comparison key */
    0xFFU, 0xFFU, 0xFFU, 0xFFU,                             /* FPROT3..FPROT0 */
    0xFEU,                                                  /* FSEC: unsecured */
    0x3FU,                                                  /* FOPT */
    0xFFU, 0xFFU,                                           /* reserved */
};

/* Clears .bss, copies .data, runs static constructors and calls main; halts if main returns. */
[[noreturn]] __attribute__((used)) void tdr71x_runtime_start(void)
{
    for (uint32_t *p = __bss_start; p < __bss_end; ++p)
    {
        *p = 0U;
    }
    const uint32_t *src = __data_load_start;
    for (uint32_t *dst = __data_start; dst < __data_end; ++dst)
    {
        *dst = *src++;
    }
    for (isr_t *ctor = __init_array_start; ctor < __init_array_end; ++ctor)
    {
        (*ctor)();
    }

    (void)main();

    for (;;)
    {
        __asm volatile("");
    }
}

/*
 * Written without a frame: it reloads the stack pointer, which a compiled
 * function could have used already. Interrupts stay masked until SystemInit
 * has released the pins and stopped the watchdog.
 */
__attribute__((naked, noreturn)) void Reset_Handler(void)
{
    __asm volatile(
        "cpsid i\n\t"
        "ldr r0, =0xE000ED08\n\t" /* SCB VTOR: the vector table is at 0 */
        "movs r1, #0\n\t"
        "str r1, [r0]\n\t"
        "ldr r0, =__vector_table\n\t"
        "ldr r0, [r0]\n\t"
        "msr msp, r0\n\t"
        "bl SystemInit\n\t"
        "cpsie i\n\t"
        "bl tdr71x_runtime_start\n\t"
        ".ltorg");
}

} /* extern "C" */
