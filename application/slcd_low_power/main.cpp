#include "main.h"

#include <assert.h>

#include "LCD_S401M16KR.h"
#include "TDR71X.h"
#include "board.h"
#include "clock_config.h"
#include "pin_mux.h"
#include "system_TDR71X.h"
#include "vrl_debug_console.h"
#include "vrl_lpuart.h"
#include "vrl_rtc.h"

/* PMPROT: very-low-power, LLS and VLLS modes allowed. */
enum _smc_power_mode_protection
{
    kSMC_AllowPowerModeAll = 0x2AU,
};

#define SMC_PMCTRL_STOPM_VLLS (0x04U)
#define SMC_STOPCTRL_VLLSM_VLLS3 (0x03U)
#define PMC_LVDSC1_LVDRE_MASK (0x10U)
#define PMC_REGSC_ACKISO_MASK (0x08U)
#define LLWU_ME_WUME5_MASK (0x20U)
/* External reference on, and kept on in the stop modes. */
#define OSC_CR_ERCLKEN_EREFSTEN (0xA0U)

volatile bool rtc_alarm_done = false;

void low_power_init(void)
{
    /* The device takes one write of PMPROT after each reset: this is it. */
    SMC->PMPROT = kSMC_AllowPowerModeAll;
    PMC->LVDSC1 &= (uint8_t)~PMC_LVDSC1_LVDRE_MASK;
    PMC->REGSC |= PMC_REGSC_ACKISO_MASK;
}

/* Busy-waits delay_ms milliseconds on SysTick wraps at the core clock. */
static void rtc_wait_osc_ready(uint32_t delay_ms)
{
    uint32_t ticks = SystemCoreClock / 1000U;
    assert((ticks - 1UL) <= (0xFFFFFFUL ));

    SysTick->LOAD = ticks - 1U;
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;

    while (delay_ms != 0U)
    {
        /* The read that sees COUNTFLAG also clears it. */
        while ((SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk) == 0U)
        {
        }
        delay_ms--;
    }

    SysTick->CTRL &= ~(uint32_t)(SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk);
    SysTick->LOAD = 0U;
    SysTick->VAL = 0U;
}

void rtc_init(void)
{
    rtc_config_t rtcConfig;

    RTC_GetDefaultConfig(&rtcConfig);
    RTC_Init(RTC, &rtcConfig);
    RTC_SetClockSource(RTC);
    rtc_wait_osc_ready(1000U);

    /* TSR takes writes only while the counter is stopped. */
    RTC_StopTimer(RTC);
    RTC->TSR = 1U;
    RTC->TAR = 0U;
    RTC_EnableInterrupts(RTC, kRTC_AlarmInterruptEnable);
    __NVIC_EnableIRQ(RTC_IRQn);
    RTC_StartTimer(RTC);
}

void rtc_setup_wakeup_in_seconds(uint32_t seconds)
{
    const uint32_t now = RTC->TSR;
    RTC->TAR = now + seconds;
}

void llwu_init(void)
{
    LLWU->ME = LLWU_ME_WUME5_MASK;
    __NVIC_EnableIRQ(LLWU_IRQn);
}

void low_power_enter_vlls3(void)
{
    OSC0->CR = OSC_CR_ERCLKEN_EREFSTEN;
    SMC->PMCTRL = SMC_PMCTRL_STOPM_VLLS;
    SMC->STOPCTRL = SMC_STOPCTRL_VLLSM_VLLS3;
    SCB->SCR |= SCB_SCR_SLEEPDEEP_Msk;
    __WFI();
    /* Reached only when VLLS3 was not entered; SLEEPDEEP stays set. */
}

extern "C" void RTC_IRQHandler(void)
{
    const uint32_t flags = RTC_GetStatusFlags(RTC);
    /* Clearing the alarm writes TAR = 0: no further alarm until the counter wraps. */
    RTC_ClearStatusFlags(RTC, flags);
    if ((flags & kRTC_AlarmFlag) != 0U)
    {
        rtc_alarm_done = true;
    }
}

/* The RTC handler clears the only wake-up source; nothing is left to do here. */
extern "C" void LLWU_IRQHandler(void)
{
}

int main(void)
{
    low_power_init();
    BOARD_InitPins();
    BOARD_BootClockRUN();
    BOARD_InitDebugConsole();

    (void)DbgConsole_Printf("slcd low power example.\r\n");
    rtc_init();
    (void)DbgConsole_Printf("input a number to show in SLCD: \r\n");

    const uint8_t ch = (uint8_t)DbgConsole_Getchar();
    (void)DbgConsole_Printf("%c\r\n", ch);

    if ((ch < 0x31U) || (ch >= 0x3AU))
    {
        (void)DbgConsole_Printf("unavailable option.\r\n");
        /* Nothing more until the next reset. A NOP per pass keeps the loop visible to the host build's core. */
        for (;;)
        {
            __NOP();
        }
    }
    const uint8_t n = (uint8_t)(ch - 0x30U);

    slcd_init();
    slcd_set_number(0U, n, false);
    slcd_set_number(1U, n, false);
    slcd_set_number(2U, n, false);
    slcd_set_number(3U, n, false);
    slcd_start();

    llwu_init();
    /* The alarm counts from now, not from the prompt. */
    rtc_setup_wakeup_in_seconds(n);
    /*
     * The console's writes return with the last bytes of the echo still in the
     * transmitter, and VLLS3 powers it off: let them reach the terminal first.
     */
    while ((LPUART_GetStatusFlags(BOARD_DEBUG_UART_BASEADDR) & kLPUART_TransmissionCompleteFlag) == 0U)
    {
    }
    /*
     * Cleared before the stop, not after it: when VLLS3 is refused and the core
     * stops in STOP instead, the alarm wakes it into the RTC handler, which sets
     * the flag before low_power_enter_vlls3 has returned.
     */
    rtc_alarm_done = false;
    low_power_enter_vlls3();

    /* Only when VLLS3 was not entered: report each alarm once. */
    for (;;)
    {
        while (!rtc_alarm_done)
        {
            __NOP();
        }
        (void)DbgConsole_Printf("\r\nrtc_alarm_done.\r\n");
        rtc_alarm_done = false;
    }
}
