/*
 * Debug console: formatted output and blocking single-character input on one
 * serial port opened through the serial manager.
 */
#ifndef VRL_DEBUG_CONSOLE_H_
#define VRL_DEBUG_CONSOLE_H_

#include <stddef.h>
#include <stdint.h>

#include "serial_manager.h"
#include "vrl_common.h"

/* The console's ready mark: its serial handle once DbgConsole_Init has finished, null before. */
extern serial_handle_t g_serialHandle;

/*
 * Opens the console on UART `instance` at `baudRate` (8N1) from a source clock
 * of `clkSrcFreq` Hz. Only kSerialPort_Uart has a port; any other `device` is
 * kStatus_SerialManager_Error and changes nothing.
 */
status_t DbgConsole_Init(uint8_t instance, uint32_t baudRate, serial_port_type_t device, uint32_t clkSrcFreq);

/*
 * Formats through the format engine and sends the text in chunks of at most
 * 127 characters. Returns the length of the last chunk, -1 if its send failed,
 * and 0 when the text is empty or the console is not ready.
 */
int DbgConsole_Printf(const char *formatString, ...);

/* Waits for one character; 0 after a receive error. */
int DbgConsole_Getchar(void);

/* 1 when a character was read into `ch`, -1 after a receive error. */
int DbgConsole_ReadCharacter(uint8_t *ch);

status_t DbgConsole_ReadOneCharacter(uint8_t *ch);

/* `size` once every byte has been handed to the port, -1 on failure. */
int DbgConsole_SendDataReliable(uint8_t *ch, size_t size);

#endif /* VRL_DEBUG_CONSOLE_H_ */
