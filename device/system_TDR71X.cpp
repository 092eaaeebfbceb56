#include "system_TDR71X.h"

#include "TDR71X.h"

#define PMC_REGSC_ACKISO_MASK (0x08U)

/* Out of reset the core runs from LIRC at 8 MHz. */
uint32_t SystemCoreClock = 8000000U;

extern "C" void SystemInit(void)
{
    /* After a VLLS wake-up the pins stay held until ACKISO is acknowledged. */
    const uint8_t regsc = PMC->REGSC;
    if ((regsc & PMC_REGSC_ACKISO_MASK) != 0U)
    {
        PMC->REGSC = (uint8_t)(regsc | PMC_REGSC_ACKISO_MASK);
    }

    /* The device takes one write of COPC after reset, so the watchdog stays off until the next one. */
    SIM->COPC = 0U;

    SystemInitHook();
}

extern "C" __attribute__((weak)) void SystemInitHook(void)
{
}
