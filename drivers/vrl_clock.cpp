/*
 * Computes the current frequency of the device's clocks from the MCG-Lite, SIM and OSC0 registers,
 * and switches the clock generator between its sources. No result is cached: a query rereads the
 * registers, so it follows a mode change at once. CLOCK_GetFreq maps a clock name to one of the
 * helpers, and these build on the source reported in MCG S. The software state is the two external
 * frequencies, which have to be set before an external clock is queried.
 */
#include "vrl_clock.h"

#include <assert.h>

#define MCG_C1_CLKS_MASK (0xC0U)
#define MCG_C1_CLKS_SHIFT (6U)
#define MCG_C1_IRCLKEN_MASK (0x02U)
#define MCG_C2_IRCS_MASK (0x01U)
#define MCG_C2_EREFS0_MASK (0x04U)
#define MCG_S_CLKST_MASK (0x0CU)
#define MCG_S_CLKST_SHIFT (2U)
#define MCG_S_OSCINIT0_MASK (0x02U)
#define MCG_SC_FCRDIV_MASK (0x0EU)
#define MCG_SC_FCRDIV_SHIFT (1U)
#define MCG_MC_HIRCEN_MASK (0x80U)
#define MCG_MC_HIRCEN_SHIFT (7U)
#define MCG_MC_LIRC_DIV2_MASK (0x07U)
#define OSC_CR_ERCLKEN_MASK (0x80U)

#define CLOCK_HIRC_FREQ (48000000U)
#define CLOCK_LPO_FREQ (1000U)
#define CLOCK_OSC32K_FREQ (32768U)

// Nothing in this driver writes these two. While one is 0, a query that depends on it stops at an
// assertion.
volatile uint32_t g_xtal0Freq;
volatile uint32_t g_xtal32Freq;

// Reads the source in effect from S, not the one requested in C1, so it can serve both the
// frequency queries and the waits during a switch.
static uint32_t CLOCK_GetMcgOutClkStatus(void)
{
    return ((uint32_t)MCG->S & MCG_S_CLKST_MASK) >> MCG_S_CLKST_SHIFT;
}

// LIRC before its dividers. It counts as running when IRCLKEN is set or when it drives the output;
// otherwise the result is 0.
static uint32_t CLOCK_GetLircClkFreq(void)
{
    static const uint32_t lircFreqs[] = {2000000U, 8000000U};

    if ((((uint32_t)MCG->C1 & MCG_C1_IRCLKEN_MASK) != 0U) || (CLOCK_GetMcgOutClkStatus() == kMCGLITE_ClkSrcLirc))
    {
        return lircFreqs[(uint32_t)MCG->C2 & MCG_C2_IRCS_MASK];
    }
    return 0U;
}

/* The core and platform clock: MCG output / (OUTDIV1 + 1). */
static uint32_t CLOCK_GetCoreSysClkFreq(void)
{
    const uint32_t outdiv1 = (SIM->CLKDIV1 & SIM_CLKDIV1_OUTDIV1_MASK) >> SIM_CLKDIV1_OUTDIV1_SHIFT;
    return CLOCK_GetOutClkFreq() / (outdiv1 + 1U);
}

/* The bus and flash clock: core clock / (OUTDIV4 + 1). */
static uint32_t CLOCK_GetBusClkFreq(void)
{
    const uint32_t coreFreq = CLOCK_GetCoreSysClkFreq();
    const uint32_t outdiv4 = (SIM->CLKDIV1 & SIM_CLKDIV1_OUTDIV4_MASK) >> SIM_CLKDIV1_OUTDIV4_SHIFT;
    // With the safe dividers 0x10030000, OUTDIV1 is 1 and OUTDIV4 is 3: a 48 MHz output gives 24
    // MHz for the core and 6 MHz for the bus.
    return coreFreq / (outdiv4 + 1U);
}

// The SIM dividers are left alone, so they must already suit both the old and the new source. The
// waits have no timeout.
status_t CLOCK_SetMcgliteConfig(const mcglite_config_t *targetConfig)
{
    assert(targetConfig);

    /* LIRC cannot change its frequency while it drives the output: pass through HIRC. */
    if ((CLOCK_GetMcgOutClkStatus() == kMCGLITE_ClkSrcLirc) && (targetConfig->outSrc == kMCGLITE_ClkSrcLirc) &&
        (((uint32_t)MCG->C2 & MCG_C2_IRCS_MASK) != (uint32_t)targetConfig->ircs))
    {
        // CLKS 0 selects HIRC. The wait below has to finish before IRCS is changed, as LIRC still
        // drives the output until then.
        MCG->C1 &= (uint8_t)~MCG_C1_CLKS_MASK;
        while (CLOCK_GetMcgOutClkStatus() != kMCGLITE_ClkSrcHirc)
        {
        }
    }

    /* Dividers first, then the LIRC frequency, then the source switch. */
    MCG->SC = (uint8_t)(((uint32_t)targetConfig->fcrdiv << MCG_SC_FCRDIV_SHIFT) & MCG_SC_FCRDIV_MASK);
    MCG->MC = (uint8_t)(((uint32_t)targetConfig->hircEnableInNotHircMode << MCG_MC_HIRCEN_SHIFT) |
                        ((uint32_t)targetConfig->lircDiv2 & MCG_MC_LIRC_DIV2_MASK));
    // Only IRCS changes; EREFS0 must survive because it is tested below.
    MCG->C2 = (uint8_t)(((uint32_t)MCG->C2 & ~MCG_C2_IRCS_MASK) | ((uint32_t)targetConfig->ircs & MCG_C2_IRCS_MASK));
    // C1 is replaced whole: LIRC as the source (1) with IRCLKEN (2) gives 0x42.
    MCG->C1 = (uint8_t)(((uint32_t)targetConfig->outSrc << MCG_C1_CLKS_SHIFT) | targetConfig->irclkEnableMode);

    // Only an oscillator selected by EREFS0 has a start-up to wait for; an external clock fed in
    // directly goes straight to the source check.
    if ((((uint32_t)MCG->C2 & MCG_C2_EREFS0_MASK) != 0U) && (targetConfig->outSrc == kMCGLITE_ClkSrcExt))
    {
        while (((uint32_t)MCG->S & MCG_S_OSCINIT0_MASK) == 0U)
        {
        }
    }

    while (CLOCK_GetMcgOutClkStatus() != (uint32_t)targetConfig->outSrc)
    {
    }

    return kStatus_Success;
}

void CLOCK_SetSimConfig(const sim_clock_config_t *config)
{
    SIM->CLKDIV1 = config->clkdiv1;
    CLOCK_SetEr32kClock(config->er32kSrc);
}

uint32_t CLOCK_GetOutClkFreq(void)
{
    switch (CLOCK_GetMcgOutClkStatus())
    {
        case kMCGLITE_ClkSrcHirc:
            return CLOCK_HIRC_FREQ;
        case kMCGLITE_ClkSrcLirc:
            // FCRDIV is a power of two, so 8 MHz with FCRDIV 1 gives 4 MHz. LIRC_DIV2 has no part
            // in the output clock.
            return CLOCK_GetLircClkFreq() >> (((uint32_t)MCG->SC & MCG_SC_FCRDIV_MASK) >> MCG_SC_FCRDIV_SHIFT);
        case kMCGLITE_ClkSrcExt:
            assert(g_xtal0Freq);
            return g_xtal0Freq;
        default:
            return 0U;
    }
}

uint32_t CLOCK_GetPeriphClkFreq(void)
{
    if ((((uint32_t)MCG->MC & MCG_MC_HIRCEN_MASK) != 0U) || (CLOCK_GetMcgOutClkStatus() == kMCGLITE_ClkSrcHirc))
    {
        return CLOCK_HIRC_FREQ;
    }
    return 0U;
}

uint32_t CLOCK_GetInternalRefClkFreq(void)
{
    const uint32_t fcrdiv = ((uint32_t)MCG->SC & MCG_SC_FCRDIV_MASK) >> MCG_SC_FCRDIV_SHIFT;
    const uint32_t lircDiv2 = (uint32_t)MCG->MC & MCG_MC_LIRC_DIV2_MASK;
    // The dividers are in series, so their exponents add up: 8 MHz with FCRDIV 1 and LIRC_DIV2 2
    // is shifted by 3, giving 1 MHz.
    return CLOCK_GetLircClkFreq() >> (fcrdiv + lircDiv2);
}

// A disabled reference reads 0 before the assertion is reached, so g_xtal0Freq may stay unset
// while ERCLKEN is clear.
uint32_t CLOCK_GetOsc0ErClkFreq(void)
{
    if (((uint32_t)OSC0->CR & OSC_CR_ERCLKEN_MASK) != 0U)
    {
        assert(g_xtal0Freq);
        return g_xtal0Freq;
    }
    return 0U;
}

uint32_t CLOCK_GetEr32kClkFreq(void)
{
    switch ((SIM->SOPT1 & SIM_SOPT1_OSC32KSEL_MASK) >> SIM_SOPT1_OSC32KSEL_SHIFT)
    {
        case 0U: /* OSC0's 32 kHz output, usable only with a 32.768 kHz crystal */
            return (CLOCK_GetOsc0ErClkFreq() == CLOCK_OSC32K_FREQ) ? CLOCK_OSC32K_FREQ : 0U;
        case 2U: /* the external 32 kHz clock input */
            assert(g_xtal32Freq);
            return g_xtal32Freq;
        case 3U: /* the low-power oscillator */
            return CLOCK_LPO_FREQ;
        default:
            return 0U;
    }
}

uint32_t CLOCK_GetFreq(clock_name_t clockName)
{
    // Higher bits are ignored: 0x107 is answered like kCLOCK_Er32kClk (7).
    switch ((uint32_t)clockName & 0xFFU)
    {
        case kCLOCK_CoreSysClk:
        case kCLOCK_PlatClk:
            return CLOCK_GetCoreSysClkFreq();
        case kCLOCK_BusClk:
        case kCLOCK_FlashClk:
            return CLOCK_GetBusClkFreq();
        case kCLOCK_Er32kClk:
            return CLOCK_GetEr32kClkFreq();
        case kCLOCK_Osc0ErClk:
            return CLOCK_GetOsc0ErClkFreq();
        case kCLOCK_McgInternalRefClk:
            return CLOCK_GetInternalRefClkFreq();
        case kCLOCK_McgPeriphClk:
        case kCLOCK_McgIrc48MClk:
            return CLOCK_GetPeriphClkFreq();
        case kCLOCK_LpoClk:
            return CLOCK_LPO_FREQ;
        default:
            return 0U;
    }
}
