/*
 * Clock driver: peripheral clock gates, the MCG-Lite and SIM clock
 * configuration, and the frequency of every clock of the tree.
 */
#ifndef VRL_CLOCK_H_
#define VRL_CLOCK_H_

#include <stdint.h>

#include "TDR71X.h"
#include "vrl_common.h"

/*
 * Clock-gate identifier: bits 31..16 the byte offset of the gate register from
 * the SIM base, bits 15..0 the bit number of the gate.
 */
typedef enum _clock_ip_name
{
    kCLOCK_IpInvalid = 0U,
    kCLOCK_I2c0 = 0x10340006U,
    kCLOCK_I2c1 = 0x10340007U,
    kCLOCK_Uart2 = 0x1034000CU,
    kCLOCK_Usbfs0 = 0x10340012U,
    kCLOCK_Cmp0 = 0x10340013U,
    kCLOCK_Vref0 = 0x10340014U,
    kCLOCK_Spi0 = 0x10340016U,
    kCLOCK_Spi1 = 0x10340017U,
    kCLOCK_Lptmr0 = 0x10380000U,
    kCLOCK_PortA = 0x10380009U,
    kCLOCK_PortB = 0x1038000AU,
    kCLOCK_PortC = 0x1038000BU,
    kCLOCK_PortD = 0x1038000CU,
    kCLOCK_PortE = 0x1038000DU,
    kCLOCK_Slcd0 = 0x10380013U,
    kCLOCK_Lpuart0 = 0x10380014U,
    kCLOCK_Lpuart1 = 0x10380015U,
    kCLOCK_Flexio0 = 0x1038001FU,
    kCLOCK_Ftf0 = 0x103C0000U,
    kCLOCK_Dmamux0 = 0x103C0001U,
    kCLOCK_Sai0 = 0x103C000FU,
    kCLOCK_Pit0 = 0x103C0017U,
    kCLOCK_Tpm0 = 0x103C0018U,
    kCLOCK_Tpm1 = 0x103C0019U,
    kCLOCK_Tpm2 = 0x103C001AU,
    kCLOCK_Adc0 = 0x103C001BU,
    kCLOCK_Rtc0 = 0x103C001DU,
    kCLOCK_Dac0 = 0x103C001FU,
    kCLOCK_Dma0 = 0x10400008U,
} clock_ip_name_t;

/* Opens one clock gate; gates are never closed by this driver. */
static inline void CLOCK_EnableClock(clock_ip_name_t name)
{
    reg32_t *gate = TDR71X_BLOCK(reg32_t, SIM_BASE + ((uint32_t)name >> 16U));
    *gate |= (1UL << ((uint32_t)name & 0xFFFFU));
}

/*
 * The clocks CLOCK_GetFreq knows; the ones this device lacks read 0. A full
 * 32-bit type, since CLOCK_GetFreq looks at the low 8 bits of any value.
 */
typedef enum _clock_name : uint32_t
{
    kCLOCK_CoreSysClk = 0U,
    kCLOCK_PlatClk = 1U,
    kCLOCK_BusClk = 2U,
    kCLOCK_FlexBusClk = 3U,
    kCLOCK_FlashClk = 4U,
    kCLOCK_FastPeriphClk = 5U,
    kCLOCK_PllFllSelClk = 6U,
    kCLOCK_Er32kClk = 7U,
    kCLOCK_Osc0ErClk = 8U,
    kCLOCK_Osc1ErClk = 9U,
    kCLOCK_Osc0ErClkUndiv = 10U,
    kCLOCK_McgFixedFreqClk = 11U,
    kCLOCK_McgInternalRefClk = 12U,
    kCLOCK_McgFllClk = 13U,
    kCLOCK_McgPll0Clk = 14U,
    kCLOCK_McgPll1Clk = 15U,
    kCLOCK_McgExtPllClk = 16U,
    kCLOCK_McgPeriphClk = 17U,
    kCLOCK_McgIrc48MClk = 18U,
    kCLOCK_LpoClk = 19U,
} clock_name_t;

/* MCG-Lite output clock source: the values of C1 CLKS and S CLKST. */
typedef enum _mcglite_clkout_src : uint8_t
{
    kMCGLITE_ClkSrcHirc = 0U,
    kMCGLITE_ClkSrcLirc = 1U,
    kMCGLITE_ClkSrcExt = 2U,
    kMCGLITE_ClkSrcReserved = 3U,
} mcglite_clkout_src_t;

/* LIRC frequency: the value of C2 IRCS. */
typedef enum _mcglite_lirc_mode : uint8_t
{
    kMCGLITE_Lirc2M = 0U,
    kMCGLITE_Lirc8M = 1U,
} mcglite_lirc_mode_t;

/* LIRC divider: the power of two it divides by. */
typedef enum _mcglite_lirc_div : uint8_t
{
    kMCGLITE_LircDivBy1 = 0U,
    kMCGLITE_LircDivBy2 = 1U,
    kMCGLITE_LircDivBy4 = 2U,
    kMCGLITE_LircDivBy8 = 3U,
    kMCGLITE_LircDivBy16 = 4U,
    kMCGLITE_LircDivBy32 = 5U,
    kMCGLITE_LircDivBy64 = 6U,
    kMCGLITE_LircDivBy128 = 7U,
} mcglite_lirc_div_t;

/* The MCG-Lite mode CLOCK_SetMcgliteConfig brings the generator into. */
typedef struct _mcglite_config
{
    mcglite_clkout_src_t outSrc; /* C1 CLKS */
    uint8_t irclkEnableMode;     /* C1 bits 1..0: IRCLKEN (2), IREFSTEN (1) */
    mcglite_lirc_mode_t ircs;    /* C2 IRCS */
    mcglite_lirc_div_t fcrdiv;   /* SC FCRDIV, first LIRC divider */
    mcglite_lirc_div_t lircDiv2; /* MC LIRC_DIV2, second LIRC divider */
    bool hircEnableInNotHircMode; /* MC HIRCEN: HIRC on while it is not the source */
} mcglite_config_t;

/* The SIM dividers and 32 kHz clock selection CLOCK_SetSimConfig applies. */
typedef struct _sim_clock_config
{
    uint8_t er32kSrc; /* SOPT1 OSC32KSEL */
    uint32_t clkdiv1; /* the whole CLKDIV1 value */
} sim_clock_config_t;

/* Frequencies in Hz of the external clock on OSC0 and of the 32 kHz clock input; 0 when absent. */
extern volatile uint32_t g_xtal0Freq;
extern volatile uint32_t g_xtal32Freq;

#define SIM_SOPT1_OSC32KSEL_MASK (0x000C0000U)
#define SIM_SOPT1_OSC32KSEL_SHIFT (18U)
#define SIM_SOPT2_LPUART0SRC_MASK (0x0C000000U)
#define SIM_SOPT2_LPUART0SRC_SHIFT (26U)
#define SIM_CLKDIV1_OUTDIV1_MASK (0xF0000000U)
#define SIM_CLKDIV1_OUTDIV1_SHIFT (28U)
#define SIM_CLKDIV1_OUTDIV4_MASK (0x00070000U)
#define SIM_CLKDIV1_OUTDIV4_SHIFT (16U)

/* Selects the 32 kHz clock ERCLK32K: SIM SOPT1 OSC32KSEL; only the low two bits of src count. */
static inline void CLOCK_SetEr32kClock(uint32_t src)
{
    SIM->SOPT1 =
        (SIM->SOPT1 & ~SIM_SOPT1_OSC32KSEL_MASK) | ((src << SIM_SOPT1_OSC32KSEL_SHIFT) & SIM_SOPT1_OSC32KSEL_MASK);
}

/* Dividers that are safe for every source while the MCG-Lite switches: core / 2, bus / 4. */
static inline void CLOCK_SetSimSafeDivs(void)
{
    SIM->CLKDIV1 = (1U << SIM_CLKDIV1_OUTDIV1_SHIFT) | (3U << SIM_CLKDIV1_OUTDIV4_SHIFT);
}

/* Selects the LPUART0 clock source: SIM SOPT2 LPUART0SRC. */
static inline void CLOCK_SetLpuart0Clock(uint32_t src)
{
    SIM->SOPT2 =
        (SIM->SOPT2 & ~SIM_SOPT2_LPUART0SRC_MASK) | ((src << SIM_SOPT2_LPUART0SRC_SHIFT) & SIM_SOPT2_LPUART0SRC_MASK);
}

/* Brings the MCG-Lite into targetConfig's mode; returns once the hardware reports it. */
status_t CLOCK_SetMcgliteConfig(const mcglite_config_t *targetConfig);

/* Writes CLKDIV1, then the ERCLK32K source. */
void CLOCK_SetSimConfig(const sim_clock_config_t *config);

/* The frequency in Hz of a clock, read afresh from the registers. */
uint32_t CLOCK_GetFreq(clock_name_t clockName);

/* The MCG-Lite output clock, which feeds the core, platform, bus and flash clocks. */
uint32_t CLOCK_GetOutClkFreq(void);

/* The 48 MHz HIRC as offered to the peripherals, or 0 while it is off. */
uint32_t CLOCK_GetPeriphClkFreq(void);

/* LIRC after both of its dividers. */
uint32_t CLOCK_GetInternalRefClkFreq(void);

/* OSC0's external reference clock. */
uint32_t CLOCK_GetOsc0ErClkFreq(void);

/* The 32 kHz clock SIM SOPT1 OSC32KSEL selects. */
uint32_t CLOCK_GetEr32kClkFreq(void);

#endif /* VRL_CLOCK_H_ */
