/*
 * TDR71X device registers: interrupt numbers, register blocks in address
 * order, base addresses and block pointers.
 *
 * Only the registers the firmware uses are named; the gaps between them are
 * reserved. Every offset and block size is pinned at compile time, so a wrong
 * reserved gap cannot slip through.
 */
#ifndef TDR71X_H_
#define TDR71X_H_

#include <stddef.h>
#include <stdint.h>

#include "tdr71x_backend.h"

typedef enum IRQn
{
    /* Core exceptions */
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,

    /* Device interrupt lines */
    DMA0_IRQn = 0,
    DMA1_IRQn = 1,
    DMA2_IRQn = 2,
    DMA3_IRQn = 3,
    Reserved20_IRQn = 4,
    FTFA_IRQn = 5,
    PMC_IRQn = 6,
    LLWU_IRQn = 7,
    I2C0_IRQn = 8,
    I2C1_IRQn = 9,
    SPI0_IRQn = 10,
    SPI1_IRQn = 11,
    LPUART0_IRQn = 12,
    LPUART1_IRQn = 13,
    UART2_FLEXIO_IRQn = 14,
    ADC0_IRQn = 15,
    CMP0_IRQn = 16,
    TPM0_IRQn = 17,
    TPM1_IRQn = 18,
    TPM2_IRQn = 19,
    RTC_IRQn = 20,
    RTC_Seconds_IRQn = 21,
    PIT_IRQn = 22,
    I2S0_IRQn = 23,
    USB0_IRQn = 24,
    DAC0_IRQn = 25,
    Reserved42_IRQn = 26,
    Reserved43_IRQn = 27,
    LPTMR0_IRQn = 28,
    LCD_IRQn = 29,
    PORTA_IRQn = 30,
    PORTC_PORTD_IRQn = 31,
} IRQn_Type;

#include "core_cm0plus.h"

/* ---------------------------------------------------------------- RTC */
struct RTC_Type
{
    reg32_t TSR; /* 0x00 time seconds */
    reg32_t TPR; /* 0x04 time prescaler */
    reg32_t TAR; /* 0x08 time alarm */
    reg32_t TCR; /* 0x0C time compensation */
    reg32_t CR;  /* 0x10 control */
    reg32_t SR;  /* 0x14 status */
    reg32_t LR;  /* 0x18 lock */
    reg32_t IER; /* 0x1C interrupt enable */
};
static_assert(offsetof(RTC_Type, TSR) == 0x00U);
static_assert(offsetof(RTC_Type, TPR) == 0x04U);
static_assert(offsetof(RTC_Type, TAR) == 0x08U);
static_assert(offsetof(RTC_Type, TCR) == 0x0CU);
static_assert(offsetof(RTC_Type, CR) == 0x10U);
static_assert(offsetof(RTC_Type, SR) == 0x14U);
static_assert(offsetof(RTC_Type, LR) == 0x18U);
static_assert(offsetof(RTC_Type, IER) == 0x1CU);
static_assert(sizeof(RTC_Type) == 0x20U);

/* ---------------------------------------------------------------- SIM */
/* SOPT1 sits on its own page, 0x1000 below the rest of the block. */
struct SIM_Type
{
    reg32_t SOPT1; /* 0x0000 */
    uint8_t RESERVED_0[0x1000];
    reg32_t SOPT2; /* 0x1004 */
    uint8_t RESERVED_1[0x8];
    reg32_t SOPT5; /* 0x1010 */
    uint8_t RESERVED_2[0x20];
    reg32_t SCGC4; /* 0x1034 */
    reg32_t SCGC5; /* 0x1038 */
    reg32_t SCGC6; /* 0x103C */
    reg32_t SCGC7; /* 0x1040 */
    reg32_t CLKDIV1; /* 0x1044 */
    uint8_t RESERVED_3[0xB8];
    reg32_t COPC; /* 0x1100 */
};
static_assert(offsetof(SIM_Type, SOPT1) == 0x0000U);
static_assert(offsetof(SIM_Type, SOPT2) == 0x1004U);
static_assert(offsetof(SIM_Type, SOPT5) == 0x1010U);
static_assert(offsetof(SIM_Type, SCGC4) == 0x1034U);
static_assert(offsetof(SIM_Type, SCGC5) == 0x1038U);
static_assert(offsetof(SIM_Type, SCGC6) == 0x103CU);
static_assert(offsetof(SIM_Type, SCGC7) == 0x1040U);
static_assert(offsetof(SIM_Type, CLKDIV1) == 0x1044U);
static_assert(offsetof(SIM_Type, COPC) == 0x1100U);
static_assert(sizeof(SIM_Type) == 0x1104U);

/* ---------------------------------------------------------------- PORT */
struct PORT_Type
{
    reg32_t PCR[32]; /* 0x00 + 4 * n, pin control of pin n */
};
static_assert(offsetof(PORT_Type, PCR) == 0x00U);
static_assert(sizeof(PORT_Type) == 0x80U);

/* ---------------------------------------------------------------- LCD */
struct LCD_Type
{
    reg32_t GCR;     /* 0x00 general control */
    uint8_t RESERVED_0[0xC];
    reg32_t PEN[2];  /* 0x10 pin enable, pins 0-31 and 32-63 */
    reg32_t BPEN[2]; /* 0x18 back-plane enable, same layout */
    reg8_t WF8B[64]; /* 0x20 + n, waveform byte of pin n */
};
static_assert(offsetof(LCD_Type, GCR) == 0x00U);
static_assert(offsetof(LCD_Type, PEN) == 0x10U);
static_assert(offsetof(LCD_Type, BPEN) == 0x18U);
static_assert(offsetof(LCD_Type, WF8B) == 0x20U);
static_assert(sizeof(LCD_Type) == 0x60U);

/* ---------------------------------------------------------------- LPUART */
struct LPUART_Type
{
    reg32_t BAUD;  /* 0x00 baud rate */
    reg32_t STAT;  /* 0x04 status */
    reg32_t CTRL;  /* 0x08 control */
    reg32_t DATA;  /* 0x0C data */
    reg32_t MATCH; /* 0x10 match address */
};
static_assert(offsetof(LPUART_Type, BAUD) == 0x00U);
static_assert(offsetof(LPUART_Type, STAT) == 0x04U);
static_assert(offsetof(LPUART_Type, CTRL) == 0x08U);
static_assert(offsetof(LPUART_Type, DATA) == 0x0CU);
static_assert(offsetof(LPUART_Type, MATCH) == 0x10U);
static_assert(sizeof(LPUART_Type) == 0x14U);

/* ---------------------------------------------------------------- MCG-Lite */
struct MCG_Type
{
    reg8_t C1; /* 0x00 */
    reg8_t C2; /* 0x01 */
    uint8_t RESERVED_0[4];
    reg8_t S;  /* 0x06 status */
    uint8_t RESERVED_1[1];
    reg8_t SC; /* 0x08 status and control */
    uint8_t RESERVED_2[0xF];
    reg8_t MC; /* 0x18 miscellaneous control */
};
static_assert(offsetof(MCG_Type, C1) == 0x00U);
static_assert(offsetof(MCG_Type, C2) == 0x01U);
static_assert(offsetof(MCG_Type, S) == 0x06U);
static_assert(offsetof(MCG_Type, SC) == 0x08U);
static_assert(offsetof(MCG_Type, MC) == 0x18U);
static_assert(sizeof(MCG_Type) == 0x19U);

/* ---------------------------------------------------------------- OSC */
struct OSC_Type
{
    reg8_t CR; /* 0x00 control */
};
static_assert(offsetof(OSC_Type, CR) == 0x00U);
static_assert(sizeof(OSC_Type) == 0x01U);

/* ---------------------------------------------------------------- LLWU */
struct LLWU_Type
{
    uint8_t RESERVED_0[4];
    reg8_t ME; /* 0x04 module enable */
};
static_assert(offsetof(LLWU_Type, ME) == 0x04U);
static_assert(sizeof(LLWU_Type) == 0x05U);

/* ---------------------------------------------------------------- PMC */
struct PMC_Type
{
    reg8_t LVDSC1; /* 0x00 low-voltage detect status and control 1 */
    uint8_t RESERVED_0[1];
    reg8_t REGSC;  /* 0x02 regulator status and control */
};
static_assert(offsetof(PMC_Type, LVDSC1) == 0x00U);
static_assert(offsetof(PMC_Type, REGSC) == 0x02U);
static_assert(sizeof(PMC_Type) == 0x03U);

/* ---------------------------------------------------------------- SMC */
struct SMC_Type
{
    reg8_t PMPROT;   /* 0x00 power mode protection */
    reg8_t PMCTRL;   /* 0x01 power mode control */
    reg8_t STOPCTRL; /* 0x02 stop control */
};
static_assert(offsetof(SMC_Type, PMPROT) == 0x00U);
static_assert(offsetof(SMC_Type, PMCTRL) == 0x01U);
static_assert(offsetof(SMC_Type, STOPCTRL) == 0x02U);
static_assert(sizeof(SMC_Type) == 0x03U);

/* ---------------------------------------------------------------- base addresses, in address order */
#define RTC_BASE (0x4003D000UL)
#define SIM_BASE (0x40047000UL)
#define PORTA_BASE (0x40049000UL)
#define PORTB_BASE (0x4004A000UL)
#define PORTC_BASE (0x4004B000UL)
#define PORTD_BASE (0x4004C000UL)
#define PORTE_BASE (0x4004D000UL)
#define LCD_BASE (0x40053000UL)
#define LPUART0_BASE (0x40054000UL)
#define LPUART1_BASE (0x40055000UL)
#define MCG_BASE (0x40064000UL)
#define OSC0_BASE (0x40065000UL)
#define LLWU_BASE (0x4007C000UL)
#define PMC_BASE (0x4007D000UL)
#define SMC_BASE (0x4007E000UL)

#define RTC TDR71X_BLOCK(RTC_Type, RTC_BASE)
#define SIM TDR71X_BLOCK(SIM_Type, SIM_BASE)
#define PORTA TDR71X_BLOCK(PORT_Type, PORTA_BASE)
#define PORTB TDR71X_BLOCK(PORT_Type, PORTB_BASE)
#define PORTC TDR71X_BLOCK(PORT_Type, PORTC_BASE)
#define PORTD TDR71X_BLOCK(PORT_Type, PORTD_BASE)
#define PORTE TDR71X_BLOCK(PORT_Type, PORTE_BASE)
#define LCD TDR71X_BLOCK(LCD_Type, LCD_BASE)
#define LPUART0 TDR71X_BLOCK(LPUART_Type, LPUART0_BASE)
#define LPUART1 TDR71X_BLOCK(LPUART_Type, LPUART1_BASE)
#define MCG TDR71X_BLOCK(MCG_Type, MCG_BASE)
#define OSC0 TDR71X_BLOCK(OSC_Type, OSC0_BASE)
#define LLWU TDR71X_BLOCK(LLWU_Type, LLWU_BASE)
#define PMC TDR71X_BLOCK(PMC_Type, PMC_BASE)
#define SMC TDR71X_BLOCK(SMC_Type, SMC_BASE)

#endif /* TDR71X_H_ */
