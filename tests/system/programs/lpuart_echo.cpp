/*
 * An interrupt-driven echo on the board's console, a test program on the
 * firmware's own start-up, board files and drivers: the banner goes out
 * polled, then the core sleeps and only the LPUART's interrupts, through the
 * vector table, the driver's IRQ handler and its handle, move bytes.
 *
 * Each byte received is echoed; a line that goes idle ends with CR LF and,
 * once the last of it has left the transmitter, a new prompt "> "; a byte
 * received with an error is answered with its name instead ("<framing>",
 * "<noise>", "<overrun>", "<parity>").
 */
#include "TDR71X.h"
#include "board.h"
#include "clock_config.h"
#include "pin_mux.h"
#include "vrl_debug_console.h"
#include "vrl_lpuart.h"

namespace
{

constexpr uint32_t kErrorFlags =
    kLPUART_RxOverrunFlag | kLPUART_NoiseErrorFlag | kLPUART_FramingErrorFlag | kLPUART_ParityErrorFlag;

/* What the interrupts have queued for the transmitter. */
struct Echo
{
    uint8_t queue[64];
    uint32_t head;
    uint32_t tail;
    bool lineOpen;  /* bytes echoed since the line last went idle */
    bool lineEnded; /* CR LF queued: a prompt follows once it has left */
};

Echo s_echo;
lpuart_handle_t s_handle;

void queue(LPUART_Type *base, const char *text)
{
    for (; *text != '\0'; ++text)
    {
        if ((s_echo.head - s_echo.tail) < sizeof s_echo.queue)
        {
            s_echo.queue[s_echo.head % sizeof s_echo.queue] = (uint8_t)*text;
            ++s_echo.head;
        }
    }
    LPUART_EnableInterrupts(base, kLPUART_TxDataRegEmptyInterruptEnable);
}

const char *errorName(uint32_t flags)
{
    if (0U != (flags & kLPUART_RxOverrunFlag))
    {
        return "<overrun>";
    }
    if (0U != (flags & kLPUART_FramingErrorFlag))
    {
        return "<framing>";
    }
    if (0U != (flags & kLPUART_NoiseErrorFlag))
    {
        return "<noise>";
    }
    return "<parity>";
}

void onInterrupt(LPUART_Type *base, lpuart_handle_t *handle, uint32_t flags, void *userData)
{
    (void)handle;
    (void)userData;
    if (0U != (flags & kErrorFlags))
    {
        (void)base->DATA;
        (void)LPUART_ClearStatusFlags(base, flags & kErrorFlags);
        queue(base, errorName(flags));
        s_echo.lineOpen = true;
    }
    else if (0U != (flags & kLPUART_RxDataRegFullFlag))
    {
        const char text[2] = {(char)base->DATA, '\0'};
        queue(base, text);
        s_echo.lineOpen = true;
    }
    if (0U != (flags & kLPUART_IdleLineFlag))
    {
        (void)LPUART_ClearStatusFlags(base, kLPUART_IdleLineFlag);
        if (s_echo.lineOpen)
        {
            s_echo.lineOpen = false;
            s_echo.lineEnded = true;
            queue(base, "\r\n");
        }
    }
    if (0U != (flags & kLPUART_TxDataRegEmptyFlag))
    {
        if (s_echo.head != s_echo.tail)
        {
            base->DATA = s_echo.queue[s_echo.tail % sizeof s_echo.queue];
            ++s_echo.tail;
        }
        else
        {
            LPUART_DisableInterrupts(base, kLPUART_TxDataRegEmptyInterruptEnable);
            if (s_echo.lineEnded)
            {
                LPUART_EnableInterrupts(base, kLPUART_TransmissionCompleteInterruptEnable);
            }
        }
    }
    if (0U != (flags & kLPUART_TransmissionCompleteFlag))
    {
        LPUART_DisableInterrupts(base, kLPUART_TransmissionCompleteInterruptEnable);
        s_echo.lineEnded = false;
        queue(base, "> ");
    }
}

} // namespace

int main(void)
{
    BOARD_InitPins();
    BOARD_BootClockRUN();
    BOARD_InitDebugConsole();
    (void)DbgConsole_Printf("lpuart echo\r\n> ");

    LPUART_CreateHandle(BOARD_DEBUG_UART_BASEADDR, &s_handle, onInterrupt, 0);
    LPUART_EnableInterrupts(BOARD_DEBUG_UART_BASEADDR, kLPUART_RxDataRegFullInterruptEnable |
                                                           kLPUART_IdleLineInterruptEnable |
                                                           kLPUART_RxOverrunInterruptEnable |
                                                           kLPUART_NoiseErrorInterruptEnable |
                                                           kLPUART_FramingErrorInterruptEnable |
                                                           kLPUART_ParityErrorInterruptEnable);
    for (;;)
    {
        __WFI();
    }
}
