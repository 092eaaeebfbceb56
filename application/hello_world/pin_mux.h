/*
 * Pin routing of the evaluation board: the serial console on PTA1 (receive)
 * and PTA2 (transmit).
 */
#ifndef PIN_MUX_H_
#define PIN_MUX_H_

/* Pin functions of a PORT pin control register's MUX field. */
typedef enum _port_mux
{
    kPORT_PinDisabledOrAnalog = 0U,
    kPORT_MuxAsGpio = 1U,
    kPORT_MuxAlt2 = 2U,
    kPORT_MuxAlt3 = 3U,
    kPORT_MuxAlt4 = 4U,
    kPORT_MuxAlt5 = 5U,
    kPORT_MuxAlt6 = 6U,
    kPORT_MuxAlt7 = 7U,
} port_mux_t;

/* Routes PTA1 and PTA2 to LPUART0, which uses its own pins for transmit and receive. */
void BOARD_InitPins(void);

#endif /* PIN_MUX_H_ */
