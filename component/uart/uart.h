/*
 * The generic UART interface: blocking, polled sends and receives on a UART
 * chosen by instance number. The handle is caller memory that holds the
 * adapter's state; nothing is allocated.
 */
#ifndef UART_H_
#define UART_H_

#include <stddef.h>
#include <stdint.h>

#include "vrl_common.h"

/* Bytes of handle memory the adapter keeps its state in. */
#define HAL_UART_HANDLE_SIZE (4U)

typedef void *hal_uart_handle_t;

typedef enum _hal_uart_status : int16_t
{
    kStatus_HAL_UartSuccess = kStatus_Success,
    kStatus_HAL_UartTxBusy = MAKE_STATUS(kStatusGroup_HAL_UART, 1),
    kStatus_HAL_UartRxBusy = MAKE_STATUS(kStatusGroup_HAL_UART, 2),
    kStatus_HAL_UartTxIdle = MAKE_STATUS(kStatusGroup_HAL_UART, 3),
    kStatus_HAL_UartRxIdle = MAKE_STATUS(kStatusGroup_HAL_UART, 4),
    kStatus_HAL_UartBaudrateNotSupport = MAKE_STATUS(kStatusGroup_HAL_UART, 5),
    kStatus_HAL_UartProtocolError = MAKE_STATUS(kStatusGroup_HAL_UART, 6),
    kStatus_HAL_UartError = MAKE_STATUS(kStatusGroup_HAL_UART, 7),
} hal_uart_status_t;

typedef enum _hal_uart_parity_mode : uint8_t
{
    kHAL_UartParityDisabled = 0x0U,
    kHAL_UartParityEven = 0x1U,
    kHAL_UartParityOdd = 0x2U,
} hal_uart_parity_mode_t;

typedef enum _hal_uart_stop_bit_count : uint8_t
{
    kHAL_UartOneStopBit = 0U,
    kHAL_UartTwoStopBit = 1U,
} hal_uart_stop_bit_count_t;

typedef struct _hal_uart_config
{
    uint32_t srcClock_Hz;
    uint32_t baudRate_Bps;
    hal_uart_parity_mode_t parityMode;
    hal_uart_stop_bit_count_t stopBitCount;
    uint8_t enableRx;
    uint8_t enableTx;
    uint8_t instance;
} hal_uart_config_t;

/* Opens the UART `config->instance`; on success the handle memory records it. */
hal_uart_status_t HAL_UartInit(hal_uart_handle_t handle, hal_uart_config_t *config);

/* Returns once every byte has been handed to the UART; a send never fails. */
hal_uart_status_t HAL_UartSendBlocking(hal_uart_handle_t handle, const uint8_t *data, size_t length);

/* Returns once `length` bytes have arrived, or with kStatus_HAL_UartError on a receive error. */
hal_uart_status_t HAL_UartReceiveBlocking(hal_uart_handle_t handle, uint8_t *data, size_t length);

#endif /* UART_H_ */
