// The LPUART driver against the device model: the baud-rate search and its
// limit, the register sequence of LPUART_Init, flag clearing, receive errors
// as the terminal produces them, and the interrupts: their enables and the
// handle that routes an instance's interrupt to its user's routine.
#include "vrl_lpuart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "console_fixture.h"
#include "device_registers.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;
using model::FrameFault;

// Bit of LPUART0 in SIM_SCGC5. Tests that preset LPUART0 registers poke this gate open first,
// together with 0x00000382 for the other bits, because the registers sit behind that clock.
constexpr std::uint32_t kLpuart0Gate = 1U << 20;
// BOTHEDGE in the LPUART's BAUD register. The search sets it for the low ratios, as the rows with
// ratio 4 (field 3) and ratio 7 (field 6) show, and otherwise leaves it as found.
constexpr std::uint32_t kBothEdge = 1U << 17;

// Driver calls go through runFirmware, while presets and checks go through poke and peek. The
// access log between a mark and its end is therefore what the driver did.
class LpuartDriver : public ConsoleFixture {
protected:
    // Starts from the driver's own defaults, which leave both directions off. Without the two
    // enables a test could neither receive what the terminal types nor send to it.
    lpuart_config_t config() {
        lpuart_config_t c;
        runFirmware([&] { LPUART_GetDefaultConfig(&c); });
        c.enableTx = true;
        c.enableRx = true;
        return c;
    }

    // The status starts at -1, a value none of the tests expects, so a call that did not run
    // cannot pass for a success.
    status_t init(const lpuart_config_t& c, std::uint32_t srcHz, LPUART_Type* base = LPUART0) {
        status_t status = -1;
        runFirmware([&] { status = LPUART_Init(base, &c, srcHz); });
        return status;
    }

    // Notes the log's length, runs the code and keeps the writes logged since then, as address and
    // value in order. Reads are dropped, so a read-modify-write shows up as one entry.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writesOf(const std::function<void()>& code) {
        const std::size_t mark = device.accessLog().size();
        runFirmware(code);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
        for (const Access& a : device.accessLog().since(mark))
            if (a.dir == Dir::Write) writes.emplace_back(a.address, a.value);
        return writes;
    }

    std::uint32_t stat() { return peek(reg::LPUART0_STAT, 4); }
};

TEST_F(LpuartDriver, DefaultConfigIsAWholeRecordOf115200EightNoneOneWithBothDirectionsOff) {
    lpuart_config_t c;
    // The 0xA5 fill exposes any field or padding byte the driver leaves alone. The memcmp below
    // also compares padding, which is why the expected record is zeroed with memset before its one
    // field is set.
    std::memset(&c, 0xA5, sizeof c);
    runFirmware([&] { LPUART_GetDefaultConfig(&c); });
    lpuart_config_t expected;
    std::memset(&expected, 0, sizeof expected);
    expected.baudRate_Bps = 115200U;
    EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0) << "every other field and byte is zero";
}

TEST_F(LpuartDriver, BaudSearchPicksRatioAndDividerOrRefusesWithoutTouchingAnything) {
    // osrField is the ratio less one, as BAUD stores it: 31 stands for a ratio of 32. In a refused
    // row the last three values are not looked at, since the loop moves on before it reads BAUD.
    struct Case {
        const char* what;
        std::uint32_t srcHz, baud;
        bool bothEdgeBefore;
        status_t status;
        std::uint32_t osrField, sbr;
        bool bothEdgeAfter;
    };
    // Worked from the first row: 48 MHz / 115200 is about 416.7, and 416 is 4 x 104, 8 x 52, 13 x
    // 32, 16 x 26, 26 x 16 and 32 x 13. All six give about 115385, so 32 over 13 is expected. For
    // 2^30 bit/s, four times the rate is 2^32, which is 0 in 32 bits. At 183 bit/s even ratio 32
    // needs 8196, and SBR ends at 8191.
    const Case cases[] = {
        {"48 MHz 115200: six ratios tie, the highest wins", 48'000'000, 115200, false, kStatus_Success, 31, 13, false},
        {"... and BOTHEDGE is left as it was", 48'000'000, 115200, true, kStatus_Success, 31, 13, true},
        {"4 MHz 115200: ratio 7 over 5, with BOTHEDGE", 4'000'000, 115200, false, kStatus_Success, 6, 5, true},
        {"48 MHz 9600: exact", 48'000'000, 9600, false, kStatus_Success, 24, 200, false},
        {"2 MHz 115200: 2447 off, within 3456", 2'000'000, 115200, false, kStatus_Success, 16, 1, false},
        {"1 MHz 115200: too far off", 1'000'000, 115200, false, kStatus_LPUART_BaudrateNotSupport, 0, 0, false},
        {"150 at 612 Hz: 3 off, the limit is (150 / 100) * 3 = 3", 612, 150, false, kStatus_Success, 3, 1, true},
        {"150 at 616 Hz: 4 off, beyond the truncated limit", 616, 150, false, kStatus_LPUART_BaudrateNotSupport,
         0, 0, false},
        {"184 at 48 MHz: the divider 8152 fits 13 bits", 48'000'000, 184, false, kStatus_Success, 31, 8152, false},
        {"183 at 48 MHz: 8196 does not fit SBR", 48'000'000, 183, false, kStatus_LPUART_BaudrateNotSupport, 0, 0,
         false},
        {"a clock below 4 x baud: divider 1 at 2.5 % below", 449'280, 115200, false, kStatus_Success, 3, 1, true},
        {"2^30 bit/s: the product wraps in 32 bits", 48'000'000, 0x40000000U, false,
         kStatus_LPUART_BaudrateNotSupport, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(model::ResetKind::PowerOn);
        // The fixture is set up again after the reset, so a row does not inherit the registers or
        // the open gate of the row before it.
        SetUp();
        if (c.bothEdgeBefore) {
            // The gate has to open before BAUD can be preset. Apart from BOTHEDGE the preset holds
            // ratio field 15 and divider 4, so a successful search visibly replaces both.
            poke(reg::SIM_SCGC5, 4, 0x00000382U | kLpuart0Gate);
            poke(reg::LPUART0_BAUD, 4, 0x0F000004U | kBothEdge);
        }
        const std::uint32_t gateBefore = peek(reg::SIM_SCGC5, 4);
        // config() runs driver code itself, so it comes before the mark; the log after the mark
        // then belongs to LPUART_Init alone.
        lpuart_config_t cfg = config();
        cfg.baudRate_Bps = c.baud;

        const std::size_t mark = device.accessLog().size();
        EXPECT_EQ(init(cfg, c.srcHz), c.status);
        // A refusal has to come before the first register access, the clock gate included. A
        // caller can then try another rate with the port as it was.
        if (c.status != kStatus_Success) {
            EXPECT_EQ(device.accessLog().size(), mark) << "no register is touched";
            EXPECT_EQ(peek(reg::SIM_SCGC5, 4), gateBefore);
            continue;
        }
        // The ratio field is bits 24 to 28 and the divider bits 0 to 12. For 48 MHz at 115200 they
        // read 31 and 13.
        const std::uint32_t baud = peek(reg::LPUART0_BAUD, 4);
        EXPECT_EQ((baud >> 24) & 0x1FU, c.osrField);
        EXPECT_EQ(baud & 0x1FFFU, c.sbr);
        EXPECT_EQ((baud & kBothEdge) != 0, c.bothEdgeAfter);
        // What the setting gives at that source clock is within 3 % of the request.
        const double rate = c.srcHz / ((c.osrField + 1.0) * c.sbr);
        // Computed from the row's numbers in floating point, independently of the driver. The 612
        // Hz row gives 612 / (4 x 1) = 153, which is 3 off and inside 4.5.
        EXPECT_LE(std::abs(rate - c.baud), c.baud * 0.03);
    }
}

// Every register starts with leftovers of another setup, so a step that forgets to clear an old
// bit shows in the value it writes.
TEST_F(LpuartDriver, InitProgramsTheRegistersInItsFixedOrder) {
    poke(reg::SIM_SCGC5, 4, 0x00000382U | kLpuart0Gate);
    poke(reg::LPUART0_BAUD, 4, 0x2F002004U);  // M10 and two stop bits from before
    poke(reg::LPUART0_CTRL, 4, 0x000C0717U);  // TE, RE, an old frame format
    poke(reg::LPUART0_STAT, 4, 0x20000000U);  // MSBF
    // The three settings differ from the defaults so that the second CTRL write has something to
    // show: 0x216 holds 2 in bits 8 to 10 for four idle characters, M, the idle type and parity
    // enable, with the parity type bit at 0 for even.
    lpuart_config_t cfg = config();
    cfg.parityMode = kLPUART_ParityEven;
    cfg.rxIdleType = kLPUART_IdleTypeStopBit;
    cfg.rxIdleConfig = kLPUART_IdleCharacter4;

    const auto writes = writesOf([&] { (void)LPUART_Init(LPUART0, &cfg, 48'000'000); });
    // The whole list is compared, so an extra, missing or moved write fails. The transmitter and
    // receiver go off before the rate and frame change and come back last. In the STAT value,
    // 0x00C00000 is TDRE and TC, which were standing when the register was read and are written
    // back.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {reg::SIM_SCGC5, 0x00000382U | kLpuart0Gate},  // gate
        {reg::LPUART0_CTRL, 0x00000717U},              // TE and RE off
        {reg::LPUART0_BAUD, 0x3F00200DU},              // ratio 32, divider 13
        {reg::LPUART0_BAUD, 0x1F00200DU},              // M10 off
        {reg::LPUART0_CTRL, 0x00000216U},              // even parity with M, 4 idle characters after the stop bit
        {reg::LPUART0_BAUD, 0x1F00000DU},              // one stop bit
        {reg::LPUART0_STAT, 0xC01FC000U | 0x00C00000U},  // flags cleared, MSBF cleared
        {reg::LPUART0_CTRL, 0x000C0216U},              // TE and RE on
    };
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(peek(reg::LPUART0_STAT, 4) & 0x20000000U, 0U);
    // Bit 1 enables parity and bit 0 picks odd, so 2 is even parity. The preset had both bits set.
    EXPECT_EQ(peek(reg::LPUART0_CTRL, 4) & 0x3U, 0x2U);
}

TEST_F(LpuartDriver, InitClearsPendingFlagsAndTheLineWorksAtTheRateItChose) {
    const lpuart_config_t cfg = config();
    ASSERT_EQ(init(cfg, 48'000'000), kStatus_Success);
    // Three bytes that nobody reads overrun the receiver, which leaves a flag pending for the
    // second LPUART_Init to clear.
    terminal.type("abc");
    settle();
    ASSERT_NE(stat() & kLPUART_RxOverrunFlag, 0U);

    ASSERT_EQ(init(cfg, 48'000'000), kStatus_Success);
    // The mask covers the STAT flags cleared by writing a 1: bits 14 to 20, 30 and 31.
    EXPECT_EQ(stat() & 0xC01FC000U, 0U);
    runFirmware([] {
        const uint8_t text[] = {'o', 'k'};
        LPUART_WriteBlocking(LPUART0, text, sizeof text);
    });
    // LPUART_WriteBlocking returns once the last byte is handed over, not once it is sent. A
    // caller that stops the clock or the port has to wait for this flag first.
    EXPECT_EQ(stat() & kLPUART_TransmissionCompleteFlag, 0U) << "the last byte is still on the line";
    settle();
    EXPECT_EQ(terminal.text(), "ok");
}

TEST_F(LpuartDriver, ClearStatusFlagsWritesOnesOnlyToTheNamedFlags) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    // The damaged byte sets the framing flag and stays unread, so the next byte overruns. That
    // gives two flags standing at once, needed to see that clearing one spares the other.
    terminal.type(0x21, FrameFault::Framing);
    terminal.type("!");  // overruns: the first byte was not read
    settle();
    const std::uint32_t before = stat();
    ASSERT_EQ(before & (kLPUART_RxOverrunFlag | kLPUART_FramingErrorFlag),
              kLPUART_RxOverrunFlag | kLPUART_FramingErrorFlag);

    status_t status = -1;
    const auto writes = writesOf([&] { status = LPUART_ClearStatusFlags(LPUART0, kLPUART_RxOverrunFlag); });
    EXPECT_EQ(status, kStatus_Success);
    ASSERT_EQ(writes.size(), 1U);
    // STAT mixes write-1-to-clear flags with ordinary bits. Writing back the value as read would
    // clear the framing flag too, so all the clearable bits are masked to 0 and just the named one
    // is added.
    EXPECT_EQ(writes[0].second, (before & ~0xC01FC000U) | kLPUART_RxOverrunFlag);
    EXPECT_EQ(stat() & kLPUART_FramingErrorFlag, kLPUART_FramingErrorFlag) << "the other flag stays";

    // TDRE follows the state of the data register and cannot be cleared by a write, so the driver
    // reports that it could not do what was asked.
    runFirmware([&] { status = LPUART_ClearStatusFlags(LPUART0, kLPUART_TxDataRegEmptyFlag); });
    EXPECT_EQ(status, kStatus_LPUART_FlagCannotClearManually);
    EXPECT_EQ(LPUART_GetInstance(LPUART1), 1U);
}

TEST_F(LpuartDriver, ReadBlockingReportsTheFirstErrorSeenWhileNoByteWaits) {
    // parity is set where the fault needs it: a parity error can arise only if terminal and
    // receiver both use a parity bit.
    struct Case {
        FrameFault fault;
        bool parity;
        std::uint32_t flag;
        status_t status;
    };
    const Case cases[] = {
        {FrameFault::Framing, false, kLPUART_FramingErrorFlag, kStatus_LPUART_FramingError},
        {FrameFault::Noise, false, kLPUART_NoiseErrorFlag, kStatus_LPUART_NoiseError},
        {FrameFault::Parity, true, kLPUART_ParityErrorFlag, kStatus_LPUART_ParityError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(model::toString(c.fault)));
        model::TerminalSettings settings;
        if (c.parity) settings.format.parity = model::Parity::Even;
        // The terminal gets fresh settings in each round, so its frame format matches the
        // configuration given to the driver below.
        terminal.setSettings(settings);
        lpuart_config_t cfg = config();
        if (c.parity) cfg.parityMode = kLPUART_ParityEven;
        ASSERT_EQ(init(cfg, 48'000'000), kStatus_Success);

        // A damaged byte already waiting is taken like any other; its flag ends the wait for the next one.
        terminal.type(0x47, c.fault);
        settle();
        // The 0xEE bytes are sentinels. A driver that stored anything after the error would
        // overwrite them.
        uint8_t data[3] = {0, 0xEE, 0xEE};
        status_t status = -1;
        // Three bytes are asked for and one is there. The first is taken, then the wait for the
        // second meets the flag and returns; without that check the call would wait for bytes that
        // are not coming.
        runFirmware([&] { status = LPUART_ReadBlocking(LPUART0, data, 3); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(data[0], 0x47);
        EXPECT_EQ(data[1], 0xEE) << "the rest of the buffer is untouched";
        EXPECT_EQ(stat() & c.flag, 0U) << "the reported flag is cleared";
    }
}

TEST_F(LpuartDriver, OverrunIsReportedBeforeAFramingErrorThatStaysSet) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    terminal.type('x', FrameFault::Framing);
    terminal.type("y");
    settle();
    status_t status = -1;
    uint8_t data = 0;
    runFirmware([&] {
        // Reading DATA takes the byte but leaves the error flags, so the call below starts its
        // wait with both the overrun and the framing flag set.
        const uint32_t waiting = LPUART0->DATA;  // takes x, so no byte waits
        (void)waiting;
        status = LPUART_ReadBlocking(LPUART0, &data, 1);
    });
    EXPECT_EQ(status, kStatus_LPUART_RxHardwareOverrun);
    // One call reports and clears one error. The framing flag is still standing afterwards.
    EXPECT_EQ(stat() & (kLPUART_RxOverrunFlag | kLPUART_FramingErrorFlag), kLPUART_FramingErrorFlag);
}

TEST_F(LpuartDriver, ZeroLengthTransfersReturnAtOnce) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    uint8_t byte = 0;
    status_t status = -1;
    const std::size_t mark = device.accessLog().size();
    runFirmware([&] {
        LPUART_WriteBlocking(LPUART0, &byte, 0);
        status = LPUART_ReadBlocking(LPUART0, &byte, 0);
    });
    EXPECT_EQ(status, kStatus_Success);
    // Not even a status register is polled, so a zero length is harmless whatever state the port
    // is in.
    EXPECT_EQ(device.accessLog().size(), mark);
}

TEST_F(LpuartDriver, ReadBlockingWaitsForTheTypedBytesAtTheLineRate) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    // typeLater starts the typing one millisecond from now, so the time is measured from the first
    // start bit and not from the call.
    const std::uint64_t typedAt = device.nowPs() + model::kPsPerMs;
    typeLater("hi");
    uint8_t data[2] = {};
    status_t status = -1;
    runFirmware([&] { status = LPUART_ReadBlocking(LPUART0, data, 2); });
    EXPECT_EQ(status, kStatus_Success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 2), "hi");
    // Two frames of 10 bits at the terminal's 115200, the second's stop bit sampled after 19.5.
    const double elapsedBits = (device.nowPs() - typedAt) / (1e12 / 115200);
    EXPECT_GT(elapsedBits, 19.5);
    EXPECT_LT(elapsedBits, 19.7);
}

TEST_F(LpuartDriver, InterruptEntriesWithNoRoutineStoredReturn) {
    // No handle has been created here, so there is nothing to call. The test passes by both
    // entries coming back.
    runFirmware([] {
        LPUART0_DriverIRQHandler();
        LPUART1_DriverIRQHandler();
    });
}

// Each enable is its CTRL bit; enabling and disabling touch no other bit.
TEST_F(LpuartDriver, InterruptEnablesAreCtrlBitsAndLeaveTheRestOfCtrlAlone) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    const std::uint32_t ctrl = peek(reg::LPUART0_CTRL, 4);
    // The driver's constants are paired with bit positions written out by hand, so a wrong
    // constant cannot confirm itself.
    const std::pair<std::uint32_t, std::uint32_t> enables[] = {
        {kLPUART_TxDataRegEmptyInterruptEnable, 1U << 23}, {kLPUART_TransmissionCompleteInterruptEnable, 1U << 22},
        {kLPUART_RxDataRegFullInterruptEnable, 1U << 21},  {kLPUART_IdleLineInterruptEnable, 1U << 20},
        {kLPUART_RxOverrunInterruptEnable, 1U << 27},      {kLPUART_NoiseErrorInterruptEnable, 1U << 26},
        {kLPUART_FramingErrorInterruptEnable, 1U << 25},   {kLPUART_ParityErrorInterruptEnable, 1U << 24},
    };
    for (const auto& [enable, bit] : enables) {
        SCOPED_TRACE(bit);
        std::uint32_t enabled = 0;
        // The init-capture copies enable because C++17 does not let a lambda capture a structured
        // binding by name.
        runFirmware([&, e = enable] {
            // A stray bit in the mask must be dropped. If SBK got through, the transmitter would
            // send a break; if TE got through the disable below, it would stop.
            LPUART_EnableInterrupts(LPUART0, e | (1U << 16));  // SBK is no interrupt enable
            enabled = LPUART_GetEnabledInterrupts(LPUART0);
        });
        EXPECT_EQ(peek(reg::LPUART0_CTRL, 4), ctrl | bit);
        EXPECT_EQ(enabled, bit);
        runFirmware([&, e = enable] { LPUART_DisableInterrupts(LPUART0, e | (1U << 19)); });  // nor is TE
        EXPECT_EQ(peek(reg::LPUART0_CTRL, 4), ctrl);
    }
}

// One call of the routine as it arrived. data is 0 when the flags announced no received byte.
struct Call {
    LPUART_Type* base;
    lpuart_handle_t* handle;
    std::uint32_t flags;
    void* userData;
    std::uint32_t data;
};
// Global because the routine is a plain function that captures nothing. The test that counts calls
// clears it first.
std::vector<Call> g_calls;

// Takes the byte and clears the error flags, as a user's routine does, so
// that the line falls; a level the routine left standing would call it again
// and again.
void recordCall(LPUART_Type* base, lpuart_handle_t* handle, std::uint32_t flags, void* userData) {
    // DATA is read only when a byte is announced, and that read is what lets the receive flag
    // fall.
    g_calls.push_back({base, handle, flags, userData, (flags & kLPUART_RxDataRegFullFlag) != 0 ? base->DATA : 0U});
    (void)LPUART_ClearStatusFlags(base, flags & kLPUART_FramingErrorFlag);
    LPUART_DisableInterrupts(base, kLPUART_TransmissionCompleteInterruptEnable);
    // ASSERT_LT needs a function returning void, and on failure it leaves this routine, not the
    // test that caused the call.
    ASSERT_LT(g_calls.size(), 10U) << "the routine is called again and again";
}

// The path the demo never takes: the instance's line, its IRQ handler, the
// handle's routine with the flags whose interrupt is enabled.
TEST_F(LpuartDriver, AHandleRoutesTheInstancesInterruptToItsRoutineWithTheEnabledFlags) {
    ASSERT_EQ(init(config(), 48'000'000), kStatus_Success);
    g_calls.clear();
    // Ties the driver's entry to interrupt 12, the line whose enable bit is checked in ISER below.
    // Without it the core would have no routine to call for the line.
    core.setHandler(12, LPUART0_DriverIRQHandler);
    lpuart_handle_t handle{};
    int user = 0;
    runFirmware([&] {
        LPUART_CreateHandle(LPUART0, &handle, recordCall, &user);
        LPUART_EnableInterrupts(LPUART0, kLPUART_RxDataRegFullInterruptEnable | kLPUART_FramingErrorInterruptEnable);
    });
    EXPECT_EQ(peek(reg::NVIC_ISER, 4), 1U << 12) << "its NVIC line, and only that";
    EXPECT_TRUE(g_calls.empty()) << "TDRE and TC stand, but their interrupts are off";

    typeLater("q");
    runFirmware([] {
        while (g_calls.empty()) (void)LPUART_GetEnabledInterrupts(LPUART0);
    });
    ASSERT_EQ(g_calls.size(), 1U);
    EXPECT_EQ(g_calls[0].base, LPUART0);
    EXPECT_EQ(g_calls[0].handle, &handle);
    EXPECT_EQ(g_calls[0].userData, &user);
    // TDRE and TC stand as well, but the handler passes on just the flags whose interrupt is
    // enabled, so the comparison is for equality and not for one bit.
    EXPECT_EQ(g_calls[0].flags, std::uint32_t{kLPUART_RxDataRegFullFlag});
    EXPECT_EQ(g_calls[0].data, std::uint32_t{'q'});

    typeLater(0x5A, FrameFault::Framing);
    runFirmware([] {
        while (g_calls.size() < 2) (void)LPUART_GetEnabledInterrupts(LPUART0);
    });
    // The damaged byte brings both flags in a single call, so a routine sees the error together
    // with the byte it belongs to.
    EXPECT_EQ(g_calls[1].flags, std::uint32_t{kLPUART_RxDataRegFullFlag | kLPUART_FramingErrorFlag});

    // TC stands: its interrupt comes as soon as it is enabled (the routine turns it off again).
    runFirmware([] { LPUART_EnableInterrupts(LPUART0, kLPUART_TransmissionCompleteInterruptEnable); });
    ASSERT_EQ(g_calls.size(), 3U);
    EXPECT_EQ(g_calls[2].flags, std::uint32_t{kLPUART_TransmissionCompleteFlag});
}

TEST_F(LpuartDriver, LpuartOnesHandleEnablesLine13) {
    lpuart_handle_t handle{};
    runFirmware([&] { LPUART_CreateHandle(LPUART1, &handle, recordCall, nullptr); });
    EXPECT_EQ(peek(reg::NVIC_ISER, 4), 1U << 13);
}

}  // namespace
}  // namespace tdr71x::test
