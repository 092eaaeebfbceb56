#include "clock_config.h"

#include "system_TDR71X.h"

#define MCGLITE_IRCLK_ENABLE (2U) /* LIRC output on, not kept in stop modes */

const mcglite_config_t mcgliteConfig_BOARD_BootClockRUN = {
    .outSrc = kMCGLITE_ClkSrcHirc,
    .irclkEnableMode = MCGLITE_IRCLK_ENABLE,
    .ircs = kMCGLITE_Lirc8M,
    .fcrdiv = kMCGLITE_LircDivBy1,
    .lircDiv2 = kMCGLITE_LircDivBy1,
    .hircEnableInNotHircMode = true,
};

/* ERCLK32K from OSC0's 32 kHz output; core = MCG output / 1, bus and flash = core / 2. */
const sim_clock_config_t simConfig_BOARD_BootClockRUN = {
    .er32kSrc = 0U,
    .clkdiv1 = 0x00010000U,
};

void BOARD_BootClockRUN(void)
{
    /* Safe dividers while the source changes, the run dividers after. */
    CLOCK_SetSimSafeDivs();
    (void)CLOCK_SetMcgliteConfig(&mcgliteConfig_BOARD_BootClockRUN);
    CLOCK_SetSimConfig(&simConfig_BOARD_BootClockRUN);
    SystemCoreClock = BOARD_BOOTCLOCKRUN_CORE_CLOCK;
}
