/*
 * Carries blocking transfers from a write or read handle, through the serial handle it was opened
 * on, to the UART port. Initialisation clears the serial handle, records the port type and starts
 * the port inside the same memory. Opening a handle stores a pointer back to the serial handle,
 * and each transfer follows that pointer. The order is therefore initialise, open, transfer, and
 * the serial handle must stay in place for as long as handles opened on it are in use.
 */
#include "serial_manager.h"

#include <assert.h>
#include <string.h>

#include "serial_port_uart.h"

typedef struct _serial_manager_handle serial_manager_handle_t;

typedef struct _serial_manager_send_handle
{
    serial_manager_handle_t *serialManagerHandle;
} serial_manager_write_handle_t;

typedef serial_manager_write_handle_t serial_manager_read_handle_t;

struct _serial_manager_handle
{
    // Null while the read side is free. Once a read handle is opened, only another
    // SerialManager_Init on this memory clears it.
    serial_manager_read_handle_t *openedReadHandleHead;
    uint32_t openedWriteHandleCount;
    // The port keeps its own state in these bytes, so the caller supplies no second block of
    // memory for it.
    union
    {
        uint8_t lowLevelhandleBuffer[1];
        uint8_t uartHandleBuffer[SERIAL_PORT_UART_HANDLE_SIZE];
    };
    serial_port_type_t type;
};

// The memsets below clear the public sizes, not the record sizes. A record that outgrew its macro
// would be left partly uncleared and would reach past the caller's memory.
static_assert(sizeof(serial_manager_handle_t) <= SERIAL_MANAGER_HANDLE_SIZE);
static_assert(sizeof(serial_manager_write_handle_t) <= SERIAL_MANAGER_WRITE_HANDLE_SIZE);
static_assert(sizeof(serial_manager_read_handle_t) <= SERIAL_MANAGER_READ_HANDLE_SIZE);
// With 4-byte pointers the size is 8 + 2 * 4 = 16 bytes; builds with another pointer width skip
// this check.
static_assert((sizeof(void *) != 4U) || (SERIAL_MANAGER_HANDLE_SIZE == 16U));

static serial_manager_status_t SerialManager_StartWriting(serial_manager_handle_t *handle,
                                                          serial_manager_write_handle_t *writeHandle,
                                                          uint8_t *buffer, uint32_t length)
{
    serial_manager_status_t status = kStatus_SerialManager_Error;

    // A port type other than UART keeps the error status, and the buffer is not touched.
    if ((0 != writeHandle) && (kSerialPort_Uart == handle->type))
    {
        status = Serial_UartWrite(handle->uartHandleBuffer, buffer, length);
    }
    return status;
}

static serial_manager_status_t SerialManager_StartReading(serial_manager_handle_t *handle,
                                                          serial_manager_read_handle_t *readHandle,
                                                          uint8_t *buffer, uint32_t length)
{
    serial_manager_status_t status = kStatus_SerialManager_Error;

    if ((0 != readHandle) && (kSerialPort_Uart == handle->type))
    {
        status = Serial_UartRead(handle->uartHandleBuffer, buffer, length);
    }
    return status;
}

serial_manager_status_t SerialManager_Init(serial_handle_t serialHandle, serial_manager_config_t *config)
{
    assert(config);
    assert(serialHandle);

    serial_manager_handle_t *handle = (serial_manager_handle_t *)serialHandle;

    (void)memset(handle, 0, SERIAL_MANAGER_HANDLE_SIZE);
    // Must follow the memset, which would wipe it. It is stored before the type is checked, so
    // after an unsupported type later transfers on this handle fail as well.
    handle->type = config->type;

    if (kSerialPort_Uart == config->type)
    {
        return Serial_UartInit(handle->uartHandleBuffer, config->portConfig);
    }
    return kStatus_SerialManager_Error;
}

serial_manager_status_t SerialManager_OpenWriteHandle(serial_handle_t serialHandle, serial_write_handle_t writeHandle)
{
    assert(serialHandle);
    assert(writeHandle);

    serial_manager_handle_t *handle = (serial_manager_handle_t *)serialHandle;
    serial_manager_write_handle_t *serialWriteHandle = (serial_manager_write_handle_t *)writeHandle;

    (void)memset(writeHandle, 0, SERIAL_MANAGER_WRITE_HANDLE_SIZE);
    // There is no busy check as on the read side: several write handles can share one serial
    // handle.
    handle->openedWriteHandleCount++;
    serialWriteHandle->serialManagerHandle = handle;

    return kStatus_SerialManager_Success;
}

serial_manager_status_t SerialManager_OpenReadHandle(serial_handle_t serialHandle, serial_read_handle_t readHandle)
{
    assert(serialHandle);
    assert(readHandle);

    serial_manager_handle_t *handle = (serial_manager_handle_t *)serialHandle;
    serial_manager_read_handle_t *serialReadHandle = (serial_manager_read_handle_t *)readHandle;

    // Tested before the new handle is cleared, so a refused open leaves the caller's memory
    // unchanged. Opening the same read handle twice is refused too.
    if (0 != handle->openedReadHandleHead)
    {
        return kStatus_SerialManager_Busy;
    }

    (void)memset(readHandle, 0, SERIAL_MANAGER_READ_HANDLE_SIZE);
    handle->openedReadHandleHead = serialReadHandle;
    serialReadHandle->serialManagerHandle = handle;

    return kStatus_SerialManager_Success;
}

static serial_manager_status_t SerialManager_Write(serial_write_handle_t writeHandle, uint8_t *buffer,
                                                   uint32_t length)
{
    assert(writeHandle);
    assert(buffer);
    assert(length);

    serial_manager_write_handle_t *serialWriteHandle = (serial_manager_write_handle_t *)writeHandle;
    serial_manager_handle_t *handle = serialWriteHandle->serialManagerHandle;

    // A zeroed handle that was never opened has no serial handle behind it and is stopped here
    // when asserts are enabled.
    assert(handle);

    return SerialManager_StartWriting(handle, serialWriteHandle, buffer, length);
}

static serial_manager_status_t SerialManager_Read(serial_read_handle_t readHandle, uint8_t *buffer, uint32_t length)
{
    assert(readHandle);
    assert(buffer);
    assert(length);

    serial_manager_read_handle_t *serialReadHandle = (serial_manager_read_handle_t *)readHandle;
    serial_manager_handle_t *handle = serialReadHandle->serialManagerHandle;

    assert(handle);

    return SerialManager_StartReading(handle, serialReadHandle, buffer, length);
}

serial_manager_status_t SerialManager_WriteBlocking(serial_write_handle_t writeHandle, uint8_t *buffer,
                                                    uint32_t length)
{
    return SerialManager_Write(writeHandle, buffer, length);
}

serial_manager_status_t SerialManager_ReadBlocking(serial_read_handle_t readHandle, uint8_t *buffer, uint32_t length)
{
    return SerialManager_Read(readHandle, buffer, length);
}
