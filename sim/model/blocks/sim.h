// SIM: system options, clock gates, clock dividers and the COP watchdog's
// control and service (cop.h).
//
// COPC takes one write after each reset; later writes are ignored, so a
// watchdog switched off stays off until the next reset.
#pragma once

#include <string_view>

#include "../register_block.h"
#include "../signal.h"
#include "cop.h"

namespace tdr71x::model {

// Register map of the SIM plus the COP that two of its registers control. Fields that steer the
// model are plain; fields for something the model lacks carry storedOnly with the reason, so their
// bits are kept without driving anything. Device reads gates and routes through the accessors and
// hears of writes through the two signals.
class Sim : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40047000U;
    // The enumerators index kRegisters and come back as RegisterRef::index in onWrite, so they
    // must keep the order of the table.
    enum Reg : std::uint16_t { SOPT1, SOPT2, SOPT5, SCGC4, SCGC5, SCGC6, SCGC7, CLKDIV1, COPC, SRVCOP };

    // These texts are the reasons given with a stored-only change. Device::reportStoredOnly groups
    // the changed fields by reason, so fields that share a constant come out as one report.
    static constexpr std::string_view kNoClockOutput = "the model has no clock output pin";
    static constexpr std::string_view kNoDriveModel = "the serial line is levels in time, not an electrical drive";
    static constexpr std::string_view kNoLpuart1Pins = "nothing is on LPUART1's pins";
    static constexpr std::string_view kNoDebugHalt =
        "virtual time stands still while a debugger halts the core, and the watchdog with it";
    // A clock gate of a block the model does not have.
    static constexpr std::string_view kNoI2c = "the model has no I2C";
    static constexpr std::string_view kNoUart2 = "the model has no UART2";
    static constexpr std::string_view kNoUsb = "the model has no USB";
    static constexpr std::string_view kNoComparator = "the model has no comparator";
    static constexpr std::string_view kNoVref = "the model has no voltage reference";
    static constexpr std::string_view kNoSpi = "the model has no SPI";
    static constexpr std::string_view kNoLptmr = "the model has no low-power timer";
    static constexpr std::string_view kNoFlexio = "the model has no FlexIO";
    static constexpr std::string_view kNoFlashController = "the model has no flash controller";
    static constexpr std::string_view kNoDma = "the model has no DMA";
    static constexpr std::string_view kNoI2s = "the model has no I2S";
    static constexpr std::string_view kNoPit = "the model has no periodic interrupt timer";
    static constexpr std::string_view kNoTpm = "the model has no TPM timers";
    static constexpr std::string_view kNoAdc = "the model has no ADC";
    static constexpr std::string_view kNoDac = "the model has no DAC";

    // Two bits from bit 18, mask 0xC0000. They select the clock reported as er32k, which is why a
    // SOPT1 write emits clockChanged.
    static constexpr Field SOPT1_OSC32KSEL{"OSC32KSEL", 18, 2};
    static constexpr Field kSopt1Fields[] = {SOPT1_OSC32KSEL};

    // The arguments of a Field are name, lowest bit, width, access and reset value, and a width
    // left out means one bit. This is bit 4 alone, while CLKOUTSEL next to it covers bits 5 to 7.
    static constexpr Field SOPT2_RTCCLKOUTSEL = Field{"RTCCLKOUTSEL", 4}.storedOnly(kNoClockOutput);
    static constexpr Field SOPT2_CLKOUTSEL = Field{"CLKOUTSEL", 5, 3}.storedOnly(kNoClockOutput);
    static constexpr Field SOPT2_USBSRC = Field{"USBSRC", 18}.storedOnly(kNoUsb);
    static constexpr Field SOPT2_TPMSRC = Field{"TPMSRC", 24, 2}.storedOnly(kNoTpm);
    // Not stored-only, because it picks the source clock that Device hands to LPUART0; a write has
    // to lead to a new derivation of the clocks.
    static constexpr Field SOPT2_LPUART0SRC{"LPUART0SRC", 26, 2};
    static constexpr Field SOPT2_LPUART1SRC{"LPUART1SRC", 28, 2};
    static constexpr Field kSopt2Fields[] = {SOPT2_RTCCLKOUTSEL, SOPT2_CLKOUTSEL,  SOPT2_USBSRC,
                                            SOPT2_TPMSRC,       SOPT2_LPUART0SRC, SOPT2_LPUART1SRC};

    // Where the LPUARTs' lines go: TXSRC 0 the pin itself (1 and 2 modulate it
    // with a TPM channel, which the model does not have: nothing reaches the
    // pin), RXSRC 0 the pin (1: the comparator's output, absent).
    static constexpr Field SOPT5_LPUART0TXSRC{"LPUART0TXSRC", 0, 2};
    // A SOPT5 word of 0x4 sets just this bit: lpuartRxRoute(0) then gives Comparator, and
    // Device::pinCarries denies LPUART0 its receive pin.
    static constexpr Field SOPT5_LPUART0RXSRC{"LPUART0RXSRC", 2};
    // Stored-only although lpuartTxRoute(1) decodes it, since Device::pinCarries asks for the
    // routes of LPUART0 alone.
    static constexpr Field SOPT5_LPUART1TXSRC = Field{"LPUART1TXSRC", 4, 2}.storedOnly(kNoLpuart1Pins);
    static constexpr Field SOPT5_LPUART1RXSRC = Field{"LPUART1RXSRC", 6}.storedOnly(kNoLpuart1Pins);
    static constexpr Field SOPT5_LPUART0ODE = Field{"LPUART0ODE", 16}.storedOnly(kNoDriveModel);
    static constexpr Field SOPT5_LPUART1ODE = Field{"LPUART1ODE", 17}.storedOnly(kNoDriveModel);
    static constexpr Field SOPT5_UART2ODE = Field{"UART2ODE", 18}.storedOnly(kNoUart2);
    static constexpr Field kSopt5Fields[] = {SOPT5_LPUART0TXSRC, SOPT5_LPUART0RXSRC, SOPT5_LPUART1TXSRC,
                                             SOPT5_LPUART1RXSRC, SOPT5_LPUART0ODE,   SOPT5_LPUART1ODE,
                                             SOPT5_UART2ODE};

    // Clock gates: a closed gate makes its block's registers a bus fault.
    static constexpr Field SCGC4_I2C0 = Field{"I2C0", 6}.storedOnly(kNoI2c);
    static constexpr Field SCGC4_I2C1 = Field{"I2C1", 7}.storedOnly(kNoI2c);
    static constexpr Field SCGC4_UART2 = Field{"UART2", 12}.storedOnly(kNoUart2);
    static constexpr Field SCGC4_USBFS = Field{"USBFS", 18}.storedOnly(kNoUsb);
    static constexpr Field SCGC4_CMP0 = Field{"CMP0", 19}.storedOnly(kNoComparator);
    static constexpr Field SCGC4_VREF = Field{"VREF", 20}.storedOnly(kNoVref);
    static constexpr Field SCGC4_SPI0 = Field{"SPI0", 22}.storedOnly(kNoSpi);
    static constexpr Field SCGC4_SPI1 = Field{"SPI1", 23}.storedOnly(kNoSpi);
    // The reserved ranges hold ones: 0x3 at bit 4 is 0x30 and 0xF at bit 28 is 0xF0000000, so
    // SCGC4 is 0xF0000030 with all its gates closed.
    static constexpr Field kScgc4Fields[] = {Field::reserved(4, 2, 0x3), SCGC4_I2C0, SCGC4_I2C1, SCGC4_UART2,
                                             SCGC4_USBFS, SCGC4_CMP0, SCGC4_VREF, SCGC4_SPI0, SCGC4_SPI1,
                                             Field::reserved(28, 4, 0xF)};

    static constexpr Field SCGC5_LPTMR = Field{"LPTMR", 0}.storedOnly(kNoLptmr);
    // The gates without storedOnly are bound to their blocks in Device::wire, PORTA to PORTE in
    // this order to ports 0 to 4. A new gate needs its binding there as well, or its bit has no
    // effect on accesses.
    static constexpr Field SCGC5_PORTA{"PORTA", 9};
    static constexpr Field SCGC5_PORTB{"PORTB", 10};
    static constexpr Field SCGC5_PORTC{"PORTC", 11};
    static constexpr Field SCGC5_PORTD{"PORTD", 12};
    static constexpr Field SCGC5_PORTE{"PORTE", 13};
    static constexpr Field SCGC5_SLCD{"SLCD", 19};
    static constexpr Field SCGC5_LPUART0{"LPUART0", 20};
    static constexpr Field SCGC5_LPUART1{"LPUART1", 21};
    static constexpr Field SCGC5_FLEXIO = Field{"FLEXIO", 31}.storedOnly(kNoFlexio);
    // Bits 1, 7 and 8 are reserved ones: 0x2 plus 0x3 << 7 = 0x180 makes 0x182 with all gates
    // closed.
    static constexpr Field kScgc5Fields[] = {SCGC5_LPTMR,   Field::reserved(1, 1, 0x1), Field::reserved(7, 2, 0x3),
                                             SCGC5_PORTA,   SCGC5_PORTB, SCGC5_PORTC,  SCGC5_PORTD,
                                             SCGC5_PORTE,   SCGC5_SLCD,  SCGC5_LPUART0, SCGC5_LPUART1,
                                             SCGC5_FLEXIO};

    // The last argument is the reset value, so this gate is open out of reset and SCGC6 starts as
    // 0x1.
    static constexpr Field SCGC6_FTF = Field{"FTF", 0, 1, access::RW, 1}.storedOnly(kNoFlashController);
    static constexpr Field SCGC6_DMAMUX = Field{"DMAMUX", 1}.storedOnly(kNoDma);
    static constexpr Field SCGC6_I2S = Field{"I2S", 15}.storedOnly(kNoI2s);
    static constexpr Field SCGC6_PIT = Field{"PIT", 23}.storedOnly(kNoPit);
    static constexpr Field SCGC6_TPM0 = Field{"TPM0", 24}.storedOnly(kNoTpm);
    static constexpr Field SCGC6_TPM1 = Field{"TPM1", 25}.storedOnly(kNoTpm);
    static constexpr Field SCGC6_TPM2 = Field{"TPM2", 26}.storedOnly(kNoTpm);
    static constexpr Field SCGC6_ADC0 = Field{"ADC0", 27}.storedOnly(kNoAdc);
    // The one gate in SCGC6 that acts: while it is closed, RTC register accesses end in a
    // ClockGated fault.
    static constexpr Field SCGC6_RTC{"RTC", 29};
    static constexpr Field SCGC6_DAC0 = Field{"DAC0", 31}.storedOnly(kNoDac);
    static constexpr Field kScgc6Fields[] = {SCGC6_FTF,  SCGC6_DMAMUX, SCGC6_I2S,  SCGC6_PIT, SCGC6_TPM0,
                                             SCGC6_TPM1, SCGC6_TPM2,   SCGC6_ADC0, SCGC6_RTC, SCGC6_DAC0};

    // Also open out of reset: bit 8 set makes SCGC7 start as 0x100.
    static constexpr Field SCGC7_DMA = Field{"DMA", 8, 1, access::RW, 1}.storedOnly(kNoDma);
    static constexpr Field kScgc7Fields[] = {SCGC7_DMA};

    // Out of reset the bus runs at half the core clock.
    static constexpr Field CLKDIV1_OUTDIV4{"OUTDIV4", 16, 3, access::RW, 1};
    // Resets to 0, so with OUTDIV4 at 1 on bit 16 the whole register starts as 0x10000.
    static constexpr Field CLKDIV1_OUTDIV1{"OUTDIV1", 28, 4};
    static constexpr Field kClkdiv1Fields[] = {CLKDIV1_OUTDIV4, CLKDIV1_OUTDIV1};

    // The COP watchdog's control takes one write after each reset.
    static constexpr Field COPC_COPW{"COPW", 0, 1, access::W1};
    // All COPC fields share access::W1, so one write settles the whole register. A field made
    // plain RW could still change later, and onWrite would pass that change on to the COP.
    static constexpr Field COPC_COPCLKS{"COPCLKS", 1, 1, access::W1};
    // Resets to 3, which makes COPC 3 << 2 = 0xC after a reset; Sim::reset hands that word to the
    // COP.
    static constexpr Field COPC_COPT{"COPT", 2, 2, access::W1, 3};
    static constexpr Field COPC_COPSTPEN{"COPSTPEN", 4, 1, access::W1};
    static constexpr Field COPC_COPDBGEN = Field{"COPDBGEN", 5, 1, access::W1}.storedOnly(kNoDebugHalt);
    static constexpr Field COPC_COPCLKSEL{"COPCLKSEL", 6, 2, access::W1};
    static constexpr Field kCopcFields[] = {COPC_COPW,     COPC_COPCLKS,  COPC_COPT,
                                            COPC_COPSTPEN, COPC_COPDBGEN, COPC_COPCLKSEL};

    // The service sequence: 0x55, then 0xAA.
    static constexpr Field SRVCOP_SRVCOP{"SRVCOP", 0, 8, access::WO};
    // The byte is write-only, so onWrite takes it from the written word and not from storage:
    // writing 0x55 calls service(0x55).
    static constexpr Field kSrvcopFields[] = {SRVCOP_SRVCOP};

    // Offsets count from kBase: SCGC5 at 0x1038 is address 0x40048038. The last register ends at
    // 0x1104 + 4 = 0x1108, the size the constructor gives to RegisterBlock; a register added
    // beyond it needs a larger size there.
    static constexpr RegisterSpec kRegisters[] = {
        {"SOPT1", 0x0000, 4, kSopt1Fields},
        {"SOPT2", 0x1004, 4, kSopt2Fields},
        {"SOPT5", 0x1010, 4, kSopt5Fields},
        {"SCGC4", 0x1034, 4, kScgc4Fields},
        {"SCGC5", 0x1038, 4, kScgc5Fields},
        {"SCGC6", 0x103C, 4, kScgc6Fields},
        {"SCGC7", 0x1040, 4, kScgc7Fields},
        {"CLKDIV1", 0x1044, 4, kClkdiv1Fields},
        {"COPC", 0x1100, 4, kCopcFields},
        {"SRVCOP", 0x1104, 4, kSrvcopFields},
    };
    // SRVCOP has to stay the last enumerator, because the number of rows is checked against it.
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == SRVCOP + 1);

    explicit Sim(Device& device);

    void reset(ResetKind kind) override;

    // A clock gate bit of SCGC4 to SCGC7.
    bool gateOpen(Reg reg, const Field& gate) const { return gate.in(stored({reg})); }
    // The stored word, without going through a bus read; stored-only bits are included.
    std::uint32_t value(Reg reg) const { return stored({reg}); }

    // What SOPT5 connects an LPUART's pins to (index 0 or 1).
    enum class LpuartTxRoute : std::uint8_t { Pin, ModulatedByTpm };
    enum class LpuartRxRoute : std::uint8_t { Pin, Comparator };
    // An index other than 0 is taken as LPUART1. TXSRC values 1, 2 and 3 all give ModulatedByTpm,
    // as only 0 means the pin.
    LpuartTxRoute lpuartTxRoute(unsigned index) const;
    LpuartRxRoute lpuartRxRoute(unsigned index) const;

    // A selection of the clock tree changed (SOPT1, SOPT2, CLKDIV1), or a clock gate.
    Signal<> clockChanged;
    // Both signals follow each write to their registers, even one that changes no bit, so
    // listeners must cope with repeats. Sim::reset emits neither itself; Device::reset derives the
    // clocks again on its own.
    Signal<> gatesChanged;

    // The COP watchdog: its inputs (clocks, stop modes) and its bite.
    CopWatchdog& cop() { return cop_; }
    const CopWatchdog& cop() const { return cop_; }

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    // Built from clock(), which the RegisterBlock base provides; this works because a base is
    // constructed before the members.
    CopWatchdog cop_;
};

}  // namespace tdr71x::model
