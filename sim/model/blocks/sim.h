// SIM: system options, clock gates, clock dividers and the COP watchdog's
// control and service (cop.h).
//
// COPC takes one write after each reset; later writes are ignored, so a
// watchdog switched off stays off until the next reset.
#pragma once

#include "../register_block.h"
#include "../signal.h"
#include "cop.h"

namespace tdr71x::model {

class Sim : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40047000U;
    enum Reg : std::uint16_t { SOPT1, SOPT2, SOPT5, SCGC4, SCGC5, SCGC6, SCGC7, CLKDIV1, COPC, SRVCOP };

    static constexpr Field SOPT1_OSC32KSEL{"OSC32KSEL", 18, 2};
    static constexpr Field kSopt1[] = {SOPT1_OSC32KSEL};

    static constexpr Field SOPT2_RTCCLKOUTSEL{"RTCCLKOUTSEL", 4};
    static constexpr Field SOPT2_CLKOUTSEL{"CLKOUTSEL", 5, 3};
    static constexpr Field SOPT2_USBSRC{"USBSRC", 18};
    static constexpr Field SOPT2_TPMSRC{"TPMSRC", 24, 2};
    static constexpr Field SOPT2_LPUART0SRC{"LPUART0SRC", 26, 2};
    static constexpr Field SOPT2_LPUART1SRC{"LPUART1SRC", 28, 2};
    static constexpr Field kSopt2[] = {SOPT2_RTCCLKOUTSEL, SOPT2_CLKOUTSEL, SOPT2_USBSRC,
                                       SOPT2_TPMSRC,       SOPT2_LPUART0SRC, SOPT2_LPUART1SRC};

    static constexpr Field SOPT5_LPUART0TXSRC{"LPUART0TXSRC", 0, 2};
    static constexpr Field SOPT5_LPUART0RXSRC{"LPUART0RXSRC", 2};
    static constexpr Field SOPT5_LPUART1TXSRC{"LPUART1TXSRC", 4, 2};
    static constexpr Field SOPT5_LPUART1RXSRC{"LPUART1RXSRC", 6};
    static constexpr Field SOPT5_LPUART0ODE{"LPUART0ODE", 16};
    static constexpr Field SOPT5_LPUART1ODE{"LPUART1ODE", 17};
    static constexpr Field SOPT5_UART2ODE{"UART2ODE", 18};
    static constexpr Field kSopt5[] = {SOPT5_LPUART0TXSRC, SOPT5_LPUART0RXSRC, SOPT5_LPUART1TXSRC, SOPT5_LPUART1RXSRC,
                                       SOPT5_LPUART0ODE,   SOPT5_LPUART1ODE,   SOPT5_UART2ODE};

    // Clock gates. Bits no field names are reserved; some of them read 1.
    static constexpr Field SCGC4_I2C0{"I2C0", 6};
    static constexpr Field SCGC4_I2C1{"I2C1", 7};
    static constexpr Field SCGC4_UART2{"UART2", 10};
    static constexpr Field SCGC4_USBFS{"USBFS", 18};
    static constexpr Field SCGC4_CMP0{"CMP0", 19};
    static constexpr Field SCGC4_VREF{"VREF", 20};
    static constexpr Field SCGC4_SPI0{"SPI0", 22};
    static constexpr Field SCGC4_SPI1{"SPI1", 23};
    static constexpr Field kScgc4[] = {SCGC4_I2C0, SCGC4_I2C1, SCGC4_UART2, SCGC4_USBFS,
                                       SCGC4_CMP0, SCGC4_VREF, SCGC4_SPI0,  SCGC4_SPI1};

    static constexpr Field SCGC5_LPTMR{"LPTMR", 0};
    static constexpr Field SCGC5_PORTA{"PORTA", 9};
    static constexpr Field SCGC5_PORTB{"PORTB", 10};
    static constexpr Field SCGC5_PORTC{"PORTC", 11};
    static constexpr Field SCGC5_PORTD{"PORTD", 12};
    static constexpr Field SCGC5_PORTE{"PORTE", 13};
    static constexpr Field SCGC5_SLCD{"SLCD", 19};
    static constexpr Field SCGC5_LPUART0{"LPUART0", 20};
    static constexpr Field SCGC5_LPUART1{"LPUART1", 21};
    static constexpr Field SCGC5_FLEXIO{"FLEXIO", 31};
    static constexpr Field kScgc5[] = {SCGC5_LPTMR, SCGC5_PORTA, SCGC5_PORTB,   SCGC5_PORTC,   SCGC5_PORTD,
                                       SCGC5_PORTE, SCGC5_SLCD,  SCGC5_LPUART0, SCGC5_LPUART1, SCGC5_FLEXIO};

    static constexpr Field SCGC6_FTF{"FTF", 0, 1, access::RW, 1};
    static constexpr Field SCGC6_DMAMUX{"DMAMUX", 1};
    static constexpr Field SCGC6_I2S{"I2S", 15};
    static constexpr Field SCGC6_PIT{"PIT", 23};
    static constexpr Field SCGC6_TPM0{"TPM0", 24};
    static constexpr Field SCGC6_TPM1{"TPM1", 25};
    static constexpr Field SCGC6_TPM2{"TPM2", 26};
    static constexpr Field SCGC6_ADC0{"ADC0", 27};
    static constexpr Field SCGC6_RTC{"RTC", 29};
    static constexpr Field SCGC6_DAC0{"DAC0", 31};
    static constexpr Field kScgc6[] = {SCGC6_FTF,  SCGC6_DMAMUX, SCGC6_I2S,  SCGC6_PIT, SCGC6_TPM0,
                                       SCGC6_TPM1, SCGC6_TPM2,   SCGC6_ADC0, SCGC6_RTC, SCGC6_DAC0};

    static constexpr Field SCGC7_DMA{"DMA", 8, 1, access::RW, 1};
    static constexpr Field kScgc7[] = {SCGC7_DMA};

    // Out of reset the bus runs at half the core clock.
    static constexpr Field CLKDIV1_OUTDIV4{"OUTDIV4", 16, 3, access::RW, 1};
    static constexpr Field CLKDIV1_OUTDIV1{"OUTDIV1", 28, 4};
    static constexpr Field kClkdiv1[] = {CLKDIV1_OUTDIV4, CLKDIV1_OUTDIV1};

    // The COP watchdog's control takes one write after each reset.
    static constexpr Field COPC_COPW{"COPW", 0, 1, access::W1};
    static constexpr Field COPC_COPCLKS{"COPCLKS", 1, 1, access::W1};
    static constexpr Field COPC_COPT{"COPT", 2, 2, access::W1, 3};
    static constexpr Field COPC_COPSTPEN{"COPSTPEN", 4, 1, access::W1};
    static constexpr Field COPC_COPDBGEN{"COPDBGEN", 5, 1, access::W1};
    static constexpr Field COPC_COPCLKSEL{"COPCLKSEL", 6, 2, access::W1};
    static constexpr Field kCopc[] = {COPC_COPW,     COPC_COPCLKS,  COPC_COPT,
                                      COPC_COPSTPEN, COPC_COPDBGEN, COPC_COPCLKSEL};

    // The service sequence: 0x55, then 0xAA.
    static constexpr Field SRVCOP_SRVCOP{"SRVCOP", 0, 8, access::WO};
    static constexpr Field kSrvcop[] = {SRVCOP_SRVCOP};

    static constexpr RegisterSpec kRegisters[] = {
        {"SOPT1", 0x0000, 4, kSopt1},
        {"SOPT2", 0x1004, 4, kSopt2},
        {"SOPT5", 0x1010, 4, kSopt5},
        {"SCGC4", 0x1034, 4, kScgc4, 1, 0xF0000030U},
        {"SCGC5", 0x1038, 4, kScgc5, 1, 0x00000182U},
        {"SCGC6", 0x103C, 4, kScgc6},
        {"SCGC7", 0x1040, 4, kScgc7},
        {"CLKDIV1", 0x1044, 4, kClkdiv1},
        {"COPC", 0x1100, 4, kCopc},
        {"SRVCOP", 0x1104, 4, kSrvcop},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == SRVCOP + 1);

    explicit Sim(Device& device);

    void reset(ResetKind kind) override;

    // A clock gate bit of SCGC4 to SCGC7.
    bool gateOpen(Reg reg, const Field& gate) const { return gate.in(stored({reg})); }
    std::uint32_t value(Reg reg) const { return stored({reg}); }

    // A selection of the clock tree changed (SOPT1, SOPT2, CLKDIV1), or a clock gate.
    Signal<> clockChanged;
    Signal<> gatesChanged;

    // The COP watchdog: its inputs (clocks, stop modes) and its bite.
    CopWatchdog& cop() { return cop_; }
    const CopWatchdog& cop() const { return cop_; }

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    CopWatchdog cop_;
};

}  // namespace tdr71x::model
