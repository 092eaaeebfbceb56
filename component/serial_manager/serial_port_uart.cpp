/*
 * Turns the serial manager's UART settings into the adapter's configuration and forwards transfers
 * using the adapter handle kept in the caller's memory. Serial_UartInit must succeed before the
 * first transfer, because it prepares that handle.
 */
#include "serial_port_uart.h"

#include <assert.h>

// The state is laid over the handle memory from its first byte, so it must fit the space reserved
// there.
static_assert(sizeof(serial_uart_state_t) <= SERIAL_PORT_UART_HANDLE_SIZE);

serial_manager_status_t Serial_UartInit(serial_handle_t serialHandle, void *serialConfig)
{
    assert(serialConfig);
    assert(serialHandle);

    serial_uart_state_t *serialUartHandle = (serial_uart_state_t *)serialHandle;
    const serial_port_uart_config_t *uartConfig = (const serial_port_uart_config_t *)serialConfig;
    hal_uart_config_t config;

    /* Field by field: the two records order their fields differently. */
    config.srcClock_Hz = uartConfig->clockRate;
    config.baudRate_Bps = uartConfig->baudRate;
    // The casts carry the numbers over unchanged, so parity and stop-bit values have to mean the
    // same in both enums.
    config.parityMode = (hal_uart_parity_mode_t)uartConfig->parityMode;
    config.stopBitCount = (hal_uart_stop_bit_count_t)uartConfig->stopBitCount;
    config.enableRx = uartConfig->enableRx;
    config.enableTx = uartConfig->enableTx;
    config.instance = uartConfig->instance;

    // Whatever code the adapter fails with, the caller sees the general error.
    if (kStatus_HAL_UartSuccess != HAL_UartInit((hal_uart_handle_t)&serialUartHandle->usartHandleBuffer[0], &config))
    {
        return kStatus_SerialManager_Error;
    }
    return kStatus_SerialManager_Success;
}

serial_manager_status_t Serial_UartWrite(serial_handle_t serialHandle, uint8_t *buffer, uint32_t length)
{
    assert(serialHandle);
    assert(buffer);
    assert(length);

    serial_uart_state_t *serialUartHandle = (serial_uart_state_t *)serialHandle;

    return (serial_manager_status_t)HAL_UartSendBlocking(
        (hal_uart_handle_t)&serialUartHandle->usartHandleBuffer[0], buffer, length);
}

serial_manager_status_t Serial_UartRead(serial_handle_t serialHandle, uint8_t *buffer, uint32_t length)
{
    assert(serialHandle);
    assert(buffer);
    assert(length);

    serial_uart_state_t *serialUartHandle = (serial_uart_state_t *)serialHandle;

    return (serial_manager_status_t)HAL_UartReceiveBlocking(
        (hal_uart_handle_t)&serialUartHandle->usartHandleBuffer[0], buffer, length);
}
