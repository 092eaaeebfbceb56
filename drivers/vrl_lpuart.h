/*
 * LPUART driver: configuration from a record and the instance's source clock
 * (oversampling ratio and divider chosen for the closest baud rate, refused
 * beyond 3 %), polled blocking transfers with receive errors reported as
 * status codes, and the instances' interrupts: their enables, and a handle
 * that routes an instance's interrupt to a routine of its user.
 */
#ifndef VRL_LPUART_H_
#define VRL_LPUART_H_

#include <stddef.h>
#include <stdint.h>

#include "TDR71X.h"
#include "vrl_common.h"

enum _lpuart_status
{
    kStatus_LPUART_TxBusy = MAKE_STATUS(kStatusGroup_LPUART, 0),
    kStatus_LPUART_RxBusy = MAKE_STATUS(kStatusGroup_LPUART, 1),
    kStatus_LPUART_TxIdle = MAKE_STATUS(kStatusGroup_LPUART, 2),
    kStatus_LPUART_RxIdle = MAKE_STATUS(kStatusGroup_LPUART, 3),
    kStatus_LPUART_TxWatermarkTooLarge = MAKE_STATUS(kStatusGroup_LPUART, 4),
    kStatus_LPUART_RxWatermarkTooLarge = MAKE_STATUS(kStatusGroup_LPUART, 5),
    kStatus_LPUART_FlagCannotClearManually = MAKE_STATUS(kStatusGroup_LPUART, 6),
    kStatus_LPUART_Error = MAKE_STATUS(kStatusGroup_LPUART, 7),
    kStatus_LPUART_RxRingBufferOverrun = MAKE_STATUS(kStatusGroup_LPUART, 8),
    kStatus_LPUART_RxHardwareOverrun = MAKE_STATUS(kStatusGroup_LPUART, 9),
    kStatus_LPUART_NoiseError = MAKE_STATUS(kStatusGroup_LPUART, 10),
    kStatus_LPUART_FramingError = MAKE_STATUS(kStatusGroup_LPUART, 11),
    kStatus_LPUART_ParityError = MAKE_STATUS(kStatusGroup_LPUART, 12),
    kStatus_LPUART_BaudrateNotSupport = MAKE_STATUS(kStatusGroup_LPUART, 13),
    kStatus_LPUART_IdleLineDetected = MAKE_STATUS(kStatusGroup_LPUART, 14),
};

/* Written unchanged into CTRL PE (bit 1) and PT (bit 0). */
typedef enum _lpuart_parity_mode : uint8_t
{
    kLPUART_ParityDisabled = 0x0U,
    kLPUART_ParityEven = 0x2U,
    kLPUART_ParityOdd = 0x3U,
} lpuart_parity_mode_t;

typedef enum _lpuart_data_bits : uint8_t
{
    kLPUART_EightDataBits = 0x0U,
} lpuart_data_bits_t;

typedef enum _lpuart_stop_bit_count : uint8_t
{
    kLPUART_OneStopBit = 0U,
    kLPUART_TwoStopBit = 1U,
} lpuart_stop_bit_count_t;

typedef enum _lpuart_idle_type_select : uint8_t
{
    kLPUART_IdleTypeStartBit = 0U,
    kLPUART_IdleTypeStopBit = 1U,
} lpuart_idle_type_select_t;

typedef enum _lpuart_idle_config : uint8_t
{
    kLPUART_IdleCharacter1 = 0U,
    kLPUART_IdleCharacter2 = 1U,
    kLPUART_IdleCharacter4 = 2U,
    kLPUART_IdleCharacter8 = 3U,
    kLPUART_IdleCharacter16 = 4U,
    kLPUART_IdleCharacter32 = 5U,
    kLPUART_IdleCharacter64 = 6U,
    kLPUART_IdleCharacter128 = 7U,
} lpuart_idle_config_t;

/* The flag word is the STAT register itself: each flag is its STAT bit. */
enum _lpuart_flags
{
    kLPUART_TxDataRegEmptyFlag = 0x00800000U,
    kLPUART_TransmissionCompleteFlag = 0x00400000U,
    kLPUART_RxDataRegFullFlag = 0x00200000U,
    kLPUART_IdleLineFlag = 0x00100000U,
    kLPUART_RxOverrunFlag = 0x00080000U,
    kLPUART_NoiseErrorFlag = 0x00040000U,
    kLPUART_FramingErrorFlag = 0x00020000U,
    kLPUART_ParityErrorFlag = 0x00010000U,
    kLPUART_LinBreakFlag = 0x80000000U,
    kLPUART_RxActiveEdgeFlag = 0x40000000U,
    kLPUART_RxActiveFlag = 0x01000000U,
    kLPUART_DataMatch1Flag = 0x00008000U,
    kLPUART_DataMatch2Flag = 0x00004000U,
};

/* The interrupt enables are CTRL's own bits. */
enum _lpuart_interrupt_enable
{
    kLPUART_TxDataRegEmptyInterruptEnable = 0x00800000U,
    kLPUART_TransmissionCompleteInterruptEnable = 0x00400000U,
    kLPUART_RxDataRegFullInterruptEnable = 0x00200000U,
    kLPUART_IdleLineInterruptEnable = 0x00100000U,
    kLPUART_RxOverrunInterruptEnable = 0x08000000U,
    kLPUART_NoiseErrorInterruptEnable = 0x04000000U,
    kLPUART_FramingErrorInterruptEnable = 0x02000000U,
    kLPUART_ParityErrorInterruptEnable = 0x01000000U,
};

typedef struct _lpuart_config
{
    uint32_t baudRate_Bps;
    lpuart_parity_mode_t parityMode;
    lpuart_data_bits_t dataBitsCount;
    bool isMsb;
    lpuart_stop_bit_count_t stopBitCount;
    lpuart_idle_type_select_t rxIdleType;
    lpuart_idle_config_t rxIdleConfig;
    bool enableTx;
    bool enableRx;
} lpuart_config_t;

typedef struct _lpuart_handle lpuart_handle_t;

/* Called from the instance's interrupt with the flags whose interrupt is enabled and set. */
typedef void (*lpuart_interrupt_callback_t)(LPUART_Type *base, lpuart_handle_t *handle, uint32_t flags,
                                            void *userData);

/* The record of an interrupt-driven user of an instance: its routine and that routine's data. */
struct _lpuart_handle
{
    lpuart_interrupt_callback_t callback;
    void *userData;
};

typedef void (*lpuart_isr_t)(LPUART_Type *base, lpuart_handle_t *handle);

void LPUART_GetDefaultConfig(lpuart_config_t *config);

/*
 * Opens the instance's clock gate and programs it from `config`, clocked at
 * `srcClock_Hz`. A rate no setting reaches within 3 % is refused with
 * kStatus_LPUART_BaudrateNotSupport before any register is touched.
 */
status_t LPUART_Init(LPUART_Type *base, const lpuart_config_t *config, uint32_t srcClock_Hz);

uint32_t LPUART_GetInstance(LPUART_Type *base);

uint32_t LPUART_GetStatusFlags(LPUART_Type *base);

/* Clears the clearable flags named in `mask`; fails if a named flag stays set. */
status_t LPUART_ClearStatusFlags(LPUART_Type *base, uint32_t mask);

/* Returns once the last byte is in DATA; it may still be on the line. */
void LPUART_WriteBlocking(LPUART_Type *base, const uint8_t *data, size_t length);

/* Waits for `length` bytes; the first receive error seen while no byte waits ends it. */
status_t LPUART_ReadBlocking(LPUART_Type *base, uint8_t *data, size_t length);

/* Sets the interrupt enables in `mask` (an OR of _lpuart_interrupt_enable); the others stay. */
void LPUART_EnableInterrupts(LPUART_Type *base, uint32_t mask);

/* Clears the interrupt enables in `mask`; the others stay. */
void LPUART_DisableInterrupts(LPUART_Type *base, uint32_t mask);

/* The interrupt enables that are set, an OR of _lpuart_interrupt_enable. */
uint32_t LPUART_GetEnabledInterrupts(LPUART_Type *base);

/*
 * Routes the instance's interrupt to `callback` (with `handle` and
 * `userData`) and enables its NVIC line; the interrupt enables stay as they
 * are. `handle` must outlive its use.
 */
void LPUART_CreateHandle(LPUART_Type *base, lpuart_handle_t *handle, lpuart_interrupt_callback_t callback,
                         void *userData);

extern "C" {
void LPUART0_DriverIRQHandler(void);
void LPUART1_DriverIRQHandler(void);
}

#endif /* VRL_LPUART_H_ */
