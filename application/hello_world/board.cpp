/*
 * Selects the LPUART0 clock source first, then passes the IRC48M frequency to the console for its
 * baud rate.
 */
#include "board.h"

#include "vrl_clock.h"
#include "vrl_debug_console.h"

#define SIM_LPUART0SRC_IRC48M (1U)

void BOARD_InitDebugConsole(void)
{
    CLOCK_SetLpuart0Clock(SIM_LPUART0SRC_IRC48M);
    const uint32_t uartClkSrcFreq = CLOCK_GetFreq(kCLOCK_McgIrc48MClk);
    (void)DbgConsole_Init(BOARD_DEBUG_UART_INSTANCE, BOARD_DEBUG_UART_BAUDRATE, kSerialPort_Uart, uartClkSrcFreq);
}
