/*
 * Runs one console over the serial manager, for formatted and raw output and for blocking input.
 * Initialisation builds a serial handle with one write and one read handle in static storage, and
 * publishes g_serialHandle as its last step. Formatted text goes through StrFormatPrintf into a
 * stack buffer, which the sink empties each time it is full and the print call empties at the end.
 * Only printing checks the ready mark, so the send and read calls need a finished DbgConsole_Init
 * first.
 */
#include "vrl_debug_console.h"

#include <assert.h>
#include <stdarg.h>
#include <string.h>

#include "serial_port_uart.h"
#include "vrl_str.h"

/* The print buffer holds 127 characters; its last byte stays NUL. */
#define DEBUG_CONSOLE_PRINT_BUFFER_SIZE (128U)

typedef struct _debug_console_state_struct
{
    // The handles live in these byte buffers, which are cast to handle types, hence the pointer
    // alignment.
    alignas(void *) uint8_t serialHandleBuffer[SERIAL_MANAGER_HANDLE_SIZE];
    serial_handle_t serialHandle;
    alignas(void *) uint8_t serialWriteHandleBuffer[SERIAL_MANAGER_WRITE_HANDLE_SIZE];
    alignas(void *) uint8_t serialReadHandleBuffer[SERIAL_MANAGER_READ_HANDLE_SIZE];
} debug_console_state_struct_t;

static debug_console_state_struct_t s_debugConsoleState;

serial_handle_t g_serialHandle;

status_t DbgConsole_Init(uint8_t instance, uint32_t baudRate, serial_port_type_t device, uint32_t clkSrcFreq)
{
    serial_manager_status_t status;
    serial_port_uart_config_t uartConfig;
    serial_manager_config_t serialConfig;

    uartConfig.clockRate = clkSrcFreq;
    uartConfig.baudRate = baudRate;
    uartConfig.parityMode = kSerialManager_UartParityDisabled;
    uartConfig.stopBitCount = kSerialManager_UartOneStopBit;
    uartConfig.instance = instance;
    uartConfig.enableRx = 1U;
    uartConfig.enableTx = 1U;

    serialConfig.type = device;

    if (kSerialPort_Uart != (uint8_t)device)
    {
        return kStatus_SerialManager_Error;
    }

    // Points at a local, so this configuration is valid only until the function returns.
    serialConfig.portConfig = &uartConfig;

    /*
     * The state is about to be cleared, so the console is not ready until the
     * end: a check failing on the way stops without a report instead of
     * reporting through the cleared handles, which would fail a check again.
     */
    g_serialHandle = 0;
    (void)memset(&s_debugConsoleState, 0, sizeof(s_debugConsoleState));
    // Must follow the memset, which would otherwise wipe the handle; both open calls below use it.
    s_debugConsoleState.serialHandle = (serial_handle_t)&s_debugConsoleState.serialHandleBuffer[0];

    status = SerialManager_Init(s_debugConsoleState.serialHandle, &serialConfig);
    assert(kStatus_SerialManager_Success == status);

    status = SerialManager_OpenWriteHandle(s_debugConsoleState.serialHandle,
                                           (serial_write_handle_t)&s_debugConsoleState.serialWriteHandleBuffer[0]);
    assert(kStatus_SerialManager_Success == status);

    status = SerialManager_OpenReadHandle(s_debugConsoleState.serialHandle,
                                          (serial_read_handle_t)&s_debugConsoleState.serialReadHandleBuffer[0]);
    assert(kStatus_SerialManager_Success == status);

    (void)status;
    g_serialHandle = s_debugConsoleState.serialHandle;
    return kStatus_Success;
}

/* The console's sink: fills the print buffer and sends it whenever it holds 127 characters. */
static void DbgConsole_PrintCallback(char *buf, int32_t *indicator, char dbgVal, int len)
{
    // A negative `len` writes nothing: "%2d" with 12345 asks for 2 - 5 = -3 fill characters.
    for (int i = 0; i < len; i++)
    {
        // Tested before storing, so index 126 is the last one written and a full buffer waits for
        // the next character. A text of 200 characters sends 127 here and leaves 73 for
        // DbgConsole_Printf.
        if ((*indicator + 1) >= (int32_t)DEBUG_CONSOLE_PRINT_BUFFER_SIZE)
        {
            (void)DbgConsole_SendDataReliable((uint8_t *)buf, (size_t)*indicator);
            *indicator = 0;
        }
        buf[*indicator] = dbgVal;
        (*indicator)++;
    }
}

int DbgConsole_Printf(const char *formatString, ...)
{
    va_list ap;
    int logLength;
    int result = 0;
    char printBuf[DEBUG_CONSOLE_PRINT_BUFFER_SIZE];

    (void)memset(printBuf, 0, sizeof(printBuf));

    if (0 == g_serialHandle)
    {
        return result;
    }

    va_start(ap, formatString);
    // The sink resets the counter at each send, so this is the length still unsent, not that of
    // the whole text.
    logLength = StrFormatPrintf(formatString, ap, printBuf, DbgConsole_PrintCallback);
    va_end(ap);

    /* An empty text has nothing to send; the send operation would refuse a size of 0. */
    if (0 < logLength)
    {
        result = DbgConsole_SendDataReliable((uint8_t *)printBuf, (size_t)logLength);
    }
    return result;
}

int DbgConsole_SendDataReliable(uint8_t *ch, size_t size)
{
    assert(0 != ch);
    assert(0 != size);

    const serial_manager_status_t status = SerialManager_WriteBlocking(
        (serial_write_handle_t)&s_debugConsoleState.serialWriteHandleBuffer[0], ch, (uint32_t)size);
    // The status alone decides the result; no partial count is reported.
    return (kStatus_SerialManager_Success == status) ? (int)size : -1;
}

status_t DbgConsole_ReadOneCharacter(uint8_t *ch)
{
    const serial_manager_status_t status =
        SerialManager_ReadBlocking((serial_read_handle_t)&s_debugConsoleState.serialReadHandleBuffer[0], ch, 1);
    return (kStatus_SerialManager_Success == status) ? kStatus_Success : kStatus_Fail;
}

int DbgConsole_ReadCharacter(uint8_t *ch)
{
    assert(ch);

    return (kStatus_Success == DbgConsole_ReadOneCharacter(ch)) ? 1 : -1;
}

int DbgConsole_Getchar(void)
{
    // Starts at 0 so that a failed read has a defined result; a received NUL byte also gives 0,
    // and only DbgConsole_ReadCharacter tells the two apart.
    uint8_t ch = 0U;

    (void)DbgConsole_ReadCharacter(&ch);
    return (int)ch;
}
