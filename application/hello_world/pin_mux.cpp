/*
 * Opens the port A clock gate, gives both console pins their LPUART0 function, then clears the
 * LPUART0 source bits.
 */
#include "pin_mux.h"

#include "TDR71X.h"
#include "vrl_clock.h"

#define PORT_PCR_MUX_MASK (0x700U)
#define PORT_PCR_MUX_SHIFT (8U)
/* SOPT5 LPUART0TXSRC (bits 1..0) and LPUART0RXSRC (bit 2). */
#define SIM_SOPT5_LPUART0_SRC_MASK (0x7U)

#define BOARD_CONSOLE_RX_PIN (1U)
#define BOARD_CONSOLE_TX_PIN (2U)

static void PORT_SetPinMux(PORT_Type *base, uint32_t pin, port_mux_t mux)
{
    // For kPORT_MuxAlt2, 2 << 8 = 0x200 replaces bits 10..8; the other bits are written back as
    // read.
    base->PCR[pin] = (base->PCR[pin] & ~PORT_PCR_MUX_MASK) | (((uint32_t)mux << PORT_PCR_MUX_SHIFT) & PORT_PCR_MUX_MASK);
}

void BOARD_InitPins(void)
{
    CLOCK_EnableClock(kCLOCK_PortA);
    PORT_SetPinMux(PORTA, BOARD_CONSOLE_RX_PIN, kPORT_MuxAlt2);
    PORT_SetPinMux(PORTA, BOARD_CONSOLE_TX_PIN, kPORT_MuxAlt2);
    SIM->SOPT5 &= ~SIM_SOPT5_LPUART0_SRC_MASK;
}
