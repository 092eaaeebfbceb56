/*
 * The serial manager's port for kSerialPort_Uart: opens the UART through the
 * generic UART interface and forwards blocking transfers. Its handle memory
 * holds the UART adapter's handle at its start.
 */
#ifndef SERIAL_PORT_UART_H_
#define SERIAL_PORT_UART_H_

#include <stdint.h>

#include "serial_manager.h"
#include "uart.h"

#define SERIAL_PORT_UART_HANDLE_SIZE (HAL_UART_HANDLE_SIZE)

typedef enum _serial_port_uart_parity_mode : uint8_t
{
    kSerialManager_UartParityDisabled = 0x0U,
    kSerialManager_UartParityEven = 0x1U,
    kSerialManager_UartParityOdd = 0x2U,
} serial_port_uart_parity_mode_t;

typedef enum _serial_port_uart_stop_bit_count : uint8_t
{
    kSerialManager_UartOneStopBit = 0U,
    kSerialManager_UartTwoStopBit = 1U,
} serial_port_uart_stop_bit_count_t;

typedef struct _serial_port_uart_config
{
    uint32_t clockRate; /* source clock of the LPUART, Hz */
    uint32_t baudRate;
    serial_port_uart_parity_mode_t parityMode;
    serial_port_uart_stop_bit_count_t stopBitCount;
    uint8_t instance;
    uint8_t enableRx;
    uint8_t enableTx;
} serial_port_uart_config_t;

typedef struct _serial_uart_state
{
    uint8_t usartHandleBuffer[HAL_UART_HANDLE_SIZE];
} serial_uart_state_t;

serial_manager_status_t Serial_UartInit(serial_handle_t serialHandle, void *serialConfig);

/* The UART's result, passed on untranslated. */
serial_manager_status_t Serial_UartWrite(serial_handle_t serialHandle, uint8_t *buffer, uint32_t length);

/* The UART's result, passed on untranslated: a receive error is kStatus_HAL_UartError. */
serial_manager_status_t Serial_UartRead(serial_handle_t serialHandle, uint8_t *buffer, uint32_t length);

#endif /* SERIAL_PORT_UART_H_ */
