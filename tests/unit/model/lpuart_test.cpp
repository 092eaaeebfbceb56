// The LPUART blocks with the terminal at the other end of LPUART0's lines:
// line rate from BAUD and the source clock, flag timing, receive errors,
// frame formats, pin routing.
#include "model/blocks/lpuart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "device_registers.h"
#include "model/board.h"

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// STAT's flags, as the model names them.
constexpr std::uint32_t kTdre = Lpuart::STAT_TDRE.mask(), kTc = Lpuart::STAT_TC.mask(), kRdrf = Lpuart::STAT_RDRF.mask();
constexpr std::uint32_t kRaf = Lpuart::STAT_RAF.mask(), kIdle = Lpuart::STAT_IDLE.mask(), kOr = Lpuart::STAT_OR.mask();
constexpr std::uint32_t kNf = Lpuart::STAT_NF.mask(), kFe = Lpuart::STAT_FE.mask(), kPf = Lpuart::STAT_PF.mask();

// These four are bit positions in three different registers: kTe and kRe in CTRL, kMsbf in STAT,
// kRxempt in DATA.
constexpr std::uint32_t kTe = 1U << 19;
constexpr std::uint32_t kRe = 1U << 18;
constexpr std::uint32_t kMsbf = 1U << 29;
constexpr std::uint32_t kRxempt = 1U << 12;

// BAUD with an oversampling ratio and a divider.
constexpr std::uint32_t baudOf(unsigned ratio, unsigned sbr, bool bothEdge = false) {
    // The ratio field holds the ratio less one, so baudOf(32, 13) is 0x1F00000D. A ratio of 0
    // would wrap to 0xFF in the field; a register field of 0 has to be written as a bare divider,
    // as the OSR test does with 26U.
    return ((ratio - 1U) << 24) | sbr | (bothEdge ? 1U << 17 : 0U);
}

// 48 MHz / (32 * 13) = 115384.6 bit/s, 0.16 % above the terminal's 115200.
constexpr std::uint32_t kBaud115200 = baudOf(32, 13);
// Bit times in picoseconds, the unit of the device clock. The device's is 416 source clocks, about
// 8,666,667 ps, and the terminal's about 8,680,556 ps, so over a ten-bit frame the two drift apart
// by some 139 ns, a small part of one bit.
constexpr double kDeviceBitPs = 32.0 * 13.0 * 1e12 / 48e6;
constexpr double kTerminalBitPs = 1e12 / 115200.0;

class LpuartModel : public ::testing::Test {
protected:
    // The board has to be declared first, since the two references below are initialised from it.
    Board board;
    Device& device = board.device();
    Terminal& terminal = board.terminal();

    // Also called by hand in the tests that reset the device between rows, because a power-on
    // reset undoes these register writes. Whatever is added here must therefore bear being run
    // again in the middle of a test.
    void SetUp() override {
        // What the board set-up does: PORTA and LPUART0 gates, the pins in
        // their LPUART alternative, LPUART0 on IRC48M with HIRC running.
        device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as the firmware's start-up leaves it
        // Bit 20 is LPUART0's clock gate; the test that closes the gate writes this value without
        // it. The 0x200U below selects mux alternative 2 for each pin.
        write(reg::SIM_SCGC5, 0x00100382U);
        write(reg::PORTA_PCR(1), 0x200U);
        write(reg::PORTA_PCR(2), 0x200U);
        write(reg::MCG_MC, 0x80U, 1);
        write(reg::SIM_SOPT2, 1U << 26);
    }

    // An ASSERT in a helper ends the helper and not the test: a refused write is recorded as a
    // fatal failure, yet the caller's next line still runs. The width is given as 1 for the MCG,
    // OSC and PMC registers, which are written as bytes.
    void write(std::uint32_t address, std::uint32_t value, unsigned width = 4) {
        const BusResult r = device.write(address, width, value);
        ASSERT_TRUE(r.ok()) << r.fault->describe();
    }
    // A real bus read with its side effects: on DATA it takes the received byte, on STAT it counts
    // as a poll by the firmware. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::uint32_t read(std::uint32_t address) {
        const BusResult r = device.read(address, 4);
        EXPECT_TRUE(r.ok()) << r.fault->describe();
        return r.value;
    }
    // A peek, so a test can look at the flags as often as it likes without the model taking it for
    // the firmware polling STAT.
    std::uint32_t stat() { return *device.peek(reg::LPUART0_STAT, 4); }

    // BAUD goes first so that the transmitter and receiver are enabled with their rate already
    // set.
    void open(std::uint32_t baud, std::uint32_t ctrl = kTe | kRe) {
        write(reg::LPUART0_BAUD, baud);
        write(reg::LPUART0_CTRL, ctrl);
    }
    // Waits for room in the buffer by jumping from one device event to the next. This needs an
    // enabled transmitter with a running baud clock: without one TDRE would stay clear and there
    // might be no next event to dereference. It returns as soon as the last byte is written, so
    // callers run the clock on before they look at the terminal.
    void send(std::string_view text) {
        for (const char c : text) {
            while ((stat() & kTdre) == 0) device.advanceTo(*device.clock().nextEventTime());
            write(reg::LPUART0_DATA, static_cast<std::uint8_t>(c));
        }
    }
    // Takes seconds and drops any fraction of a picosecond. At 115200 a ten-bit frame lasts about
    // 86.8 us, so the usual runFor(1e-3) leaves room for eleven frames.
    void runFor(double seconds) { device.advanceTo(device.nowPs() + static_cast<std::uint64_t>(seconds * 1e12)); }
};

TEST_F(LpuartModel, AFrameTakesTenBitTimesAtTheRateBaudAndTheSourceClockGive) {
    open(kBaud115200);
    std::vector<LineEdge> edges;
    device.lpuart(0).txLine().edgeDriven.connect([&](const LineEdge& e) { edges.push_back(e); });

    const std::uint64_t t0 = device.nowPs();
    write(reg::LPUART0_DATA, 0x55U);  // 0 1010 1010 1: an edge at every bit
    EXPECT_NE(stat() & kTdre, 0U) << "the shifter took the byte at once";
    EXPECT_EQ(stat() & kTc, 0U);

    // The clock has not been advanced since the write, yet the whole frame's edges are here: the
    // model announces them at once, each stamped with the time at which it will occur. A listener
    // must go by timePs and not by the moment it is called.
    ASSERT_EQ(edges.size(), 10U);
    for (unsigned k = 0; k < 10; ++k) {
        EXPECT_NEAR(static_cast<double>(edges[k].timePs - t0), k * kDeviceBitPs, 1.0) << "edge " << k;
        EXPECT_EQ(edges[k].level, k % 2 == 1);
    }
    // The frame ends at 86,666,666.67 ps. This stops at 86,666,665 and the next advance at
    // 86,666,667, so TC is pinned to the end of the stop bit within two picoseconds.
    device.advanceTo(t0 + static_cast<std::uint64_t>(10 * kDeviceBitPs) - 1);
    EXPECT_EQ(stat() & kTc, 0U);
    device.advanceTo(t0 + static_cast<std::uint64_t>(std::ceil(10 * kDeviceBitPs)));
    EXPECT_NE(stat() & kTc, 0U) << "TC sets when the stop bit has left";
    EXPECT_EQ(terminal.text(), "U");
}

TEST_F(LpuartModel, TdreFollowsTheOneByteBufferAndFramesGoBackToBack) {
    open(kBaud115200);
    const std::uint64_t t0 = device.nowPs();
    write(reg::LPUART0_DATA, 'a');
    write(reg::LPUART0_DATA, 'b');
    EXPECT_EQ(stat() & kTdre, 0U) << "the second byte waits in the buffer";
    // The extra nanosecond carries the clock past the end of the frame in spite of the truncation
    // in runFor. It still holds after the second run, which stops about 1 ns after the second
    // frame has ended.
    runFor(10 * kDeviceBitPs * 1e-12 + 1e-9);
    EXPECT_NE(stat() & kTdre, 0U) << "it moved into the shifter when the first frame ended";
    EXPECT_EQ(stat() & kTc, 0U);
    runFor(10 * kDeviceBitPs * 1e-12);
    EXPECT_NE(stat() & kTc, 0U);
    ASSERT_EQ(terminal.received().size(), 2U);
    EXPECT_EQ(terminal.text(), "ab");
    EXPECT_NEAR(static_cast<double>(terminal.received()[1].startPs - t0), 10 * kDeviceBitPs, 1.0);
}

TEST_F(LpuartModel, SourceClockComesFromSopt2) {
    struct Case {
        const char* what;
        unsigned instance;
        // LPUART0's source is in bits 27..26: 0 none, 1 IRC48M, 2 OSCERCLK, 3 MCGIRCLK. LPUART1
        // has the same choice in bits 29..28.
        std::uint32_t sopt2;
        std::uint32_t mcgC1, mcgC2, mcgSc, mcgMc, oscCr;
        std::uint32_t hz;
    };
    // Each row names a source and the state of the registers that feed it, so a source that is
    // selected but not running gives 0 Hz. In the first LPUART1 row the field of LPUART0 points at
    // OSCERCLK, which is off there: reading the wrong field would give 0 instead of 48 MHz.
    const Case cases[] = {
        {"no clock selected", 0, 0U, 0x40, 0x01, 0, 0x80, 0, 0},
        {"IRC48M with HIRC on", 0, 1U << 26, 0x40, 0x01, 0, 0x80, 0, 48'000'000},
        {"IRC48M with HIRC off", 0, 1U << 26, 0x40, 0x01, 0, 0x00, 0, 0},
        {"OSCERCLK enabled", 0, 2U << 26, 0x40, 0x01, 0, 0, 0x80, 32'768},
        {"OSCERCLK not let out", 0, 2U << 26, 0x40, 0x01, 0, 0, 0x00, 0},
        {"OSCERCLK, the crystal still starting", 0, 2U << 26, 0x40, 0x05, 0, 0, 0x80, 0},
        {"MCGIRCLK 8 MHz / 2 / 4", 0, 3U << 26, 0x42, 0x01, 0x02, 0x02, 0, 1'000'000},
        {"MCGIRCLK 2 MHz", 0, 3U << 26, 0x42, 0x00, 0, 0, 0, 2'000'000},
        {"MCGIRCLK gated", 0, 3U << 26, 0x40, 0x01, 0, 0, 0, 0},
        {"LPUART1 reads bits 29..28", 1, (1U << 28) | (2U << 26), 0x40, 0x01, 0, 0x80, 0, 48'000'000},
        {"LPUART1 ignores LPUART0's field", 1, 1U << 26, 0x40, 0x01, 0, 0x80, 0, 0},
    };
    // Every row writes all six registers, so no row depends on what the one before it left behind.
    for (const Case& c : cases) {
        write(reg::SIM_SOPT2, c.sopt2);
        write(reg::MCG_C1, c.mcgC1, 1);
        write(reg::MCG_C2, c.mcgC2, 1);
        write(reg::MCG_SC, c.mcgSc, 1);
        write(reg::MCG_MC, c.mcgMc, 1);
        write(reg::OSC0_CR, c.oscCr, 1);
        EXPECT_EQ(device.lpuart(c.instance).sourceClockHz(), c.hz) << c.what;
        EXPECT_EQ(device.clocks().lpuart[c.instance], c.hz) << c.what << ": the clock tree says the same";
    }
    // The oscillator the last OSCERCLK row started delivers the crystal once it runs.
    write(reg::SIM_SOPT2, 2U << 26);
    // The rows after the crystal's set C2 back to 0x01 or 0x00 and CR to 0, so both are written
    // again, and the full start-up time is allowed from here.
    write(reg::MCG_C2, 0x05, 1);
    write(reg::OSC0_CR, 0x80, 1);
    device.advanceTo(device.nowPs() + kCrystalStartupPs);
    EXPECT_EQ(device.lpuart(0).sourceClockHz(), kCrystalHz);
}

TEST_F(LpuartModel, NothingLeavesWithoutABaudClock) {
    write(reg::SIM_SOPT2, 0U);
    open(kBaud115200);
    write(reg::LPUART0_DATA, 'x');
    // With a clock the first byte would go straight into the shifter and TDRE would stay set, as
    // in the frame timing test. Here it has to wait in the buffer.
    EXPECT_EQ(stat() & kTdre, 0U);
    EXPECT_FALSE(device.clock().nextEventTime().has_value()) << "no frame is under way";
    // Selecting the clock does not start it by itself; the next LPUART write does, as the shifter is clocked again.
    write(reg::SIM_SOPT2, 1U << 26);
    write(reg::LPUART0_BAUD, kBaud115200);
    runFor(1e-3);
    EXPECT_EQ(terminal.text(), "x");
}

TEST_F(LpuartModel, OsrZeroMeansSixteenAndBothEdgeDoesNotChangeTheRate) {
    // Each value divides by 16 * 26 = 416, the same as 32 * 13, hence 115384.6 bit/s. The bare 26U
    // has a ratio field of 0; were that taken as "field plus one", the ratio would be 1 and the
    // rate sixteen times too high.
    for (const std::uint32_t baud : {baudOf(16, 26), 26U, baudOf(16, 26, true)}) {
        write(reg::LPUART0_BAUD, baud);
        const auto bit = device.lpuart(0).bitTime();
        ASSERT_TRUE(bit.has_value());
        EXPECT_NEAR(bit->baud(), 48e6 / 416, 1e-6) << std::hex << baud;
    }
    write(reg::LPUART0_BAUD, (1U << 24) | 26U);  // ratio 2 is reserved
    EXPECT_FALSE(device.lpuart(0).bitTime().has_value());
    write(reg::LPUART0_BAUD, baudOf(16, 0));
    EXPECT_FALSE(device.lpuart(0).bitTime().has_value()) << "SBR 0 stops the baud-rate generator";
}

TEST_F(LpuartModel, TypedByteSetsRdrfAtItsStopBitAndReadingDataTakesIt) {
    open(kBaud115200);
    EXPECT_EQ(read(reg::LPUART0_DATA), kRxempt);
    const std::uint64_t t0 = device.nowPs();
    terminal.type("Z");
    // Nine terminal bit times, 78,125,000 ps, is where the stop bit begins, and ten is where it
    // ends. RDRF has to set between the two, which leaves the exact sampling point inside the stop
    // bit open.
    device.advanceTo(t0 + static_cast<std::uint64_t>(9 * kTerminalBitPs));
    EXPECT_EQ(stat() & kRdrf, 0U);
    EXPECT_NE(stat() & kRaf, 0U) << "the receiver is busy with the frame";
    device.advanceTo(t0 + static_cast<std::uint64_t>(10 * kTerminalBitPs));
    EXPECT_NE(stat() & kRdrf, 0U);
    EXPECT_EQ(stat() & kRaf, 0U);
    EXPECT_EQ(stat() & (kNf | kFe | kPf | kOr), 0U);
    EXPECT_EQ(*device.peek(reg::LPUART0_DATA, 4), std::uint32_t{'Z'}) << "peeking does not take the byte";
    EXPECT_NE(stat() & kRdrf, 0U);
    EXPECT_EQ(read(reg::LPUART0_DATA), std::uint32_t{'Z'});
    EXPECT_EQ(stat() & kRdrf, 0U);
    // An emptied DATA still shows the last byte, now with the empty mark beside it; the first read
    // of this test, before anything had come in, gave the mark alone. Code that wants to know
    // whether a byte is new has to look at the mark or at RDRF.
    EXPECT_EQ(read(reg::LPUART0_DATA), std::uint32_t{'Z'} | kRxempt);
}

// The firmware waits for a character when it polls STAT and finds none, the
// receiver on and nothing left to send: said on the second such read in a
// row, once until a character, a write or a reset comes between.
TEST_F(LpuartModel, ASecondEmptyReadOfStatWithNothingToSendSaysTheFirmwareAwaitsACharacter) {
    open(kBaud115200);
    int awaited = 0;
    device.lpuart(0).characterAwaited.connect([&] { ++awaited; });
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 0) << "one read is no wait";
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 1);
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 1) << "said once per wait";

    // Sending: the last read of a wait for TC sees the shifter idle, once, and the firmware goes on.
    write(reg::LPUART0_DATA, 'A');
    // An event is sure to be pending while TC is clear, because the frame is still being shifted
    // out.
    while ((stat() & kTc) == 0) {
        read(reg::LPUART0_STAT);
        device.advanceTo(*device.clock().nextEventTime());
    }
    // The loop ended on stat(), a peek that does not count. This is therefore the first poll with
    // nothing left to send, and the read after the next check is the second, which gives the
    // signal.
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 1) << "polling the transmitter is no wait for a character";
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 2) << "a second read with nothing left to send is";

    // A character, then reading DATA: the next wait is another.
    terminal.type("Z");
    // 100 us is enough for one character of 86.8 us to arrive whole.
    runFor(1e-4);
    read(reg::LPUART0_STAT);
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 2) << "a character waits in DATA";
    read(reg::LPUART0_DATA);
    read(reg::LPUART0_STAT);
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 3);

    // With the receiver off nothing is awaited.
    write(reg::LPUART0_CTRL, kTe);
    read(reg::LPUART0_STAT);
    read(reg::LPUART0_STAT);
    EXPECT_EQ(awaited, 3);
}

TEST_F(LpuartModel, AByteNotReadInTimeIsOverrunAndNothingIsStoredUntilOrIsCleared) {
    open(kBaud115200);
    std::string received;  // S stored, D dropped, one per character that came in
    device.lpuart(0).characterReceived.connect([&](Lpuart::CharacterReceived r) {
        received += r == Lpuart::CharacterReceived::Stored ? 'S' : 'D';
    });
    terminal.type("abc");
    runFor(1e-3);
    EXPECT_EQ(received, "SDD") << "b overruns, c comes while OR is set";
    EXPECT_NE(stat() & kOr, 0U);
    // Reading DATA empties the buffer and clears RDRF but leaves OR set. That is why d is dropped
    // below although there is room for it; writing 1 to OR is what lets e in.
    EXPECT_EQ(read(reg::LPUART0_DATA), std::uint32_t{'a'}) << "the first byte stays, the later ones are lost";

    terminal.type("d");
    runFor(1e-3);
    EXPECT_EQ(stat() & kRdrf, 0U) << "OR still set: d is not stored";

    write(reg::LPUART0_STAT, kOr);
    EXPECT_EQ(stat() & kOr, 0U);
    terminal.type("e");
    runFor(1e-3);
    EXPECT_EQ(read(reg::LPUART0_DATA), std::uint32_t{'e'});
    EXPECT_EQ(received, "SDDDS");
}

TEST_F(LpuartModel, InjectedLineFaultsSetTheirFlagsWithTheByte) {
    struct Case {
        FrameFault fault;
        // A parity fault needs a parity bit to spoil, so that row alone runs as 8E1. 0x5A has four
        // ones, which makes the right even parity bit 0.
        bool evenParity;
        std::uint32_t flag;
        std::uint32_t dataBit;  // 0: DATA has no mark for it
        std::uint32_t value;    // the data bits received
    };
    const Case cases[] = {
        {FrameFault::Framing, false, kFe, 1U << 13, 0x5A},
        {FrameFault::Noise, false, kNf, 1U << 15, 0x5A},
        {FrameFault::Parity, true, kPf, 1U << 14, 0x5A},
        // A break is a zero character whose stop bit is low.
        {FrameFault::Break, false, kFe, 1U << 13, 0x00},
        // The byte twice, back to back: the second finds the first unread.
        {FrameFault::Overrun, false, kOr, 0, 0x5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.fault)));
        TerminalSettings settings;
        if (c.evenParity) settings.format.parity = Parity::Even;
        terminal.setSettings(settings);
        // With parity the character is 9 bits: 8 data and the parity bit (M, PE).
        open(kBaud115200, kTe | kRe | (c.evenParity ? 0x12U : 0U));
        // Writes 1 to the flags that clear that way, so that nothing left from the row before is
        // taken for this row's fault. Bit 29, kMsbf, is 0 in this value, which keeps the order at
        // LSB first.
        write(reg::LPUART0_STAT, 0xC01FC000U);

        terminal.type(0x5A, c.fault);
        runFor(1e-3);
        const std::uint32_t errors = kNf | kFe | kPf | kOr;
        // The comparison is exact: the fault sets its own flag and none of the other three, and
        // RDRF shows that a character was stored nevertheless. In the overrun row the stored one
        // is the first of the two.
        EXPECT_EQ(stat() & (errors | kRdrf), c.flag | kRdrf);
        // This read also makes room. Without it the follow-up byte further down would find the
        // buffer full and set OR.
        const std::uint32_t data = read(reg::LPUART0_DATA);
        EXPECT_EQ(data & 0xFFU, c.value) << "the data bits arrive";
        if (c.dataBit != 0) {
            EXPECT_NE(data & c.dataBit, 0U) << "DATA marks the character";
        }

        write(reg::LPUART0_STAT, c.flag);
        EXPECT_EQ(stat() & errors, 0U) << "write 1 to clear";
        terminal.type(0x5A);
        runFor(1e-3);
        EXPECT_EQ(stat() & errors, 0U) << "the next byte is clean";
        EXPECT_EQ(read(reg::LPUART0_DATA) & 0xFFU, 0x5AU);
        // Both directions are switched off before the next row changes the terminal's settings and
        // the character length.
        write(reg::LPUART0_CTRL, 0U);
    }
}

TEST_F(LpuartModel, ReadOnlyFlagsIgnoreWritesAndMsbfIsWritable) {
    open(kBaud115200);
    terminal.type("q");
    runFor(1e-3);
    const std::uint32_t before = stat();
    // An idle transmitter and one unread byte give a state in which these three flags are all 1,
    // so that a write which wrongly cleared one of them would show.
    ASSERT_EQ(before & (kTdre | kTc | kRdrf), kTdre | kTc | kRdrf);
    write(reg::LPUART0_STAT, 0x01E00000U);  // RAF, TDRE, TC, RDRF written 1
    EXPECT_EQ(stat(), before);
    write(reg::LPUART0_STAT, 0U);
    EXPECT_EQ(stat(), before) << "and written 0";
    write(reg::LPUART0_STAT, kMsbf);
    EXPECT_EQ(stat(), before | kMsbf);
}

TEST_F(LpuartModel, IdleSetsOnceAfterALineIdleForTheConfiguredCharacters) {
    open(kBaud115200, kTe | kRe | (1U << 8) | (1U << 2));  // two idle characters, counted after the stop bit
    const std::uint64_t t0 = device.nowPs();
    terminal.type("i");
    // The character's own 10 bit times, then 2 idle characters of 10.
    device.advanceTo(t0 + static_cast<std::uint64_t>(29.5 * kDeviceBitPs));
    EXPECT_EQ(stat() & kIdle, 0U);
    device.advanceTo(t0 + static_cast<std::uint64_t>(30.5 * kDeviceBitPs));
    EXPECT_NE(stat() & kIdle, 0U);
    write(reg::LPUART0_STAT, kIdle);
    runFor(10e-3);
    EXPECT_EQ(stat() & kIdle, 0U) << "no new character, no new IDLE";
}

TEST_F(LpuartModel, IdleDoesNotSetWhileCharactersKeepComing) {
    open(kBaud115200, kTe | kRe | (1U << 2));
    terminal.type("abcdef");
    // Each turn lasts one terminal frame and empties DATA, so the next character finds room. The
    // characters follow each other without a gap, so the idle count is broken off by every new
    // start bit; it completes in the run after the loop.
    for (int i = 0; i < 6; ++i) {
        runFor(10 * kTerminalBitPs * 1e-12);
        (void)read(reg::LPUART0_DATA);
        EXPECT_EQ(stat() & kIdle, 0U) << "byte " << i;
    }
    runFor(1e-3);
    EXPECT_NE(stat() & kIdle, 0U);
}

TEST_F(LpuartModel, FrameFormatsMatchingTheTerminalArriveClean) {
    struct Case {
        const char* what;
        // In CTRL 0x10 makes the character nine bits, bit 11 makes it seven, 0x02 turns parity on
        // and 0x01 makes it odd; bit 13 of BAUD adds the second stop bit. The parity bit counts as
        // part of the character: 8E1 needs nine bits, 0x12, while 7E1 fits into the usual eight
        // with 0x02 alone.
        std::uint32_t baudBits, ctrlBits, statBits;
        FrameFormat format;
    };
    const Case cases[] = {
        {"8N1", 0, 0, 0, {8, Parity::None, 1, false}},
        {"8E1", 0, 0x12, 0, {8, Parity::Even, 1, false}},
        {"8O2", 1U << 13, 0x13, 0, {8, Parity::Odd, 2, false}},
        {"7E1", 0, 0x02, 0, {7, Parity::Even, 1, false}},
        {"7N1", 0, 1U << 11, 0, {7, Parity::None, 1, false}},
        {"9N1", 0, 0x10, 0, {9, Parity::None, 1, false}},
        {"8N1 MSB first", 0, 0, kMsbf, {8, Parity::None, 1, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        terminal.setSettings({115200, c.format});
        // STAT is written before open() so that the bit order is settled when the transmitter and
        // receiver come on.
        write(reg::LPUART0_STAT, c.statBits);
        open(kBaud115200 | c.baudBits, kTe | kRe | c.ctrlBits);
        EXPECT_EQ(device.lpuart(0).frameFormat(), c.format);
        terminal.clearReceived();
        send("Ok");
        runFor(1e-3);
        ASSERT_EQ(terminal.received().size(), 2U);
        EXPECT_TRUE(terminal.received()[0].clean() && terminal.received()[1].clean());
        EXPECT_EQ(terminal.received()[0].value, 'O');
        EXPECT_EQ(terminal.received()[1].value, 'k');

        // Cuts the pattern to the data bits of the format: 0x1A5 for nine, 0xA5 for eight, 0x25
        // for seven. The same mask on DATA below removes the parity bit and the marks above the
        // data.
        const std::uint16_t mask = static_cast<std::uint16_t>((1U << c.format.dataBits) - 1U);
        terminal.type(static_cast<std::uint16_t>(0x1A5U & mask));
        runFor(1e-3);
        EXPECT_EQ(stat() & (kNf | kFe | kPf), 0U);
        EXPECT_EQ(read(reg::LPUART0_DATA) & mask, 0x1A5U & mask);
        write(reg::LPUART0_CTRL, 0U);
    }
}

// Each interrupt enable of CTRL raises LPUART0's NVIC line (12) while its own
// flag is set, and the line falls with the flag.
TEST_F(LpuartModel, EachEnabledFlagRaisesTheInterruptLineWhileItIsSet) {
    const Lpuart& lpuart = device.lpuart(0);
    const auto clear = [&](std::uint32_t flag) { write(reg::LPUART0_STAT, flag); };
    const struct {
        const char* what;
        std::uint32_t enable;  // CTRL
        std::uint32_t flag;    // STAT
        // An empty raise stands for a flag that an idle transmitter already has set. The lambdas
        // capture by reference and run within the loop, after the row's own reset and set-up.
        std::function<void()> raise, lower;
    } cases[] = {
        {"TIE: the buffer empty", 1U << 23, kTdre, [] {},
         [&] {
             write(reg::LPUART0_DATA, 'a');  // into the shifter at once
             write(reg::LPUART0_DATA, 'b');  // waits in the buffer
         }},
        {"TCIE: the last frame gone", 1U << 22, kTc, [] {}, [&] { write(reg::LPUART0_DATA, 'c'); }},
        {"RIE: a byte received", 1U << 21, kRdrf, [&] { terminal.type("r"); }, [&] { read(reg::LPUART0_DATA); }},
        {"ILIE: the line idle after a byte", 1U << 20, kIdle, [&] { terminal.type("i"); }, [&] { clear(kIdle); }},
        {"ORIE: a byte lost", 1U << 27, kOr, [&] { terminal.type("ab"); }, [&] { clear(kOr); }},
        {"NEIE: noise", 1U << 26, kNf, [&] { terminal.type('n', FrameFault::Noise); }, [&] { clear(kNf); }},
        {"FEIE: a framing error", 1U << 25, kFe, [&] { terminal.type('f', FrameFault::Framing); }, [&] { clear(kFe); }},
        {"PEIE: a parity error", 1U << 24, kPf, [&] { terminal.type('p', FrameFault::Parity); }, [&] { clear(kPf); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A power-on reset for each row, so that neither a flag nor a pending interrupt is carried
        // over from the one before.
        device.reset(ResetKind::PowerOn);
        SetUp();
        const bool parity = c.flag == kPf;
        terminal.setSettings({115200, {8, parity ? Parity::Even : Parity::None, 1, false}});
        const std::uint32_t ctrl = kTe | kRe | (parity ? 0x12U : 0U);
        open(kBaud115200, ctrl);
        write(reg::NVIC_ISER, 1U << 12);

        // Without its enable the flag raises nothing.
        c.raise();
        runFor(1e-3);
        ASSERT_NE(stat() & c.flag, 0U);
        EXPECT_FALSE(lpuart.interruptRequested());
        EXPECT_FALSE(device.nvic().pending(12));

        write(reg::LPUART0_CTRL, ctrl | c.enable);
        EXPECT_TRUE(lpuart.interruptRequested()) << "the enable raises the line while the flag stands";
        EXPECT_TRUE(device.nvic().pending(12));
        write(reg::NVIC_ICPR, 1U << 12);
        EXPECT_TRUE(device.nvic().pending(12)) << "a level: pending again while it is high";

        // Lowering touches the row's own flag. After the noise row, for example, the byte is still
        // unread and RDRF stands, but RIE is off, so the line falls all the same.
        c.lower();
        EXPECT_EQ(stat() & c.flag, 0U);
        EXPECT_FALSE(lpuart.interruptRequested());
        // Pending is a latch separate from the line, so it is cleared first; that it then stays
        // clear, unlike above, shows that the line is low.
        write(reg::NVIC_ICPR, 1U << 12);
        EXPECT_FALSE(device.nvic().pending(12)) << "the line fell with the flag";
        EXPECT_FALSE(device.nvic().pending(13)) << "LPUART1's line is another";
    }
}

TEST_F(LpuartModel, Lpuart1RaisesLine13) {
    // The set-up's value with bit 21 added, the clock gate of LPUART1.
    write(reg::SIM_SCGC5, 0x00300382U);
    write(reg::LPUART_CTRL(1), 1U << 22);  // TCIE; TC is set out of reset
    EXPECT_TRUE(device.lpuart(1).interruptRequested());
    EXPECT_TRUE(device.nvic().pending(13));
    EXPECT_FALSE(device.nvic().pending(12));
    write(reg::LPUART_CTRL(1), 0);
    write(reg::NVIC_ICPR, 1U << 13);
    EXPECT_FALSE(device.nvic().pending(13));
}

TEST_F(LpuartModel, ARateMoreThanAFewPercentOffGarblesAtTheTerminal) {
    // 48 MHz over ratio x divider against the terminal's 115200.
    struct Case {
        unsigned ratio, sbr;
        double offPercent;
        bool clean;
    };
    const Case cases[] = {
        {32, 13, 0.16, true}, {17, 24, 2.1, true}, {17, 25, -2.0, true},
        {8, 49, 6.3, false},  {12, 37, -6.2, false}, {25, 20, -16.7, false},
    };
    const std::string text = "Hello, terminal!\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offPercent);
        // Checks the table itself: 48 MHz / (8 * 49) is 122,449 bit/s, 6.3 % above 115200. The
        // error adds up over a frame. For a receiver that samples in mid-bit, the stop bit is 9.5
        // bit times after the start edge: 2.1 % has moved it by 0.2 of a bit there, 6.3 % by 0.6,
        // which is already the neighbouring bit.
        EXPECT_NEAR((48e6 / (c.ratio * c.sbr) / 115200 - 1) * 100, c.offPercent, 0.05);
        terminal.clearReceived();
        open(baudOf(c.ratio, c.sbr));
        send(text);
        runFor(5e-3);
        // The text is compared as well as the flags, because a wrongly sampled byte can still end
        // in a valid stop bit and carry no error.
        bool allClean = terminal.text() == text;
        for (const TerminalByte& b : terminal.received()) allClean = allClean && !b.framingError && !b.parityError;
        EXPECT_EQ(allClean, c.clean) << "received \"" << terminal.text() << "\"";
    }
}

TEST_F(LpuartModel, TheTerminalsOwnSettingsDecideWhatItSees) {
    open(kBaud115200);
    // One bit at 9600 lasts 104 us, longer than a whole frame from the device, so the three
    // letters pass within about two and a half of the terminal's bits. The 5 ms give its own slow
    // frame, a little over 1 ms, time to finish.
    terminal.setSettings({9600, {}});
    send("abc");
    runFor(5e-3);
    EXPECT_NE(terminal.text(), "abc");
    terminal.clearReceived();
    // The stop bit now falls where the terminal expects parity. For 'a', 0x61 with three ones, a 1
    // there is even right, but the start bit of 'b' then stands in the place of the stop bit.
    terminal.setSettings({115200, {8, Parity::Even, 1, false}});
    send("abc");
    runFor(5e-3);
    bool anyError = false;
    for (const TerminalByte& b : terminal.received()) anyError = anyError || !b.clean();
    EXPECT_TRUE(anyError) << "8N1 frames read as 8E1";
}

TEST_F(LpuartModel, LinesCrossOnlyWhereThePinMuxAndSopt5RouteThem) {
    const struct {
        const char* what;
        std::uint32_t pcr1, pcr2, sopt5;
        bool tx, rx;
    } cases[] = {
        {"PTA1, PTA2 in mux 2, SOPT5 0", 0x200U, 0x200U, 0x00000000U, true, true},
        {"PTA2 as a GPIO", 0x200U, 0x100U, 0x00000000U, false, true},
        {"PTA1 disabled", 0x000U, 0x200U, 0x00000000U, true, false},
        {"TXSRC 1: transmit modulated by TPM1", 0x200U, 0x200U, 0x00000001U, false, true},
        {"TXSRC 2: transmit modulated by TPM2", 0x200U, 0x200U, 0x00000002U, false, true},
        {"RXSRC 1: receive from CMP0", 0x200U, 0x200U, 0x00000004U, true, false},
        {"LPUART1's and the open-drain bits change nothing", 0x200U, 0x200U, 0x00070070U, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(ResetKind::PowerOn);
        SetUp();
        // Replaces the mux values the set-up has just written, with the transmitter and receiver
        // still off.
        write(reg::PORTA_PCR(1), c.pcr1);
        write(reg::PORTA_PCR(2), c.pcr2);
        write(reg::SIM_SOPT5, c.sopt5);
        open(kBaud115200);
        terminal.clearReceived();
        send("x");
        runFor(1e-3);
        // The shifter runs whether or not a pin carries its output, so TC sets in every row. A
        // lost route shows at the terminal and not in the LPUART's flags.
        EXPECT_NE(stat() & kTc, 0U) << "the frame was shifted out";
        EXPECT_EQ(terminal.text(), c.tx ? "x" : "");
        terminal.type("y");
        runFor(1e-3);
        EXPECT_EQ((stat() & kRdrf) != 0, c.rx);
        if (c.rx) {
            EXPECT_EQ(read(reg::LPUART0_DATA) & 0xFFU, std::uint32_t{'y'});
        }
    }
}

// What the terminal makes of 'U' (0 1010 1010 1) when the transmitter stops
// `bits` bit times into the frame: the level then stays on the line.
TEST_F(LpuartModel, AFrameCutByVlls3ArrivesCutAsOnTheLine) {
    const struct {
        const char* what;
        double bits;
        bool held;  // the level the pin keeps
        bool framingError;
    } cases[] = {
        {"in the start bit", 0.5, false, true},
        {"in data bit 1, a 0", 2.5, false, true},
        {"in data bit 6, a 1", 7.5, true, false},
        {"in the stop bit: the frame was whole", 9.5, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(ResetKind::PowerOn);
        SetUp();
        open(kBaud115200);
        terminal.clearReceived();
        const std::uint64_t t0 = device.nowPs();
        write(reg::LPUART0_DATA, 'U');
        device.advanceTo(t0 + static_cast<std::uint64_t>(c.bits * kDeviceBitPs));
        device.setPowerMode(PowerMode::Vlls3);
        runFor(5e-3);
        EXPECT_EQ(device.lpuart(0).txLine().levelAt(device.nowPs()), c.held) << "the pin holds its level";
        // A held level fills the rest of the frame. Cut at 2.5, the line stays low from data bit 1
        // on, stop bit included, hence the framing error. Cut at 7.5, it stays high from data bit
        // 6 on: bit 7 turns from 0 to 1 and 0x55 would read as 0xD5 with a good stop bit, so the
        // value alone gives it away.
        if (c.bits < 9.0) {
            ASSERT_LE(terminal.received().size(), 1U);
            for (const TerminalByte& b : terminal.received()) {
                EXPECT_FALSE(b.clean() && b.value == 'U') << "the byte did not leave whole";
                EXPECT_EQ(b.framingError, c.framingError);
            }
        } else {
            EXPECT_EQ(terminal.text(), "U");
        }
        device.setPowerMode(PowerMode::Run);
    }
}

TEST_F(LpuartModel, AResetOrAClosedGateCutsTheFrameAndAResetLetsTheLineIdle) {
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "power-on reset" : "clock gate closed");
        device.reset(ResetKind::PowerOn);
        SetUp();
        open(kBaud115200);
        terminal.clearReceived();
        const std::uint64_t t0 = device.nowPs();
        write(reg::LPUART0_DATA, 0x00U);  // low from the start bit to the stop bit
        // Data bit n begins n + 1 bit times into the frame, so 4.2 is just inside bit 3 and before
        // its middle. With the line rising here, bits 0 to 2 have been 0 and bits 3 to 7 read 1,
        // which is 0xF8. A cut later in the same bit could leave bit 3 at 0.
        device.advanceTo(t0 + static_cast<std::uint64_t>(4.2 * kDeviceBitPs));
        if (reset) {
            device.reset(ResetKind::PowerOn);
        } else {
            // The set-up's value without bit 20, which stops LPUART0's clock in mid-frame.
            write(reg::SIM_SCGC5, 0x00000382U);
        }
        runFor(5e-3);
        EXPECT_EQ(device.lpuart(0).txLine().levelAt(device.nowPs()), reset)
            << "a reset releases the pin; a stopped clock leaves it where it was";
        ASSERT_EQ(terminal.received().size(), 1U);
        const TerminalByte& b = terminal.received()[0];
        if (reset) {
            // The line rose at the reset, early in data bit 3: from there on the frame reads as 1s.
            EXPECT_TRUE(b.clean());
            EXPECT_EQ(b.value, 0xF8U);
        } else {
            EXPECT_TRUE(b.framingError) << "held low through the stop bit";
        }
    }
}

TEST_F(LpuartModel, AfterAVllsWakeupNothingCrossesThePinsUntilAckiso) {
    device.setPowerMode(PowerMode::Vlls3);
    // This kind of reset leaves the pins held, as the next line makes sure; the rest of the test
    // rests on it.
    device.reset(ResetKind::VllsWakeup);
    ASSERT_TRUE(device.pinsHeld());
    SetUp();  // the board set-up again, with the pins still held
    open(kBaud115200);
    // The transmitter itself works while the pins are held: x is shifted out and lost at the pin.
    send("x");
    terminal.type("y");
    runFor(2e-3);
    EXPECT_TRUE(terminal.received().empty()) << "the held pin does not follow the transmitter";
    EXPECT_EQ(stat() & kRdrf, 0U) << "nor does the receiver see the terminal";

    // Writing 1 to bit 3, ACKISO, releases the pins.
    write(reg::PMC_REGSC, 0x08U, 1);
    ASSERT_FALSE(device.pinsHeld());
    send("z");
    terminal.type("w");
    runFor(2e-3);
    // The terminal's record has not been cleared since the start, so a lone "z" also shows that x
    // is not delivered late.
    EXPECT_EQ(terminal.text(), "z");
    EXPECT_EQ(read(reg::LPUART0_DATA) & 0xFFU, std::uint32_t{'w'});
}

TEST_F(LpuartModel, ReceiverOffIgnoresTheLine) {
    open(kBaud115200, kTe);
    terminal.type("a");
    runFor(1e-3);
    EXPECT_EQ(stat() & (kRdrf | kRaf), 0U);
    write(reg::LPUART0_CTRL, kTe | kRe);
    terminal.type("b");
    runFor(1e-3);
    // The comparison takes in the whole register: the byte is new, without kRxempt, and nothing of
    // the 'a' sent while the receiver was off has been kept.
    EXPECT_EQ(read(reg::LPUART0_DATA), std::uint32_t{'b'});
    EXPECT_EQ(stat() & (kFe | kNf | kOr), 0U);
}

TEST_F(LpuartModel, ResetStopsTheTransmitterAndClearsTheRegisters) {
    open(kBaud115200);
    write(reg::LPUART0_DATA, 'a');
    write(reg::LPUART0_DATA, 'b');
    device.reset(ResetKind::PowerOn);
    runFor(1e-3);
    // Looks for 'b' alone, since the reset cuts 'a' in the shifter and what the terminal makes of
    // that is left open here.
    EXPECT_EQ(terminal.text().find('b'), std::string::npos) << "the buffered byte is gone";
    // LPUART0's clock gate is opened again before its registers are read back.
    write(reg::SIM_SCGC5, 0x00100182U);
    // The reset value is a ratio field of 15, which means 16, with a divider of 4. STAT below has
    // just TDRE and TC set, bits 23 and 22: an empty, idle transmitter.
    EXPECT_EQ(read(reg::LPUART0_BAUD), 0x0F000004U);
    EXPECT_EQ(stat(), 0x00C00000U);
    EXPECT_EQ(read(reg::LPUART0_CTRL), 0U);
}

}  // namespace
}  // namespace tdr71x::model
