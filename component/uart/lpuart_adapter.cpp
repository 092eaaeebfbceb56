/* The generic UART interface over the LPUART driver. */
#include <assert.h>

#include "uart.h"
#include "vrl_lpuart.h"

typedef struct _hal_uart_state
{
    // Index into the base table; transfers use it to find the peripheral again.
    uint8_t instance;
} hal_uart_state_t;

static_assert(sizeof(hal_uart_state_t) <= HAL_UART_HANDLE_SIZE);

// Indexed by instance: 0 selects LPUART0 and 1 selects LPUART1. The range asserts take their limit
// from the table's size, so they follow when an entry is added.
static LPUART_Type *const s_LpuartAdapterBase[] = {LPUART0, LPUART1};

// Folds each driver failure into one code; the specific cause does not reach the caller.
static hal_uart_status_t HAL_UartGetStatus(status_t status)
{
    return (kStatus_Success == status) ? kStatus_HAL_UartSuccess : kStatus_HAL_UartError;
}

hal_uart_status_t HAL_UartInit(hal_uart_handle_t handle, hal_uart_config_t *config)
{
    assert(handle);
    assert(config);
    assert(config->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *)));
    assert(s_LpuartAdapterBase[config->instance]);

    hal_uart_state_t *uartHandle = (hal_uart_state_t *)handle;
    lpuart_config_t lpuartConfig;

    // Comes before the assignments below, which would otherwise be overwritten. Settings not
    // assigned here keep the driver's defaults.
    LPUART_GetDefaultConfig(&lpuartConfig);
    lpuartConfig.baudRate_Bps = config->baudRate_Bps;

    if (kHAL_UartParityEven == config->parityMode)
    {
        lpuartConfig.parityMode = kLPUART_ParityEven;
    }
    else if (kHAL_UartParityOdd == config->parityMode)
    {
        lpuartConfig.parityMode = kLPUART_ParityOdd;
    }
    else
    {
        // A value that is neither even nor odd selects no parity instead of being rejected.
        lpuartConfig.parityMode = kLPUART_ParityDisabled;
    }

    if (kHAL_UartTwoStopBit == config->stopBitCount)
    {
        lpuartConfig.stopBitCount = kLPUART_TwoStopBit;
    }
    else
    {
        lpuartConfig.stopBitCount = kLPUART_OneStopBit;
    }

    // A nonzero byte of whatever value turns the direction on.
    lpuartConfig.enableRx = (0U != config->enableRx);
    lpuartConfig.enableTx = (0U != config->enableTx);

    const status_t status = LPUART_Init(s_LpuartAdapterBase[config->instance], &lpuartConfig, config->srcClock_Hz);
    if (kStatus_Success != status)
    {
        return HAL_UartGetStatus(status);
    }

    // Written only after the driver has accepted the configuration; a failed initialisation leaves
    // the handle memory as it was.
    uartHandle->instance = config->instance;
    return kStatus_HAL_UartSuccess;
}

hal_uart_status_t HAL_UartSendBlocking(hal_uart_handle_t handle, const uint8_t *data, size_t length)
{
    assert(handle);
    assert(data);
    assert(length);

    hal_uart_state_t *uartHandle = (hal_uart_state_t *)handle;
    /* Memory no successful HAL_UartInit prepared must not index past the table. */
    assert(uartHandle->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *)));

    // No driver status feeds into the result: success means that this call has returned.
    LPUART_WriteBlocking(s_LpuartAdapterBase[uartHandle->instance], data, length);
    return kStatus_HAL_UartSuccess;
}

hal_uart_status_t HAL_UartReceiveBlocking(hal_uart_handle_t handle, uint8_t *data, size_t length)
{
    assert(handle);
    assert(data);
    assert(length);

    hal_uart_state_t *uartHandle = (hal_uart_state_t *)handle;
    assert(uartHandle->instance < (sizeof(s_LpuartAdapterBase) / sizeof(LPUART_Type *)));

    // Unlike sending, receiving can fail, so the driver's status decides the result.
    return HAL_UartGetStatus(LPUART_ReadBlocking(s_LpuartAdapterBase[uartHandle->instance], data, length));
}
