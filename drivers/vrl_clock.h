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

#endif /* VRL_CLOCK_H_ */
