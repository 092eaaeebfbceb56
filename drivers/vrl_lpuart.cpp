/*
 * Configures the LPUART instances, moves bytes by polling and passes interrupts on to a registered
 * callback. LPUART_Init finds the baud dividers first and then reprograms the instance with
 * transmitter and receiver off. For interrupt use, LPUART_CreateHandle stores the handle and the
 * shared service routine; the start-up stub then jumps to the instance's DriverIRQHandler, which
 * calls that routine with the stored handle. The instance number ties base address, clock gate,
 * handle slot and interrupt line together. The blocking transfers poll STAT without a timeout.
 */
#include "vrl_lpuart.h"

#include <assert.h>

#include "vrl_clock.h"

#define LPUART_BAUD_SBR_MASK (0x00001FFFU)
#define LPUART_BAUD_SBNS_MASK (0x00002000U)
#define LPUART_BAUD_SBNS_SHIFT (13U)
#define LPUART_BAUD_BOTHEDGE_MASK (0x00020000U)
#define LPUART_BAUD_OSR_MASK (0x1F000000U)
#define LPUART_BAUD_OSR_SHIFT (24U)
#define LPUART_BAUD_M10_MASK (0x20000000U)

#define LPUART_STAT_MSBF_MASK (0x20000000U)
#define LPUART_STAT_TDRE_MASK (0x00800000U)
#define LPUART_STAT_RDRF_MASK (0x00200000U)
/* LBKDIF, RXEDGIF, IDLE, OR, NF, FE, PF, MA1F and MA2F: write 1 to clear. */
#define LPUART_STAT_CLEARABLE_FLAGS (0xC01FC000U)

#define LPUART_CTRL_PT_PE_MASK (0x00000003U)
#define LPUART_CTRL_ILT_MASK (0x00000004U)
#define LPUART_CTRL_ILT_SHIFT (2U)
#define LPUART_CTRL_M_MASK (0x00000010U)
#define LPUART_CTRL_IDLECFG_MASK (0x00000700U)
#define LPUART_CTRL_IDLECFG_SHIFT (8U)
#define LPUART_CTRL_RE_MASK (0x00040000U)
#define LPUART_CTRL_TE_MASK (0x00080000U)

/* Each interrupt enable with the flag it serves. */
static const struct
{
    // The enable is a CTRL bit and the flag a STAT bit; their positions need not match, which is
    // why they are paired in a table.
    uint32_t enable;
    uint32_t flag;
} s_lpuartInterrupts[] = {
    {kLPUART_TxDataRegEmptyInterruptEnable, kLPUART_TxDataRegEmptyFlag},
    {kLPUART_TransmissionCompleteInterruptEnable, kLPUART_TransmissionCompleteFlag},
    {kLPUART_RxDataRegFullInterruptEnable, kLPUART_RxDataRegFullFlag},
    {kLPUART_IdleLineInterruptEnable, kLPUART_IdleLineFlag},
    {kLPUART_RxOverrunInterruptEnable, kLPUART_RxOverrunFlag},
    {kLPUART_NoiseErrorInterruptEnable, kLPUART_NoiseErrorFlag},
    {kLPUART_FramingErrorInterruptEnable, kLPUART_FramingErrorFlag},
    {kLPUART_ParityErrorInterruptEnable, kLPUART_ParityErrorFlag},
};

// The index is the instance number. s_lpuartClock and s_lpuartHandle use the same order, and
// LPUART_CreateHandle adds the index to LPUART0_IRQn, so the order must also follow the interrupt
// numbers.
static LPUART_Type *const s_lpuartBases[] = {LPUART0, LPUART1};

static const clock_ip_name_t s_lpuartClock[] = {kCLOCK_Lpuart0, kCLOCK_Lpuart1};

// Holds the caller's pointers, not copies: a handle must stay alive as long as its instance can
// interrupt.
static lpuart_handle_t *s_lpuartHandle[2];

static lpuart_isr_t s_lpuartIsr;

// Subtracts the smaller value from the larger, since an unsigned difference would otherwise wrap.
static uint32_t LPUART_Distance(uint32_t a, uint32_t b)
{
    return (a > b) ? (a - b) : (b - a);
}

/*
 * The baud-rate search: for each oversampling ratio the divider that comes
 * closest, the best of them with ties going to the higher ratio. A divider
 * that BAUD SBR cannot hold is no candidate, so a rate is either met or
 * refused, never programmed through a truncated divider.
 */
static bool LPUART_FindBaudSetting(uint32_t baudRate_Bps, uint32_t srcClock_Hz, uint32_t *osr, uint32_t *sbr)
{
    uint32_t baudDiff = baudRate_Bps;
    bool found = false;

    for (uint32_t osrTemp = 4U; osrTemp <= 32U; osrTemp++)
    {
        /*
         * When baudRate_Bps * osrTemp does not fit in 32 bits it exceeds any
         * source clock and the quotient is 0; the product must not wrap to a
         * zero divisor.
         */
        uint32_t sbrTemp = 0U;
        if (baudRate_Bps <= (0xFFFFFFFFU / osrTemp))
        {
            // The cast drops the upper bits of a quotient above 65535. What is left is then either
            // too large for SBR or gives a rate about eight times too high or more, so such a
            // setting is refused all the same.
            sbrTemp = (uint16_t)(srcClock_Hz / (baudRate_Bps * osrTemp));
        }
        if (0U == sbrTemp)
        {
            sbrTemp = 1U;
        }

        /* Distances both ways: with the divider raised to 1 the rate lies below the one asked for. */
        const uint32_t calculatedBaud = srcClock_Hz / (osrTemp * sbrTemp);
        uint32_t tempDiff = LPUART_Distance(calculatedBaud, baudRate_Bps);
        const uint32_t nextBaud = srcClock_Hz / (osrTemp * (sbrTemp + 1U));
        const uint32_t nextDiff = LPUART_Distance(baudRate_Bps, nextBaud);
        // The division rounds down, so the next divider may be closer. At 8 MHz, 115200 baud and
        // ratio 24 the quotient is 2 (166666 baud), but 3 gives 111111 and is taken.
        if (nextDiff < tempDiff)
        {
            tempDiff = nextDiff;
            sbrTemp++;
        }

        // Tested after the step up, which can turn 8191 into 8192, one more than SBR holds.
        if (sbrTemp > LPUART_BAUD_SBR_MASK)
        {
            continue;
        }

        // At 48 MHz and 115200 baud, ratio 4 with divider 104 and ratio 32 with divider 13 both
        // give 115384. Equal distances replace the earlier result, so 32 and 13 are returned.
        if (tempDiff <= baudDiff)
        {
            baudDiff = tempDiff;
            *osr = osrTemp;
            *sbr = sbrTemp;
            found = true;
        }
    }

    // The tolerance is 3 percent in whole hundreds of baud: 115200 allows a distance of 3456.
    // Below 100 baud it is 0, so only a distance of 0 passes.
    return found && (baudDiff <= ((baudRate_Bps / 100U) * 3U));
}

// Gives 115200 baud, 8 data bits, no parity and one stop bit. Both directions are off, so the
// caller has to set enableTx or enableRx before LPUART_Init for anything to be transferred.
void LPUART_GetDefaultConfig(lpuart_config_t *config)
{
    assert(0 != config);

    *config = lpuart_config_t{};
    config->baudRate_Bps = 115200U;
    config->parityMode = kLPUART_ParityDisabled;
    config->dataBitsCount = kLPUART_EightDataBits;
    config->isMsb = false;
    config->stopBitCount = kLPUART_OneStopBit;
    config->rxIdleType = kLPUART_IdleTypeStartBit;
    config->rxIdleConfig = kLPUART_IdleCharacter1;
    config->enableTx = false;
    config->enableRx = false;
}

// The base must be one of the table's entries; the assertion stops any other, because callers use
// the result as an array index.
uint32_t LPUART_GetInstance(LPUART_Type *base)
{
    uint32_t instance;

    for (instance = 0U; instance < (sizeof(s_lpuartBases) / sizeof((s_lpuartBases)[0])); instance++)
    {
        if (s_lpuartBases[instance] == base)
        {
            break;
        }
    }

    assert(instance < (sizeof(s_lpuartBases) / sizeof((s_lpuartBases)[0])));

    return instance;
}

// The rate is settled before the clock gate or a register is touched, so a refused rate leaves the
// instance as it was. srcClock_Hz must be the frequency of the clock actually selected for this
// instance, since it is not checked against the SIM setting.
status_t LPUART_Init(LPUART_Type *base, const lpuart_config_t *config, uint32_t srcClock_Hz)
{
    assert(0 != config);
    assert(0U < config->baudRate_Bps);

    uint32_t osr = 0U;
    uint32_t sbr = 0U;
    if (!LPUART_FindBaudSetting(config->baudRate_Bps, srcClock_Hz, &osr, &sbr))
    {
        return kStatus_LPUART_BaudrateNotSupport;
    }

    const uint32_t instance = LPUART_GetInstance(base);
    // The gate has to be open before the first access to the instance's registers below.
    CLOCK_EnableClock(s_lpuartClock[instance]);

    /* Transmitter and receiver stay off while the instance is reprogrammed. */
    base->CTRL &= ~(LPUART_CTRL_TE_MASK | LPUART_CTRL_RE_MASK);

    uint32_t temp = base->BAUD;
    /* Ratios 4 to 7 need sampling on both edges of the baud clock. */
    if ((osr > 3U) && (osr < 8U))
    {
        temp |= LPUART_BAUD_BOTHEDGE_MASK;
    }
    temp &= ~LPUART_BAUD_OSR_MASK;
    // OSR holds the ratio minus one: ratio 32 is stored as 31, the largest value of the 5-bit
    // field.
    temp |= ((osr - 1U) << LPUART_BAUD_OSR_SHIFT) & LPUART_BAUD_OSR_MASK;
    temp &= ~LPUART_BAUD_SBR_MASK;
    temp |= sbr & LPUART_BAUD_SBR_MASK;
    base->BAUD = temp;

    // Leaves 10-bit characters off, so the M bit set below decides between 8 and 9 bits.
    base->BAUD &= ~LPUART_BAUD_M10_MASK;

    temp = base->CTRL & ~(LPUART_CTRL_PT_PE_MASK | LPUART_CTRL_M_MASK | LPUART_CTRL_ILT_MASK |
                          LPUART_CTRL_IDLECFG_MASK);
    // The parity mode goes in unshifted, so its enumerators must be the PE and PT bit values
    // themselves.
    temp |= (uint8_t)config->parityMode |
            (((uint32_t)config->rxIdleConfig << LPUART_CTRL_IDLECFG_SHIFT) & LPUART_CTRL_IDLECFG_MASK) |
            (((uint32_t)config->rxIdleType << LPUART_CTRL_ILT_SHIFT) & LPUART_CTRL_ILT_MASK);
    /* With parity a character carries 8 data bits and the parity bit. */
    if (kLPUART_ParityDisabled != config->parityMode)
    {
        temp |= LPUART_CTRL_M_MASK;
    }
    base->CTRL = temp;

    temp = base->BAUD & ~LPUART_BAUD_SBNS_MASK;
    temp |= ((uint32_t)config->stopBitCount << LPUART_BAUD_SBNS_SHIFT) & LPUART_BAUD_SBNS_MASK;
    base->BAUD = temp;

    // Writing ones clears flags left over from earlier traffic, so the new configuration does not
    // start with an old error.
    temp = base->STAT | LPUART_STAT_CLEARABLE_FLAGS;
    if (config->isMsb)
    {
        temp |= LPUART_STAT_MSBF_MASK;
    }
    else
    {
        temp &= ~LPUART_STAT_MSBF_MASK;
    }
    base->STAT = temp;

    // Transmitter and receiver are switched on last, when baud rate, frame format and bit order
    // are in place.
    temp = base->CTRL;
    if (config->enableTx)
    {
        temp |= LPUART_CTRL_TE_MASK;
    }
    if (config->enableRx)
    {
        temp |= LPUART_CTRL_RE_MASK;
    }
    base->CTRL = temp;

    return kStatus_Success;
}

uint32_t LPUART_GetStatusFlags(LPUART_Type *base)
{
    return base->STAT;
}

// Flags left out of mask are written as 0 and so stay pending.
status_t LPUART_ClearStatusFlags(LPUART_Type *base, uint32_t mask)
{
    uint32_t temp = base->STAT;
    /* A 1 only to the clearable flags named; MSBF and the read-only flags go back as read. */
    temp = (temp & ~LPUART_STAT_CLEARABLE_FLAGS) | (mask & LPUART_STAT_CLEARABLE_FLAGS);
    base->STAT = temp;

    // The register is read again because mask may name flags that a write cannot clear, such as
    // TDRE or RDRF. One that is still set, or set again meanwhile, turns the result into an error.
    if (0U != (LPUART_GetStatusFlags(base) & mask))
    {
        return kStatus_LPUART_FlagCannotClearManually;
    }
    return kStatus_Success;
}

// Returns when the last byte is in the data register, not when it has left the line. A caller
// about to stop the transmitter or its clock has to wait for transmission complete first.
void LPUART_WriteBlocking(LPUART_Type *base, const uint8_t *data, size_t length)
{
    assert(0 != data);

    for (size_t i = 0U; i < length; i++)
    {
        while (0U == (base->STAT & LPUART_STAT_TDRE_MASK))
        {
        }
        base->DATA = data[i];
    }
}

// Returns the given error once its flag is cleared, or the cannot-clear status if the flag stays
// set.
static status_t LPUART_ClearReceiveError(LPUART_Type *base, uint32_t flag, status_t error)
{
    return (kStatus_Success == LPUART_ClearStatusFlags(base, flag)) ? error : (status_t)kStatus_LPUART_FlagCannotClearManually;
}

// Errors are looked at only while no byte is waiting, so a received byte is stored first. On an
// error the bytes read so far are already in data, but their number is not reported.
status_t LPUART_ReadBlocking(LPUART_Type *base, uint8_t *data, size_t length)
{
    assert(0 != data);

    for (size_t i = 0U; i < length; i++)
    {
        while (0U == (base->STAT & LPUART_STAT_RDRF_MASK))
        {
            // One snapshot serves the four tests, in the order overrun, noise, framing, parity.
            // Only the first error found is cleared and returned; another one stays set for the
            // next call.
            const uint32_t statusFlag = LPUART_GetStatusFlags(base);
            if (0U != (statusFlag & kLPUART_RxOverrunFlag))
            {
                return LPUART_ClearReceiveError(base, kLPUART_RxOverrunFlag, kStatus_LPUART_RxHardwareOverrun);
            }
            if (0U != (statusFlag & kLPUART_NoiseErrorFlag))
            {
                return LPUART_ClearReceiveError(base, kLPUART_NoiseErrorFlag, kStatus_LPUART_NoiseError);
            }
            if (0U != (statusFlag & kLPUART_FramingErrorFlag))
            {
                return LPUART_ClearReceiveError(base, kLPUART_FramingErrorFlag, kStatus_LPUART_FramingError);
            }
            if (0U != (statusFlag & kLPUART_ParityErrorFlag))
            {
                return LPUART_ClearReceiveError(base, kLPUART_ParityErrorFlag, kStatus_LPUART_ParityError);
            }
        }
        // Reading DATA also clears RDRF, which makes the loop wait for the next byte. The cast
        // keeps the low 8 bits.
        data[i] = (uint8_t)base->DATA;
    }
    return kStatus_Success;
}

/* Every interrupt enable of CTRL. */
static uint32_t LPUART_InterruptEnables(void)
{
    uint32_t enables = 0U;
    for (size_t i = 0U; i < (sizeof(s_lpuartInterrupts) / sizeof(s_lpuartInterrupts[0])); i++)
    {
        enables |= s_lpuartInterrupts[i].enable;
    }
    return enables;
}

uint32_t LPUART_GetEnabledInterrupts(LPUART_Type *base)
{
    return base->CTRL & LPUART_InterruptEnables();
}

void LPUART_EnableInterrupts(LPUART_Type *base, uint32_t mask)
{
    // Bits of mask that are not interrupt enables are dropped, so the call cannot switch the
    // transmitter or receiver on by accident.
    base->CTRL |= mask & LPUART_InterruptEnables();
}

void LPUART_DisableInterrupts(LPUART_Type *base, uint32_t mask)
{
    // The same filter keeps the other CTRL settings, such as the frame format, out of reach of
    // mask.
    base->CTRL &= ~(mask & LPUART_InterruptEnables());
}

/* The flags whose interrupt is enabled and set go to the handle's routine. */
static void LPUART_HandleIRQ(LPUART_Type *base, lpuart_handle_t *handle)
{
    // Flags such as TDRE can be set without being of interest to anyone, so STAT is filtered by
    // what is enabled in CTRL.
    const uint32_t enables = base->CTRL;
    uint32_t flags = 0U;
    for (size_t i = 0U; i < (sizeof(s_lpuartInterrupts) / sizeof(s_lpuartInterrupts[0])); i++)
    {
        if (0U != (enables & s_lpuartInterrupts[i].enable))
        {
            flags |= s_lpuartInterrupts[i].flag;
        }
    }
    // Nothing is cleared here. The callback has to remove the cause or disable the interrupt, or
    // the handler is entered again as soon as it returns.
    handle->callback(base, handle, flags & base->STAT, handle->userData);
}

// Registers the callback and opens the interrupt line in the NVIC. The interrupt enables in CTRL
// are left to the caller, through LPUART_EnableInterrupts.
void LPUART_CreateHandle(LPUART_Type *base, lpuart_handle_t *handle, lpuart_interrupt_callback_t callback,
                         void *userData)
{
    assert(0 != handle);
    assert(0 != callback);

    const uint32_t instance = LPUART_GetInstance(base);
    handle->callback = callback;
    handle->userData = userData;
    s_lpuartHandle[instance] = handle;
    s_lpuartIsr = LPUART_HandleIRQ;
    // Comes last, since an interrupt may be taken at once and needs the handle and routine stored
    // above. Adding the instance works because the two LPUART lines are adjacent in the vector
    // table.
    __NVIC_EnableIRQ((IRQn_Type)((uint32_t)LPUART0_IRQn + instance));
}

/* No routine stored means no interrupt-driven user: there is nothing to serve. */
extern "C" void LPUART0_DriverIRQHandler(void)
{
    if (0 != s_lpuartIsr)
    {
        s_lpuartIsr(LPUART0, s_lpuartHandle[0]);
    }
}

// Like the handler for LPUART0, this replaces the weak alias of DefaultISR in the start-up code;
// it serves handle slot 1.
extern "C" void LPUART1_DriverIRQHandler(void)
{
    if (0 != s_lpuartIsr)
    {
        s_lpuartIsr(LPUART1, s_lpuartHandle[1]);
    }
}
