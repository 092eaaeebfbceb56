/*
 * RTC driver: configuration, the software reset of an invalid time, the
 * interrupt enables and the three status flags of the real-time clock. The
 * driver keeps no state; everything lives in the RTC registers.
 */
#ifndef VRL_RTC_H_
#define VRL_RTC_H_

#include <stdint.h>

#include "TDR71X.h"
#include "vrl_clock.h"

#define RTC_CR_SWR_MASK (0x01U)
#define RTC_CR_SUP_MASK (0x04U)
#define RTC_CR_SUP_SHIFT (2U)
#define RTC_CR_UM_MASK (0x08U)
#define RTC_CR_UM_SHIFT (3U)
#define RTC_CR_WPS_MASK (0x10U)
#define RTC_CR_WPS_SHIFT (4U)
#define RTC_CR_OSCE_MASK (0x100U)
#define RTC_SR_TIF_MASK (0x01U)
#define RTC_SR_TOF_MASK (0x02U)
#define RTC_SR_TAF_MASK (0x04U)
#define RTC_SR_TCE_MASK (0x10U)
#define RTC_IER_TIIE_MASK (0x01U)
#define RTC_IER_TOIE_MASK (0x02U)
#define RTC_IER_TAIE_MASK (0x04U)
#define RTC_IER_TSIE_MASK (0x10U)

/* The set-up RTC_Init applies. */
typedef struct _rtc_config
{
    bool wakeupSelect;             /* CR WPS */
    bool updateMode;               /* CR UM */
    bool supervisorAccess;         /* CR SUP */
    uint32_t compensationInterval; /* low 8 bits: TCR CIR */
    uint32_t compensationTime;     /* low 8 bits: TCR TCR */
} rtc_config_t;

/* Interrupts for RTC_EnableInterrupts; each maps to its own IER bit. */
enum _rtc_interrupt_enable
{
    kRTC_TimeInvalidInterruptEnable = 1U,
    kRTC_TimeOverflowInterruptEnable = 2U,
    kRTC_AlarmInterruptEnable = 4U,
    kRTC_SecondsInterruptEnable = 8U, /* IER bit 4, not bit 3 */
};

/* Flags reported by RTC_GetStatusFlags and cleared by RTC_ClearStatusFlags. */
enum _rtc_status_flags
{
    kRTC_TimeInvalidFlag = 1U,  /* cleared by writing TSR */
    kRTC_TimeOverflowFlag = 2U, /* cleared by writing TSR */
    kRTC_AlarmFlag = 4U,        /* cleared by writing TAR */
};

/* Fills config with the defaults: every field false or 0. */
void RTC_GetDefaultConfig(rtc_config_t *config);

/* Opens the clock gate, resets the block if its time is invalid, programs CR and TCR. */
void RTC_Init(RTC_Type *base, const rtc_config_t *config);

/* Sets the IER bits of the interrupts in mask (an OR of _rtc_interrupt_enable); others stay. */
void RTC_EnableInterrupts(RTC_Type *base, uint32_t mask);

/* The set flags, an OR of _rtc_status_flags. */
uint32_t RTC_GetStatusFlags(RTC_Type *base);

/* Clears the flags in mask (an OR of _rtc_status_flags) by their register writes. */
void RTC_ClearStatusFlags(RTC_Type *base, uint32_t mask);

/* Software reset of the block (a pulse of CR SWR), then TSR = 1. */
static inline void RTC_Reset(RTC_Type *base)
{
    base->CR |= RTC_CR_SWR_MASK;
    base->CR &= ~RTC_CR_SWR_MASK;
    base->TSR = 1U;
}

/* Enables the RTC oscillator as the block's clock. */
static inline void RTC_SetClockSource(RTC_Type *base)
{
    base->CR |= RTC_CR_OSCE_MASK;
}

/* The seconds counter runs. */
static inline void RTC_StartTimer(RTC_Type *base)
{
    base->SR |= RTC_SR_TCE_MASK;
}

/* The seconds counter stops. */
static inline void RTC_StopTimer(RTC_Type *base)
{
    base->SR &= ~RTC_SR_TCE_MASK;
}

#endif /* VRL_RTC_H_ */
