/*
 * Arm Cortex-M0+ (Armv6-M) core peripherals: SysTick, NVIC and the System
 * Control Block, with the core operations the firmware uses. Written for this
 * project from the architecture's register map.
 *
 * The including device header defines IRQn_Type before including this file.
 */
#ifndef CORE_CM0PLUS_H_
#define CORE_CM0PLUS_H_

#include <stddef.h>
#include <stdint.h>

#include "tdr71x_backend.h"

/* SysTick timer, 0xE000E010. */
struct SysTick_Type
{
    reg32_t CTRL;  /* 0x00 control and status */
    reg32_t LOAD;  /* 0x04 reload value */
    reg32_t VAL;   /* 0x08 current value */
    reg32_t CALIB; /* 0x0C calibration value */
};
static_assert(offsetof(SysTick_Type, CTRL) == 0x00U);
static_assert(offsetof(SysTick_Type, LOAD) == 0x04U);
static_assert(offsetof(SysTick_Type, VAL) == 0x08U);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0CU);
static_assert(sizeof(SysTick_Type) == 0x10U);

#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1UL << 16)
#define SysTick_LOAD_RELOAD_Msk (0xFFFFFFUL)

/* Nested vectored interrupt controller, 0xE000E100. Armv6-M has 32 lines. */
struct NVIC_Type
{
    reg32_t ISER[1];          /* 0x000 set-enable */
    uint8_t RESERVED_0[0x7C];
    reg32_t ICER[1];          /* 0x080 clear-enable */
    uint8_t RESERVED_1[0x7C];
    reg32_t ISPR[1];          /* 0x100 set-pending */
    uint8_t RESERVED_2[0x7C];
    reg32_t ICPR[1];          /* 0x180 clear-pending */
    uint8_t RESERVED_3[0x17C];
    reg32_t IPR[8];           /* 0x300 priority, four lines per word */
};
static_assert(offsetof(NVIC_Type, ISER) == 0x000U);
static_assert(offsetof(NVIC_Type, ICER) == 0x080U);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100U);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180U);
static_assert(offsetof(NVIC_Type, IPR) == 0x300U);
static_assert(sizeof(NVIC_Type) == 0x320U);

/* System control block, 0xE000ED00. */
struct SCB_Type
{
    reg32_t CPUID;  /* 0x00 */
    reg32_t ICSR;   /* 0x04 interrupt control and state */
    reg32_t VTOR;   /* 0x08 vector table offset */
    reg32_t AIRCR;  /* 0x0C application interrupt and reset control */
    reg32_t SCR;    /* 0x10 system control */
    reg32_t CCR;    /* 0x14 configuration and control */
    uint8_t RESERVED_0[4];
    reg32_t SHPR2;  /* 0x1C SVCall priority */
    reg32_t SHPR3;  /* 0x20 PendSV and SysTick priority */
};
static_assert(offsetof(SCB_Type, CPUID) == 0x00U);
static_assert(offsetof(SCB_Type, ICSR) == 0x04U);
static_assert(offsetof(SCB_Type, VTOR) == 0x08U);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0CU);
static_assert(offsetof(SCB_Type, SCR) == 0x10U);
static_assert(offsetof(SCB_Type, CCR) == 0x14U);
static_assert(offsetof(SCB_Type, SHPR2) == 0x1CU);
static_assert(offsetof(SCB_Type, SHPR3) == 0x20U);
static_assert(sizeof(SCB_Type) == 0x24U);

#define SCB_SCR_SLEEPDEEP_Msk (1UL << 2)

#define SysTick_BASE (0xE000E010UL)
#define NVIC_BASE (0xE000E100UL)
#define SCB_BASE (0xE000ED00UL)

#define SysTick TDR71X_BLOCK(SysTick_Type, SysTick_BASE)
#define NVIC TDR71X_BLOCK(NVIC_Type, NVIC_BASE)
#define SCB TDR71X_BLOCK(SCB_Type, SCB_BASE)

/* Enables an interrupt line; core exceptions (negative numbers) have no enable bit here. */
static inline void __NVIC_EnableIRQ(IRQn_Type IRQn)
{
    if ((int32_t)(IRQn) >= 0)
    {
        NVIC->ISER[0U] = (uint32_t)(1UL << (((uint32_t)IRQn) & 0x1FUL));
    }
}

#endif /* CORE_CM0PLUS_H_ */
