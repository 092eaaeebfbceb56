// The board's pin set-up: the PORTA gate, PTA1 and PTA2 in their LPUART
// alternative with every other bit kept, and SOPT5 routing LPUART0's lines
// to their own pins, which the model honours.
#include "pin_mux.h"

#include <gtest/gtest.h>

#include <vector>

#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;

class BoardPins : public HostFixture {};

TEST_F(BoardPins, InitPinsPutsTheConsoleOnPta1AndPta2AndClearsOnlySopt5sLpuart0Bits) {
    poke(reg::SIM_SCGC5, 4, 0x00000382U);
    poke(reg::PORTA_PCR(1), 4, 0x01000557U);  // another mux, pull, slew, filter, drive, a pending ISF
    poke(reg::PORTA_PCR(2), 4, 0x000F0100U);  // GPIO with an interrupt configuration
    poke(reg::SIM_SCGC5, 4, 0x00000182U);     // the PORTA gate closed again
    poke(reg::SIM_SOPT5, 4, 0x00070077U);     // LPUART0 and LPUART1 routed elsewhere, open drains
    EXPECT_EQ(accessesOf(BOARD_InitPins), (std::vector<Access>{
                                              {0, reg::SIM_SCGC5, 4, Dir::Read, 0x00000182U, false},
                                              {0, reg::SIM_SCGC5, 4, Dir::Write, 0x00000382U, false},
                                              {0, reg::PORTA_PCR(1), 4, Dir::Read, 0x00000557U, false},
                                              {0, reg::PORTA_PCR(1), 4, Dir::Write, 0x00000257U, false},
                                              {0, reg::PORTA_PCR(2), 4, Dir::Read, 0x000F0100U, false},
                                              {0, reg::PORTA_PCR(2), 4, Dir::Write, 0x000F0200U, false},
                                              {0, reg::SIM_SOPT5, 4, Dir::Read, 0x00070077U, false},
                                              {0, reg::SIM_SOPT5, 4, Dir::Write, 0x00070070U, false},
                                          }));
    EXPECT_EQ(peek(reg::SIM_SOPT5, 4), 0x00070070U) << "LPUART1's routing and the open drains kept";
}

TEST_F(BoardPins, AfterInitPinsTheConsolesLinesReachTheBoardsPins) {
    const struct {
        const char* what;
        std::uint32_t sopt5;
    } cases[] = {
        {"out of reset", 0x00000000U},
        {"transmit modulated, receive from the comparator", 0x00000007U},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        poke(reg::SIM_SOPT5, 4, c.sopt5);
        runFirmware(BOARD_InitPins);
        EXPECT_TRUE(device.pinCarries(model::Board::kConsoleTx, model::PinFunction::Lpuart0Tx));
        EXPECT_TRUE(device.pinCarries(model::Board::kConsoleRx, model::PinFunction::Lpuart0Rx));
    }
}

}  // namespace
}  // namespace tdr71x::test
