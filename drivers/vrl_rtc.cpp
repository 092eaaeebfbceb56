/*
 * Programs the clock's control, compensation and interrupt-enable registers and translates its
 * status bits to and from the driver's flag words. RTC_Init opens the clock gate before its first
 * register access, asks RTC_GetStatusFlags whether the time is invalid, and resets the block if so
 * before writing the set-up. Afterwards the flags can be polled or their interrupts enabled, and
 * RTC_ClearStatusFlags acknowledges them by writing the time or alarm register.
 */
#include "vrl_rtc.h"

#include <assert.h>
#include <string.h>

#define RTC_TCR_CIR_MASK (0xFF00U)
#define RTC_TCR_CIR_SHIFT (8U)
#define RTC_TCR_TCR_MASK (0xFFU)

void RTC_GetDefaultConfig(rtc_config_t *config)
{
    assert(0 != config);

    (void)memset(config, 0, sizeof(*config));
    config->wakeupSelect = false;
    config->updateMode = false;
    config->supervisorAccess = false;
    config->compensationInterval = 0U;
    config->compensationTime = 0U;
}

void RTC_Init(RTC_Type *base, const rtc_config_t *config)
{
    assert(0 != config);

    CLOCK_EnableClock(kCLOCK_Rtc0);

    /* An invalid time (after the block lost power) is cleared by a software reset. */
    if ((RTC_GetStatusFlags(base) & kRTC_TimeInvalidFlag) != 0U)
    {
        RTC_Reset(base);
    }

    // Written after any reset so that the reset cannot undo it. CR bits outside UM, SUP and WPS,
    // such as OSCE, keep their value.
    uint32_t reg = base->CR;
    reg &= ~(RTC_CR_UM_MASK | RTC_CR_SUP_MASK);
    reg |= ((uint32_t)config->updateMode << RTC_CR_UM_SHIFT) | ((uint32_t)config->supervisorAccess << RTC_CR_SUP_SHIFT);
    reg &= ~RTC_CR_WPS_MASK;
    reg |= (uint32_t)config->wakeupSelect << RTC_CR_WPS_SHIFT;
    base->CR = reg;

    base->TCR = ((config->compensationInterval << RTC_TCR_CIR_SHIFT) & RTC_TCR_CIR_MASK) |
                (config->compensationTime & RTC_TCR_TCR_MASK);
}

void RTC_EnableInterrupts(RTC_Type *base, uint32_t mask)
{
    uint32_t tmp32 = 0U;

    if ((mask & kRTC_TimeInvalidInterruptEnable) != 0U)
    {
        tmp32 |= RTC_IER_TIIE_MASK;
    }
    if ((mask & kRTC_TimeOverflowInterruptEnable) != 0U)
    {
        tmp32 |= RTC_IER_TOIE_MASK;
    }
    if ((mask & kRTC_AlarmInterruptEnable) != 0U)
    {
        tmp32 |= RTC_IER_TAIE_MASK;
    }
    // The mask cannot go into IER directly: alarm plus seconds is 0xC here but 0x14 in IER.
    if ((mask & kRTC_SecondsInterruptEnable) != 0U)
    {
        tmp32 |= RTC_IER_TSIE_MASK;
    }
    base->IER |= tmp32;
}

uint32_t RTC_GetStatusFlags(RTC_Type *base)
{
    uint32_t tmp32 = 0U;

    /* Each flag from a fresh read of SR. */
    if ((base->SR & RTC_SR_TIF_MASK) != 0U)
    {
        tmp32 |= kRTC_TimeInvalidFlag;
    }
    if ((base->SR & RTC_SR_TOF_MASK) != 0U)
    {
        tmp32 |= kRTC_TimeOverflowFlag;
    }
    if ((base->SR & RTC_SR_TAF_MASK) != 0U)
    {
        tmp32 |= kRTC_AlarmFlag;
    }
    return tmp32;
}

void RTC_ClearStatusFlags(RTC_Type *base, uint32_t mask)
{
    // Clearing has a price: the alarm time becomes 0, and for the other two flags the seconds
    // count restarts at 1.
    if ((mask & kRTC_AlarmFlag) != 0U)
    {
        base->TAR = 0U;
    }
    if ((mask & kRTC_TimeOverflowFlag) != 0U)
    {
        base->TSR = 1U;
    }
    if ((mask & kRTC_TimeInvalidFlag) != 0U)
    {
        base->TSR = 1U;
    }
}
