// Snapshots of the device model: the archive's encoding and its refusals,
// the clock's queue put back onto the right sources, and a board saved at
// many points of a wake cycle and put back into another board, which then
// runs on exactly as the board that never stopped.
#include "device_registers.h"
#include "model/board.h"
#include "model/power_model.h"
#include "model/snapshot.h"
#include "power_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// ---- The archive.

struct Sample {
    bool flag = false;
    std::uint8_t small = 0;
    std::int32_t negative = 0;
    std::uint64_t big = 0;
    unsigned __int128 huge = 0;
    double fraction = 0;
    PowerMode mode = PowerMode::Run;
    std::optional<std::uint16_t> maybe;
    std::vector<std::string> names;
    std::deque<LineEdge> edges;
    std::array<bool, 3> bits{};
    std::vector<bool> packed;
    std::pair<std::uint32_t, std::optional<double>> pair;

    void archiveState(StateArchive& a) {
        a.fields(flag, small, negative, big, huge, fraction, mode, maybe, names, edges, bits, packed, pair);
    }
    bool operator==(const Sample&) const = default;
};

Sample filledSample() {
    Sample s;
    s.flag = true;
    s.small = 0xA5;
    s.negative = -123456;
    s.big = 0x0123456789ABCDEFULL;
    s.huge = static_cast<unsigned __int128>(s.big) << 64 | 42U;
    s.fraction = 1.0 / 3.0;
    s.mode = PowerMode::Vlls3;
    s.maybe = 0xBEEF;
    s.names = {"", "LPUART0", std::string(300, 'x')};
    s.edges = {{10, false}, {20, true}};
    s.bits = {true, false, true};
    s.packed = {false, true, true, false, true};
    s.pair = {7, 2.5};
    return s;
}

TEST(StateArchive, PutsBackWhatItSavedWhateverStateTheTargetWasIn) {
    const Sample saved = filledSample();
    Snapshot snapshot;
    snapshot.save("sample", saved);

    Sample target;  // empty where saved is full
    snapshot.restore("sample", target);
    EXPECT_EQ(target, saved);

    Sample empty;
    Snapshot emptySnapshot;
    emptySnapshot.save("sample", empty);
    emptySnapshot.restore("sample", target);  // full where the saved one is empty
    EXPECT_EQ(target, empty);
}

TEST(StateArchive, RefusesBytesThatDoNotFitByTheSectionsName) {
    Snapshot good;
    good.save("sample", filledSample());
    const std::vector<std::uint8_t> bytes(good.section("sample").begin(), good.section("sample").end());

    const auto refusal = [](std::vector<std::uint8_t> damaged) -> std::string {
        Snapshot s;
        s.add("sample") = std::move(damaged);
        Sample target;
        try {
            s.restore("sample", target);
        } catch (const SnapshotError& e) {
            return e.what();
        }
        return "restored";
    };
    std::vector<std::uint8_t> flag = bytes;
    flag[0] = 2;
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    std::vector<std::uint8_t> count = bytes;
    // The count of names: after the flag, the bytes, the integers, the
    // double, the mode and the optional.
    const std::size_t namesAt = 1 + 1 + 4 + 8 + 16 + 8 + 1 + 1 + 2;
    count[namesAt + 7] = 0x7F;

    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    } cases[] = {
        {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1),
         "the state of sample does not fit this board: it ends early"},
        {"a byte too many", longer, "the state of sample does not fit this board: 1 bytes are left over"},
        {"a flag of 2", flag, "the state of sample does not fit this board: a flag is neither 0 nor 1"},
        {"a count of 2^62", count, "the state of sample does not fit this board: a count runs past its end"},
        {"nothing", {}, "the state of sample does not fit this board: it ends early"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes), c.expected) << c.what;

    Sample target;
    try {
        good.restore("other", target);
        ADD_FAILURE() << "a missing section was restored";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "the snapshot has no state of other");
    }
    EXPECT_THROW(good.add("sample"), SnapshotError) << "two sections of one name";
}

// ---- The clock's queue.

// Two sources that log what they are told, and a clock.
struct Sources {
    VirtualClock clock;
    std::string log;
    EventSource a{clock, "a", [this](std::uint32_t what) { log += "a" + std::to_string(what) + "@" + now(); }};
    EventSource b{clock, "b", [this](std::uint32_t what) {
                      log += "b" + std::to_string(what) + "@" + now();
                      if (what == 1) this->b.after(5, 9);  // an event that schedules the next
                  }};
    std::string now() const { return std::to_string(clock.now()) + " "; }
};

TEST(VirtualClockSnapshot, PutsTheQueueBackOntoTheSourcesOfTheSameNames) {
    Sources one;
    one.clock.advanceCycles(1, 3U);  // a third of a second, and a remainder
    const std::uint64_t t = one.clock.now();
    one.a.at(t + 30, 3);
    one.b.at(t + 10, 1);
    one.a.at(t + 30, 4);  // a tie: after the first at the same time
    one.clock.wakeAt(t + 20);
    one.b.at(t + 40, 2, VirtualClock::Kind::Quiet);
    one.a.after(0, 5);
    Snapshot snapshot;
    snapshot.save("clock", one.clock);

    Sources two;
    two.a.at(1, 7);  // a queue of its own, dropped by the restore
    two.clock.advanceTo(1);
    snapshot.restore("clock", two.clock);
    EXPECT_EQ(two.log, "a7@1 ");
    two.log.clear();
    EXPECT_EQ(two.clock.now(), one.clock.now());
    EXPECT_EQ(two.clock.cycleRemainder(3U), one.clock.cycleRemainder(3U));
    EXPECT_EQ(two.clock.nextLoudEventTime(), one.clock.nextLoudEventTime());

    const std::uint64_t end = one.clock.now() + 1'000'000'000'000ULL;
    one.clock.advanceTo(end);
    two.clock.advanceTo(end);
    EXPECT_EQ(two.log, one.log);
    // A source's new events take the ids the saved clock would have given.
    EXPECT_EQ(two.a.at(end + 1, 0), one.a.at(end + 1, 0));
}

TEST(VirtualClockSnapshot, RefusesAnEventOfATestsOwnAndAClockOfOtherSources) {
    Sources one;
    one.clock.at(10, [] {});
    Snapshot refused;
    try {
        refused.save("clock", one.clock);
        ADD_FAILURE() << "an action was saved";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "the clock holds an event of a test's own: it cannot be saved");
    }

    VirtualClock plain;
    EventSource only(plain, "a", [](std::uint32_t) {});
    Snapshot snapshot;
    snapshot.save("clock", plain);
    Sources other;
    try {
        snapshot.restore("clock", other.clock);
        ADD_FAILURE() << "a queue of other sources was put back";
    } catch (const SnapshotError& e) {
        EXPECT_STREQ(e.what(), "the state of clock does not fit this board: its events come from other sources");
    }
}

// ---- The board.

using Bench = tdr71x::test::Bench;

// What a board shows while it runs: the bytes the terminal receives, the
// glass, resets, power modes, completed wake cycles and the values the
// stimulus reads, each with its time.
struct Watched {
    Bench bench;
    PowerModel power{bench.device, tdr71x::test::testProfile(), {"awake", "asleep"}};
    std::string log;
    // The stimulus's own state, a firmware's: how much of each text it sent.
    std::array<std::size_t, 2> sent{};

    Watched() {
        Device& d = bench.device;
        bench.board.terminal().byteReceived.connect(
            [this](const TerminalByte& b) { note("rx " + std::to_string(b.value)); });
        bench.board.glassChanged.connect([this](const GlassImage& g) { note("glass '" + g.text() + "'"); });
        d.resetDone.connect([this](ResetKind k) { note("reset " + std::string(toString(k))); });
        d.powerModeChanged.connect([this](PowerMode m) { note(std::string(toString(m))); });
        d.rtc().alarmFlagChanged.connect([this](bool on) { note(on ? "alarm" : "alarm off"); });
        d.lcd().enabledChanged.connect([this](bool on) { note(on ? "LCD on" : "LCD off"); });
        power.cycleCompleted.connect([this](const WakeCycle& c) {
            note("cycle " + std::to_string(static_cast<std::uint64_t>(c.energy.total.charge >> 32)));
        });
    }
    void note(const std::string& what) { log += what + "@" + std::to_string(bench.device.nowPs()) + " "; }

    void save(Snapshot& s) const {
        bench.board.save(s);
        s.save("power", power);
    }
    void restore(const Snapshot& s) {
        bench.board.restore(s);
        s.restore("power", power);
    }
};

// A stimulus: what a firmware would do at each time, through the bus.
struct Action {
    std::uint64_t timePs;
    std::function<void(Watched&)> act;
};

constexpr std::uint64_t us(std::uint64_t n) { return n * kPsPerUs; }
constexpr std::uint64_t ms(std::uint64_t n) { return n * kPsPerMs; }

void write(Watched& w, std::uint32_t address, unsigned width, std::uint32_t value) {
    const BusResult r = w.bench.device.write(address, width, value);
    if (!r.ok()) w.log += "fault " + r.fault->describe() + " ";
}
void read(Watched& w, std::uint32_t address, unsigned width) {
    const BusResult r = w.bench.device.read(address, width);
    w.log += r.ok() ? "read " + std::to_string(r.value) + " " : "fault " + r.fault->describe() + " ";
}
// A debugger's look at every register of every block: no side effects, and
// allowed in VLLS3. Logged as a hash, for a short log.
void look(Watched& w) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const RegisterBlock* b : w.bench.device.blocks())
        for (const RegisterSpec& r : b->registers())
            for (std::uint16_t e = 0; e < r.count; ++e) {
                const RegisterRef ref{static_cast<std::uint16_t>(&r - b->registers().data()), e};
                hash = (hash ^ b->peek(ref)) * 1099511628211ULL;
            }
    w.log += "look " + std::to_string(hash) + " " + std::string(toString(w.bench.device.lastResetCause())) + " " +
             std::to_string(w.bench.board.terminal().text().size()) + " ";
}

// The console set up as the firmware sets it: the port's pins, LPUART0 from
// IRC48M at 115200 8N1, sending and receiving.
void consoleOn(Watched& w) {
    write(w, reg::SIM_SCGC5, 4, 0x00180382U);  // PORTA, SLCD, LPUART0
    write(w, reg::PORTA_PCR(1), 4, 0x00000200U);
    write(w, reg::PORTA_PCR(2), 4, 0x00000200U);
    write(w, reg::MCG_MC, 1, 0x80U);
    write(w, reg::SIM_SOPT2, 4, 0x04000000U);
    write(w, reg::LPUART0_BAUD, 4, (15U << 24) | 26U);
    write(w, reg::LPUART0_CTRL, 4, (1U << 19) | (1U << 18));
}

// Every `period` from `from` to `to`: the console's transmitter fed from
// `text` whenever TDRE is set, and what arrives read out of DATA.
void pollConsole(std::vector<Action>& actions, std::uint64_t from, std::uint64_t to, std::uint64_t period,
                 std::size_t textIndex, std::string_view text) {
    for (std::uint64_t t = from; t < to; t += period) {
        actions.push_back({t, [textIndex, text](Watched& w) {
                               const std::uint32_t stat = w.bench.device.read(reg::LPUART0_STAT, 4).value;
                               w.log += "stat " + std::to_string(stat) + " ";
                               if (Lpuart::STAT_RDRF.in(stat)) read(w, reg::LPUART0_DATA, 4);
                               std::size_t& sent = w.sent[textIndex];
                               if (Lpuart::STAT_TDRE.in(stat) && sent < text.size())
                                   write(w, reg::LPUART0_DATA, 4, static_cast<std::uint8_t>(text[sent++]));
                           }});
    }
}

// A digit on the glass: the four COM pins as back planes in phases A to D,
// the first position's two lines driven in `phases`.
void showOnGlass(Watched& w, std::uint8_t firstLine, std::uint8_t secondLine) {
    write(w, reg::LCD_PEN(0), 4, (1U << 14) | (1U << 15) | (1U << 20) | (1U << 24));
    write(w, reg::LCD_PEN(1), 4, (1U << (59 - 32)) | (1U << (60 - 32)));
    write(w, reg::LCD_BPEN(0), 4, (1U << 14) | (1U << 15));
    write(w, reg::LCD_BPEN(1), 4, (1U << (59 - 32)) | (1U << (60 - 32)));
    write(w, reg::LCD_WF8B(59), 1, 0x01);
    write(w, reg::LCD_WF8B(60), 1, 0x02);
    write(w, reg::LCD_WF8B(14), 1, 0x04);
    write(w, reg::LCD_WF8B(15), 1, 0x08);
    write(w, reg::LCD_WF8B(20), 1, firstLine);
    write(w, reg::LCD_WF8B(24), 1, secondLine);
    write(w, reg::LCD_GCR, 4, (1U << 7) | 3U);  // LCDEN, four phases
}

// A wake cycle of a firmware like the demo's: the console sends a banner
// while the terminal types; SysTick, the watchdog (its long timeout) and the
// RTC run; the glass shows a digit; VLLS3 until the RTC alarm wakes the
// device through a reset, which holds the pins until ACKISO; then the
// console again.
std::vector<Action> wakeCycle() {
    std::vector<Action> actions;
    actions.push_back({0, [](Watched& w) {
                           write(w, reg::SIM_COPC, 4, 0x0EU);  // 2^18 LPO cycles
                           consoleOn(w);
                           write(w, reg::SYST_LOAD, 4, 7999U);
                           write(w, reg::SYST_CTRL, 4, 0x5U);
                           write(w, reg::SIM_SCGC6, 4, 0x20000001U);
                           write(w, reg::RTC_CR, 4, 0x100U);  // its oscillator starts
                           w.power.setPhase(0);
                       }});
    pollConsole(actions, us(10), ms(2), us(10), 0, "banner\r\n");
    actions.push_back({us(300), [](Watched& w) { w.bench.board.terminal().type("7"); }});
    actions.push_back({ms(1), [](Watched& w) {
                           w.bench.board.terminal().type(0x35, FrameFault::Noise);
                           read(w, reg::SYST_CTRL, 4);
                           read(w, reg::SYST_VAL, 4);
                       }});
    actions.push_back({ms(3), [](Watched& w) { showOnGlass(w, 0x0F, 0x0E); }});  // an 8
    actions.push_back({ms(2), [](Watched& w) { write(w, reg::SCB_ICSR, 4, Scb::ICSR_PENDSTSET.mask()); }});
    actions.push_back({ms(5), [](Watched& w) { write(w, reg::SCB_ICSR, 4, Scb::ICSR_PENDSTCLR.mask()); }});
    for (std::uint64_t t = 0; t < ms(6); t += us(250)) actions.push_back({t, look});
    for (std::uint64_t t = ms(100); t < ms(700); t += ms(100))
        actions.push_back({t, [](Watched& w) { read(w, reg::RTC_TPR, 4); }});
    actions.push_back({ms(600), [](Watched& w) {
                           write(w, reg::RTC_TSR, 4, 1U);
                           write(w, reg::RTC_TAR, 4, 3U);
                           write(w, reg::RTC_SR, 4, 0x10U);  // TCE
                       }});
    actions.push_back({ms(650), [](Watched& w) {
                           write(w, reg::LLWU_ME, 1, 0x20U);
                           write(w, reg::SMC_PMPROT, 1, 0x2AU);
                           write(w, reg::SMC_PMCTRL, 1, 0x04U);
                           write(w, reg::SMC_STOPCTRL, 1, 0x03U);
                           write(w, reg::SCB_SCR, 4, 0x04U);
                           w.bench.device.write(reg::LPUART0_DATA, 4, 'z');  // cut mid-frame by VLLS3
                       }});
    actions.push_back({ms(650) + us(12), [](Watched& w) {  // the frame's line low then
                           w.power.setPhase(1);
                           w.bench.device.sleep();
                       }});
    // Looks in VLLS3, and in the wake-up reset's stretch of held pins.
    for (std::uint64_t t = ms(100); t < ms(2700); t += ms(50)) actions.push_back({t, look});
    // The alarm's second, 2 s after the count started at TSR 1.
    for (const std::uint64_t t : {ms(2600) - 1, ms(2600)}) actions.push_back({t, look});
    actions.push_back({ms(2700), [](Watched& w) {
                           w.power.setPhase(0);
                           write(w, reg::SIM_COPC, 4, 0x0EU);
                           consoleOn(w);
                           read(w, reg::PMC_REGSC, 1);
                           write(w, reg::PMC_REGSC, 1, 0x08U);  // ACKISO: the pins go
                           write(w, reg::RTC_SR, 4, 0x00U);
                           write(w, reg::RTC_TAR, 4, 9U);
                       }});
    pollConsole(actions, ms(2700) + us(5), ms(2705), us(10), 1, "again");
    actions.push_back({ms(2701), [](Watched& w) { w.bench.board.terminal().type("42"); }});
    actions.push_back({ms(2702), [](Watched& w) { write(w, reg::SIM_SRVCOP, 4, 0x55U); }});
    actions.push_back({ms(2704), [](Watched& w) { write(w, reg::SIM_SRVCOP, 4, 0xAAU); }});
    for (std::uint64_t t = ms(2700); t < ms(2720); t += us(250)) actions.push_back({t, look});
    std::stable_sort(actions.begin(), actions.end(),
                     [](const Action& a, const Action& b) { return a.timePs < b.timePs; });
    return actions;
}

// The sections in which two snapshots differ, for a failure's message.
std::string differences(const Snapshot& a, const Snapshot& b) {
    std::string out;
    for (const Snapshot::Section& s : a.sections())
        if (!b.has(s.name) || std::vector<std::uint8_t>(b.section(s.name).begin(), b.section(s.name).end()) != s.bytes)
        {
            out += s.name + " ";
            for (std::size_t i = 0; i < s.bytes.size(); ++i)
                if (i >= b.section(s.name).size() || b.section(s.name)[i] != s.bytes[i])
                    out += std::to_string(i) + ":" + std::to_string(s.bytes[i]) + "/" +
                           (i < b.section(s.name).size() ? std::to_string(b.section(s.name)[i]) : "-") + " ";
            out += "of " + std::to_string(s.bytes.size()) + "/" + std::to_string(b.section(s.name).size()) + " ";
        }
    if (a.sections().size() != b.sections().size()) out += "(and their count)";
    return out;
}

void play(Watched& w, const std::vector<Action>& actions, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        w.bench.device.advanceTo(actions[i].timePs);
        actions[i].act(w);
    }
}

TEST(BoardSnapshot, ABoardPutBackAnywhereInAWakeCycleRunsOnAsTheOneThatNeverStopped) {
    const std::vector<Action> actions = wakeCycle();
    const std::size_t n = actions.size();
    const std::uint64_t end = ms(2720);

    Watched straight;
    play(straight, actions, 0, n);
    straight.bench.device.advanceTo(end);
    Snapshot finalState;
    straight.save(finalState);
    // The stimulus did what it was meant to: the sweep covers a wake cycle.
    for (const char* seen : {"rx 98@", "read 55 ", "read 32821 ", "glass '8", "VLLS3@", "reset wakeup@2600000000000 ",
                             "cycle ", "rx 97@27"})
        ASSERT_NE(straight.log.find(seen), std::string::npos) << seen << " in " << straight.log;

    // After every few actions: mid-frame in both directions, in the
    // oscillator's start-up, just before and in VLLS3, before the wake-up.
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < n; k += 7) cuts.push_back(k);
    for (std::size_t k = 0; k < n; ++k)
        if (actions[k].timePs == ms(650) || actions[k].timePs == ms(650) + us(12) || actions[k].timePs == ms(2600) - 1)
            cuts.push_back(k + 1);
    for (const std::size_t k : cuts) {
        Watched first;
        play(first, actions, 0, k);
        Snapshot at;
        first.save(at);

        // The board it goes back into is elsewhere in the cycle, and its
        // terminal typed more.
        Watched second;
        if (k % 2 == 0) second.bench.board.terminal().type("xyz");
        play(second, actions, 0, (k + n / 2) % n);
        second.restore(at);
        Snapshot again;
        second.save(again);
        ASSERT_TRUE(again == at) << "after action " << k << ": " << differences(again, at);

        second.log = first.log;
        second.sent = first.sent;
        play(second, actions, k, n);
        second.bench.device.advanceTo(end);
        ASSERT_EQ(second.log, straight.log) << "saved after action " << k << " at " << actions[k - 1].timePs << " ps";
        Snapshot last;
        second.save(last);
        ASSERT_TRUE(last == finalState) << "saved after action " << k << ": " << differences(last, finalState);
    }
}

TEST(BoardSnapshot, ARestoreThatFailsLeavesTheBoardAsItWas) {
    Watched w;
    consoleOn(w);
    w.bench.device.write(reg::LPUART0_DATA, 4, 'a');
    Snapshot before;
    w.save(before);

    Watched other;
    Snapshot damaged;
    other.save(damaged);
    Snapshot cut;
    for (const Snapshot::Section& s : damaged.sections())
        cut.add(s.name == "terminal" ? Snapshot::Section{s.name, {}} : s);
    EXPECT_THROW(w.bench.board.restore(cut), SnapshotError);
    Snapshot after;
    w.save(after);
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tdr71x::model
