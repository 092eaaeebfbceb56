/*
 * Serial manager: one serial handle per physical port, write handles and one
 * read handle opened on it, and blocking transfers routed to the port of the
 * handle's type. All memory is the caller's.
 */
#ifndef SERIAL_MANAGER_H_
#define SERIAL_MANAGER_H_

#include <stdint.h>

#include "vrl_common.h"

/*
 * Sizes of the caller's handle memory: 16, 4 and 4 bytes on the 32-bit
 * target; with wider pointers the records need more.
 */
#define SERIAL_MANAGER_HANDLE_SIZE (8U + (2U * sizeof(void *)))
#define SERIAL_MANAGER_WRITE_HANDLE_SIZE (sizeof(void *))
#define SERIAL_MANAGER_READ_HANDLE_SIZE (sizeof(void *))

typedef void *serial_handle_t;
typedef void *serial_write_handle_t;
typedef void *serial_read_handle_t;

typedef enum _serial_port_type : uint8_t
{
    kSerialPort_Uart = 1U,
    kSerialPort_UsbCdc,
    kSerialPort_Swo,
    kSerialPort_UsbCdcVirtual,
} serial_port_type_t;

typedef enum _serial_manager_status : int16_t
{
    kStatus_SerialManager_Success = kStatus_Success,
    kStatus_SerialManager_Error = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 1),
    kStatus_SerialManager_Busy = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 2),
    kStatus_SerialManager_Notify = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 3),
    kStatus_SerialManager_Canceled = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 4),
    kStatus_SerialManager_HandleConflict = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 5),
    kStatus_SerialManager_RingBufferOverflow = MAKE_STATUS(kStatusGroup_SERIALMANAGER, 6),
} serial_manager_status_t;

typedef struct _serial_manager_config
{
    uint8_t *ringBuffer;     /* never read: transfers are blocking only */
    uint32_t ringBufferSize; /* never read */
    serial_port_type_t type;
    void *portConfig; /* for kSerialPort_Uart a serial_port_uart_config_t */
} serial_manager_config_t;

serial_manager_status_t SerialManager_Init(serial_handle_t serialHandle, serial_manager_config_t *config);

serial_manager_status_t SerialManager_OpenWriteHandle(serial_handle_t serialHandle, serial_write_handle_t writeHandle);

/* At most one read handle per serial handle: a second one is kStatus_SerialManager_Busy. */
serial_manager_status_t SerialManager_OpenReadHandle(serial_handle_t serialHandle, serial_read_handle_t readHandle);

/* Returns once all `length` bytes have been handed to the port. */
serial_manager_status_t SerialManager_WriteBlocking(serial_write_handle_t writeHandle, uint8_t *buffer,
                                                    uint32_t length);

/* Returns once `length` bytes have arrived, or with the port's code on a receive error. */
serial_manager_status_t SerialManager_ReadBlocking(serial_read_handle_t readHandle, uint8_t *buffer, uint32_t length);

#endif /* SERIAL_MANAGER_H_ */
