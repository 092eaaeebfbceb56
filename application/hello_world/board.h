/*
 * The evaluation board's debug console: LPUART0 at 115200 baud, clocked from
 * the 48 MHz IRC48M clock.
 */
#ifndef BOARD_H_
#define BOARD_H_

#define BOARD_DEBUG_UART_INSTANCE (0U)
#define BOARD_DEBUG_UART_BASEADDR (LPUART0)
#define BOARD_DEBUG_UART_BAUDRATE (115200U)

/* Selects the console's LPUART clock and opens the debug console; needs the pins and the 48 MHz clock set up. */
void BOARD_InitDebugConsole(void);

#endif /* BOARD_H_ */
