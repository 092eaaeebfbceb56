// The fast engine against the reference engine: every program of the
// emulator's tests and the demo's flash image through its scenarios, each run
// on both, must give the same halts, cycles, instructions, RAM and accesses
// (time, address, width, direction, value; the ones a skipped wait would
// have made included). And the waits: those that change nothing are
// skipped, those that count or time out are not.
#include "emu_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "memory_map.h"
#include "model/board.h"
#include "model_printers.h"
#include "programs.h"

namespace tdr71x::emu {
namespace {

using model::kPsPerMs;
using model::kPsPerSecond;

constexpr std::uint32_t kNvicIser = 0xE000E100U;
constexpr std::uint32_t kNvicIspr = 0xE000E200U;

// What one run shows, to compare between the engines.
struct Outcome {
    std::vector<Halt> halts;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;
    std::vector<std::uint8_t> ram;
    std::string terminal;
    std::string glass;
    std::vector<std::uint32_t> words;  // Scenario::peek's, at the end
};

// Prepares a run: the entry point, RAM words, events.
using Prepare = std::function<void(model::Board&, EmuCore&, const FirmwareImage&)>;

struct Scenario {
    std::string program;   // a test program, or the flash image's path
    std::string entry;     // empty: from reset
    Prepare setup;
    std::uint64_t untilPs;
    int halts = 1;         // runs after a halt go on, up to this many halts
    std::vector<std::uint32_t> peek = {};  // words read at the end (peripheral registers too)
};

std::uint32_t symbol(const FirmwareImage& image, std::string_view name) {
    const Symbol* s = image.symbol(name);
    if (!s) throw std::logic_error("no symbol " + std::string(name));
    return s->address;
}

// Runs the scenario on `engine`. With `compareWith`, every access is checked
// against that earlier run's log as it is made, and the first that differs
// is reported in `difference`.
Outcome run(const Scenario& s, Engine engine, model::AccessLog* log, const model::AccessLog* compareWith,
            std::string* difference) {
    const FirmwareImage image = FirmwareImage::load(s.program.find('/') == std::string::npos ? test::programPath(s.program) : s.program);
    model::Board board;
    model::Device& device = board.device();
    EmuCore::Options options;
    options.engine = engine;
    EmuCore core(device, options);
    core.load(image);
    core.reset();
    std::optional<model::AccessLog::Reader> expected;
    std::uint64_t seen = 0;
    if (compareWith) {
        device.accessLog().setEnabled(false);
        expected.emplace(*compareWith);
        device.addAccessObserver([&](const model::ObservedAccess& o) {
            const std::optional<model::Access> e = expected->next();
            if (difference->empty() && (!e || !(*e == o.access))) {
                *difference = "access " + std::to_string(seen) + " at " + std::to_string(o.access.timePs) + " ps: " +
                              std::to_string(o.access.address) + (e ? " where the other engine had " + std::to_string(e->address) +
                                                                           " at " + std::to_string(e->timePs) + " ps"
                                                                     : " beyond the other engine's");
            }
            ++seen;
        });
    }
    if (!s.entry.empty()) core.setReg(Reg::Pc, symbol(image, s.entry));
    if (s.setup) s.setup(board, core, image);
    Outcome out;
    for (int i = 0; i < s.halts; ++i) {
        out.halts.push_back(core.runUntil(s.untilPs));
        if (out.halts.back().reason == HaltReason::TimeLimit) break;
    }
    if (compareWith && difference->empty() && expected->next()) *difference = "the other engine made more accesses";
    out.cycles = core.cycles();
    out.instructions = core.instructions();
    out.skipped = core.instructionsSkipped();
    out.ram.resize(kRam.size);
    core.readMemory(kRam.base, out.ram);
    out.terminal = board.terminal().text();
    out.glass = board.glass().text();
    for (const std::uint32_t address : s.peek) out.words.push_back(core.readWord(address).value_or(0xDEADBEEFU));
    if (log) *log = device.accessLog();
    return out;
}

// Runs on both engines and expects everything to agree; returns the fast run.
Outcome compareEngines(const Scenario& s) {
    model::AccessLog fastLog;
    const Outcome fast = run(s, Engine::Fast, &fastLog, nullptr, nullptr);
    std::string difference;
    const Outcome reference = run(s, Engine::Reference, nullptr, &fastLog, &difference);
    EXPECT_EQ(difference, "") << "the accesses differ";
    EXPECT_EQ(fast.cycles, reference.cycles);
    EXPECT_EQ(fast.instructions, reference.instructions);
    EXPECT_EQ(reference.skipped, 0U) << "the reference engine skips nothing";
    EXPECT_TRUE(fast.ram == reference.ram) << "RAM differs";
    EXPECT_EQ(fast.terminal, reference.terminal);
    EXPECT_EQ(fast.glass, reference.glass);
    EXPECT_EQ(fast.words, reference.words);
    EXPECT_EQ(fast.halts.size(), reference.halts.size());
    for (std::size_t i = 0; i < std::min(fast.halts.size(), reference.halts.size()); ++i) {
        const Halt& f = fast.halts[i];
        const Halt& r = reference.halts[i];
        EXPECT_EQ(f.reason, r.reason) << "halt " << i << ": " << f.describe() << " / " << r.describe();
        EXPECT_EQ(f.timePs, r.timePs) << "halt " << i;
        EXPECT_EQ(f.registers, r.registers) << "halt " << i << "\n" << f.registers.describe() << "\n" << r.registers.describe();
        EXPECT_EQ(f.describe(), r.describe()) << "halt " << i;
    }
    return fast;
}

Prepare pendAt(std::uint64_t timePs, unsigned line) {
    return [=](model::Board& board, EmuCore&, const FirmwareImage&) {
        model::Device& device = board.device();
        device.clock().at(timePs, [&device, line] { device.write(kNvicIspr, 4, 1U << line); });
    };
}

Prepare setWord(std::string name, std::uint32_t value) {
    return [=](model::Board&, EmuCore& core, const FirmwareImage& image) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        core.writeMemory(symbol(image, name), b);
    };
}

TEST(Engines, TheTestProgramsGiveTheSameRunOnBoth) {
    const Prepare pcrAt250ms = [](model::Board& board, EmuCore&, const FirmwareImage&) {
        model::Device& device = board.device();
        device.clock().at(250 * kPsPerMs, [&device] { device.port(0).write({model::Port::PCR, 0}, 0x100U); });
    };
    const Prepare vllsStory = [](model::Board& board, EmuCore&, const FirmwareImage&) {
        model::Device& device = board.device();
        device.clock().at(1 * kPsPerSecond, [&device] { device.setPowerMode(model::PowerMode::Vlls3); });
        device.clock().at(2 * kPsPerSecond, [&device] { device.nvic().setLine(20, true); });
        device.clock().at(9 * kPsPerSecond, [&device] { device.reset(model::ResetKind::VllsWakeup); });
    };
    const Scenario scenarios[] = {
        {"reset", "", nullptr, 100 * kPsPerMs, 2},
        {"mmio", "", nullptr, 100 * kPsPerMs},
        {"timing", "", nullptr, 100 * kPsPerMs},
        {"timing", "poll", pcrAt250ms, kPsPerSecond},
        {"timing", "compute", nullptr, 2 * kPsPerSecond},
        {"timing", "spin", pendAt(5 * kPsPerMs, 20), 10 * kPsPerMs},
        {"timing", "nop_spin", pendAt(5 * kPsPerMs, 20), 10 * kPsPerMs},
        {"faults", "gated", nullptr, 100 * kPsPerMs},
        {"faults", "unmapped", nullptr, 100 * kPsPerMs},
        {"faults", "flash_write", nullptr, 100 * kPsPerMs},
        {"faults", "unaligned", nullptr, 100 * kPsPerMs},
        {"faults", "undefined", nullptr, 100 * kPsPerMs},
        {"faults", "fetch_peripheral", nullptr, 100 * kPsPerMs},
        {"faults", "svc_masked", nullptr, 100 * kPsPerMs},
        {"lockup", "fault_in_handler", nullptr, 100 * kPsPerMs},
        {"exceptions", "wait_aligned", pendAt(kPsPerMs, 20), 2 * kPsPerMs},
        {"exceptions", "wait_misaligned", pendAt(kPsPerMs, 20), 2 * kPsPerMs},
        {"exceptions", "supervisor", nullptr, 100 * kPsPerMs},
        {"masking", "masked", nullptr, 100 * kPsPerMs},
        {"masking", "sleep_unmasked", pendAt(3 * kPsPerMs, 20), 100 * kPsPerMs},
        {"masking", "sleep_masked", pendAt(3 * kPsPerMs, 20), 100 * kPsPerMs},
        {"masking", "sleep_deep", pendAt(3 * kPsPerMs, 20), 100 * kPsPerMs},
        {"nested", "", setWord("scenario", 0), 100 * kPsPerMs},
        {"nested", "", setWord("scenario", 1), 100 * kPsPerMs},
        {"nested", "", setWord("scenario", 2), 100 * kPsPerMs},
        {"exc_return", "", setWord("exc_value", 0xFFFFFFF5U), 100 * kPsPerMs},
        {"vlls", "", vllsStory, 20 * kPsPerSecond},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.program + (s.entry.empty() ? "" : " " + s.entry));
        compareEngines(s);
    }
}

TEST(Engines, WaitsThatChangeNothingAreSkippedAndThoseThatCountAreNot) {
    const struct {
        const char* entry;
        bool skipped;
        const char* counter;  // a RAM word whose count must agree; null: the registers tell
    } cases[] = {
        {"wait_flag", true, nullptr},
        {"wait_through_call", true, nullptr},
        {"count_wraps", true, nullptr},  // each wrap's wait skipped, the thousand wraps counted
        {"wait_in_two_blocks", true, nullptr},
        {"count_in_two_blocks", false, nullptr},
        {"count_in_register", false, nullptr},
        {"count_in_ram", false, "passes"},
        {"wait_with_timeout", false, nullptr},
        {"toggle_in_ram", false, "passes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Outcome fast = compareEngines(Scenario{"waits", c.entry, nullptr, 5 * kPsPerSecond});
        ASSERT_EQ(fast.halts.size(), 1U);
        EXPECT_EQ(fast.halts[0].reason, HaltReason::Breakpoint) << fast.halts[0].describe();
        if (c.skipped) {
            EXPECT_GT(fast.skipped, fast.instructions / 2) << "most of the wait skipped";
        } else {
            EXPECT_EQ(fast.skipped, 0U) << "every pass run";
        }
    }
    // The counts are those of the device: a wrap every 2^20 cycles, a pass of five or eight cycles.
    const Outcome inRegister = compareEngines(Scenario{"waits", "count_in_register", nullptr, 5 * kPsPerSecond});
    EXPECT_GT(inRegister.halts[0].registers[Reg::R4], 0x100000U / 8U);
    const Outcome timeout = compareEngines(Scenario{"waits", "wait_with_timeout", nullptr, 5 * kPsPerSecond});
    EXPECT_EQ(timeout.halts[0].registers[Reg::R4], 0U) << "the timeout came first";
    const Outcome wraps = compareEngines(Scenario{"waits", "count_wraps", nullptr, 5 * kPsPerSecond});
    EXPECT_EQ(wraps.halts[0].timePs / kPsPerMs, 1000U) << "a thousand wraps of 1 ms";
}

// LDM, STM, PUSH and POP of peripheral registers after which the core must
// stop (a store that makes an interrupt due, a read that repeats as a wait's
// does): the block engine hands the rest of such an instruction to the core,
// which must transfer every register and write the base back as Unicorn does.
TEST(Engines, MultipleTransfersToPeripheralsEndAsTheyWouldRunThrough) {
    constexpr std::uint32_t kCpuid = 0x410CC601U, kScb = 0xE000ED00U;
    constexpr std::uint32_t kIpr2 = 0xE000E408U;
    const struct {
        const char* entry;
        std::uint8_t breakpoint;
        std::vector<std::pair<Reg, std::uint32_t>> registers;
        std::vector<std::uint32_t> peek;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"stm_pends", 7, {{Reg::R0, kNvicIspr + 4}}, {}, {}},
        {"ldm_repeats", 3, {{Reg::R0, kScb + 4}, {Reg::R1, kCpuid}, {Reg::R4, 10 * (kScb + 4)}}, {}, {}},
        {"ldm_three_repeats", 4,
         {{Reg::R0, kScb + 12}, {Reg::R1, kCpuid}, {Reg::R2, 0}, {Reg::R3, 0}, {Reg::R4, 10 * (kScb + 12 + kCpuid)}}, {}, {}},
        {"ldm_loads_base", 5, {{Reg::R1, kCpuid}, {Reg::R2, 0}, {Reg::R3, 0}, {Reg::R4, 10 * kCpuid}}, {}, {}},
        {"pop_repeats", 6, {{Reg::R0, kScb + 8}, {Reg::R1, kCpuid}, {Reg::R2, 0}, {Reg::R4, 10 * (kScb + 8 + kCpuid)}}, {}, {}},
        {"ldm_faults", 11, {{Reg::R0, kNvicIser}, {Reg::R1, 1U << 20}, {Reg::R7, 3}}, {}, {}},
        {"stm_raises_priority", 7, {{Reg::R0, 0xE000E40CU}}, {kIpr2}, {0xC0C0C0C0U}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Outcome fast = compareEngines(Scenario{"transfers", c.entry, nullptr, 100 * kPsPerMs, 1, c.peek});
        ASSERT_EQ(fast.halts.size(), 1U);
        const Halt& h = fast.halts[0];
        EXPECT_EQ(h.reason, HaltReason::Breakpoint) << h.describe();
        EXPECT_EQ(h.breakpoint, c.breakpoint) << h.describe();
        for (const auto& [reg, value] : c.registers) EXPECT_EQ(h.registers[reg], value) << toString(reg);
        EXPECT_EQ(fast.words, c.words);
    }
}

// WFE, SEV and YIELD with the event register, and SysTick's exception with
// TICKINT however the firmware waits for its ticks: both engines alike, the
// waits that change nothing skipped by the fast one.
TEST(Engines, EventsAndSysTicksRunAsTheArchitectureHasThem) {
    const FirmwareImage image = FirmwareImage::load(test::programPath("events"));
    const std::uint32_t ticks = symbol(image, "ticks");
    constexpr std::uint64_t kTickPs = kPsPerMs;  // 8000 cycles at the reset clock
    const struct {
        const char* entry;
        bool pendIrq20At5ms;
        HaltReason reason;
        std::uint8_t breakpoint;
        std::uint64_t fromPs, toPs;      // the halt's time
        std::optional<std::uint32_t> r4;
        std::uint32_t ticks;
        bool skipped;                    // most instructions skipped
    } cases[] = {
        {"sev_then_wfe", false, HaltReason::Breakpoint, 2, 0, kPsPerMs / 100, std::nullopt, 0, false},
        {"wfe_waits_for_interrupt", true, HaltReason::Breakpoint, 3, 5 * kPsPerMs, 5 * kPsPerMs + kPsPerMs / 100, 1U, 0, false},
        {"wfe_masked", true, HaltReason::TimeLimit, 0, 20 * kPsPerMs, 20 * kPsPerMs, std::nullopt, 0, false},
        {"wfe_sevonpend", true, HaltReason::Breakpoint, 5, 5 * kPsPerMs, 5 * kPsPerMs + kPsPerMs / 100, 0U, 0, false},
        {"yield_goes_on", false, HaltReason::Breakpoint, 6, 0, kPsPerMs / 100, std::nullopt, 0, false},
        {"ticks_by_polling_ram", false, HaltReason::Breakpoint, 7, 10 * kTickPs, 10 * kTickPs + kPsPerMs / 100, std::nullopt, 10, true},
        {"ticks_by_wfi", false, HaltReason::Breakpoint, 8, 10 * kTickPs, 10 * kTickPs + kPsPerMs / 100, std::nullopt, 10, false},
        {"ticks_by_wfe", false, HaltReason::Breakpoint, 9, 10 * kTickPs, 10 * kTickPs + kPsPerMs / 100, std::nullopt, 10, false},
        {"ticks_by_countflag", false, HaltReason::Breakpoint, 10, 10 * kTickPs, 10 * kTickPs + kPsPerMs / 100, 10U, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const Outcome fast = compareEngines(
            Scenario{"events", c.entry, c.pendIrq20At5ms ? pendAt(5 * kPsPerMs, 20) : nullptr, 20 * kPsPerMs, 1, {ticks}});
        ASSERT_EQ(fast.halts.size(), 1U);
        const Halt& h = fast.halts[0];
        EXPECT_EQ(h.reason, c.reason) << h.describe();
        EXPECT_EQ(h.breakpoint, c.breakpoint) << h.describe();
        EXPECT_GE(h.timePs, c.fromPs);
        EXPECT_LE(h.timePs, c.toPs);
        if (c.r4) {
            EXPECT_EQ(h.registers[Reg::R4], *c.r4);
        }
        EXPECT_EQ(fast.words, std::vector<std::uint32_t>{c.ticks});
        if (c.skipped) {
            EXPECT_GT(fast.skipped, fast.instructions / 2) << "the wait skipped";
        }
    }
}

// WFI with an exception pending that could preempt (PRIMASK aside) does not
// sleep, whether it is an interrupt line, SysTick or PendSV: no power mode is
// entered and a deep sleep counts as aborted. One that cannot preempt (of the
// running handler's priority) lets it sleep.
TEST(Engines, AWaitForInterruptWithAnExceptionPendingSleepsOnlyIfItCannotPreempt) {
    using model::PowerMode;
    constexpr std::uint32_t kStopa = 1U << 3;
    const struct {
        const char* entry;
        std::uint8_t breakpoint;
        std::vector<PowerMode> modes;  // the power modes entered, in order
        std::uint32_t stopa;           // PMCTRL STOPA after the WFI
        std::uint32_t count;           // the exceptions taken once PRIMASK is clear
        bool wokenByIrq20;
    } cases[] = {
        {"vlls3_pendsv_pending", 2, {}, kStopa, 1, false},
        {"vlls3_systick_pending", 3, {}, kStopa, 1, false},
        {"stop_pendsv_pending", 4, {}, kStopa, 1, false},
        {"sleep_systick_pending", 5, {}, 0, 1, false},
        {"stop_in_handler", 6, {PowerMode::Stop, PowerMode::Run}, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<std::vector<PowerMode>> modes;  // one list a run: the fast engine's, then the reference's
        const Prepare setup = [&modes](model::Board& board, EmuCore& core, const FirmwareImage& image) {
            pendAt(5 * kPsPerMs, 20)(board, core, image);
            const std::size_t run = modes.size();
            modes.emplace_back();
            board.device().powerModeChanged.connect([&modes, run](PowerMode mode) { modes[run].push_back(mode); });
        };
        const Outcome fast = compareEngines(Scenario{"sleep_pending", c.entry, setup, 20 * kPsPerMs});
        ASSERT_EQ(fast.halts.size(), 1U);
        const Halt& h = fast.halts[0];
        EXPECT_EQ(h.reason, HaltReason::Breakpoint) << h.describe();
        EXPECT_EQ(h.breakpoint, c.breakpoint) << h.describe();
        EXPECT_EQ(h.registers[Reg::R2] & kStopa, c.stopa) << "PMCTRL " << h.registers[Reg::R2];
        EXPECT_EQ(h.registers[Reg::R3], c.count);
        EXPECT_EQ(h.registers[Reg::R4], c.wokenByIrq20 ? 1U : 0U);
        EXPECT_EQ(h.timePs >= 5 * kPsPerMs, c.wokenByIrq20) << h.timePs << " ps";
        ASSERT_EQ(modes.size(), 2U);
        for (const std::vector<PowerMode>& run : modes) EXPECT_EQ(run, c.modes);
    }
}

// A counted delay of wraps, which the fast engine passes over pass by pass
// (counted_wait.h), with the device answering otherwise than in the pass it
// learnt: a quiet event in the middle of a wait (the read after it finds no
// flag), one that starts SysTick's count again. Both engines alike, and most
// of the delay passed over all the same.
TEST(Engines, ACountedDelayGoesOnAsTheDeviceAnswers) {
    using Kind = model::VirtualClock::Kind;
    constexpr std::uint32_t kSystCvr = 0xE000E018U;
    const auto quietAt = [](std::vector<std::uint64_t> times, std::function<void(model::Device&, EmuCore&)> action) {
        return Prepare([=](model::Board& board, EmuCore& core, const FirmwareImage&) {
            model::Device& device = board.device();
            for (const std::uint64_t t : times)
                device.clock().at(t, [&device, &core, action] { action(device, core); }, Kind::Quiet);
        });
    };
    const std::vector<std::uint64_t> times = {100 * kPsPerMs + 300'125'000, 101 * kPsPerMs + 1'000'000, 250 * kPsPerMs + 999'875'000};
    const struct {
        const char* name;
        Prepare setup;
        std::uint64_t fromPs;  // the delay's end, at the earliest
    } cases[] = {
        {"nothing in the way", nullptr, 500 * kPsPerMs},
        {"quiet events that change nothing", quietAt(times, [](model::Device&, EmuCore&) {}), 500 * kPsPerMs},
        {"quiet events that start the count again",
         quietAt(times, [](model::Device& device, EmuCore&) { device.write(kSystCvr, 4, 0); }), 501 * kPsPerMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome fast = compareEngines(Scenario{"counted", "count_wraps", c.setup, 2 * kPsPerSecond});
        ASSERT_EQ(fast.halts.size(), 1U);
        EXPECT_EQ(fast.halts[0].reason, HaltReason::Breakpoint) << fast.halts[0].describe();
        EXPECT_EQ(fast.halts[0].registers[Reg::R4], 0U);
        EXPECT_GE(fast.halts[0].timePs, c.fromPs);
        EXPECT_GT(fast.skipped, fast.instructions * 9 / 10) << "the delay passed over";
    }
}

// A SysTick wrap only sets COUNTFLAG: the core need not stop for it. A
// thousand wraps counted, each wait skipped, take a few looks, not one a wrap;
// the count and the time are those of both engines (see above).
TEST(Engines, ACoreCountingSysTickWrapsDoesNotStopForEach) {
    model::Board board;
    EmuCore core(board.device());
    const FirmwareImage image = FirmwareImage::load(test::programPath("waits"));
    core.load(image);
    core.reset();
    core.setReg(Reg::Pc, symbol(image, "count_wraps"));
    int looks = 0;
    RunLimits limits;
    limits.until = [&] { return ++looks < 0; };
    limits.untilWatchesOnlyTheDevice = true;
    limits.untilPs = 5 * kPsPerSecond;
    const Halt h = core.run(limits);
    ASSERT_EQ(h.reason, HaltReason::Breakpoint) << h.describe();
    EXPECT_EQ(h.timePs / kPsPerMs, 1000U);
    EXPECT_LT(looks, 20) << "a look a wrap";
    EXPECT_GT(core.instructionsSkipped(), core.instructions() / 2);
}

// A run of N instructions stops after exactly N on either engine, in a wait
// the fast engine skips as well: the same cycles and registers there (a
// reverse step runs again to instructions() - 1).
TEST(Engines, ARunOfNInstructionsStopsAfterExactlyN) {
    for (const std::uint64_t n : {1ULL, 17ULL, 1000ULL, 123'457ULL, 400'001ULL}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::optional<Halt> halts[2];
        std::uint64_t cycles[2] = {0, 0};
        for (const Engine engine : {Engine::Fast, Engine::Reference}) {
            const int e = engine == Engine::Fast ? 0 : 1;
            model::Board board;
            EmuCore::Options options;
            options.engine = engine;
            EmuCore core(board.device(), options);
            const FirmwareImage image = FirmwareImage::load(test::programPath("waits"));
            core.load(image);
            core.reset();
            core.setReg(Reg::Pc, symbol(image, "wait_flag"));
            RunLimits limits;
            limits.instructions = n;
            halts[e] = core.run(limits);
            EXPECT_EQ(halts[e]->reason, HaltReason::InstructionLimit) << halts[e]->describe();
            EXPECT_EQ(core.instructions(), n);
            if (engine == Engine::Fast && n > 100'000) {
                EXPECT_GT(core.instructionsSkipped(), n / 2) << "within a skipped wait";
            }
            cycles[e] = core.cycles();
        }
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_EQ(halts[0]->registers, halts[1]->registers);
        EXPECT_EQ(halts[0]->timePs, halts[1]->timePs);
    }
}

// The test programs' wait for a flag that nothing sets, on one engine.
struct WaitingForAFlag {
    model::Device device;
    EmuCore core;
    explicit WaitingForAFlag(Engine engine) : core(device, [engine] {
        EmuCore::Options options;
        options.engine = engine;
        return options;
    }()) {
        const FirmwareImage image = FirmwareImage::load(test::programPath("waits"));
        core.load(image);
        core.reset();
        core.setReg(Reg::Pc, symbol(image, "wait_flag"));
    }
};

// A condition that looks only at the device is asked at the first
// instruction boundary at or after each event, wherever the event falls:
// between instructions, or on the cycle of the poll's own read (the read then
// fires it, and the instruction is the last before the look).
TEST(Engines, AConditionIsAskedAtTheFirstBoundaryAfterEachEvent) {
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        for (std::uint64_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(std::string(engine == Engine::Fast ? "fast" : "reference") + ", offset " + std::to_string(offset));
            WaitingForAFlag w(engine);
            auto& [device, core] = w;
            const std::uint64_t cyclePs = kPsPerSecond / device.clocks().core;
            // Well inside the wait (its first wrap comes after 2^20 cycles), the
            // fast engine skipping it; one cycle further each time.
            const std::uint64_t eventPs = 20000 * cyclePs + offset * kPsPerSecond / device.clocks().core;
            bool came = false;
            device.clock().at(eventPs, [&] { came = true; });
            RunLimits limits;
            limits.until = [&] { return came; };
            limits.untilWatchesOnlyTheDevice = true;
            const Halt h = core.run(limits);
            ASSERT_EQ(h.reason, HaltReason::Condition) << h.describe();
            EXPECT_GE(h.timePs, eventPs);
            EXPECT_LE(h.timePs, eventPs + 3 * cyclePs + 1) << "within the instruction the event came in";
        }
    }
}

// An event scheduled for the time now by a peripheral access that ends its
// instruction (as the script does when a byte has been read and the next may
// go) comes before the next look, whichever read of the wait schedules it
// (before the wait is skipped, in its checked pass, after the skip, as the
// core changes engine): the core neither runs past it nor stands still
// waiting for it.
TEST(Engines, AnEventForTheTimeNowComesBeforeTheNextLook) {
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        for (int read = 1; read <= 60; ++read) {
            SCOPED_TRACE(std::string(engine == Engine::Fast ? "fast" : "reference") + ", read " + std::to_string(read));
            WaitingForAFlag w(engine);
            auto& [device, core] = w;
            const std::uint64_t cyclePs = kPsPerSecond / device.clocks().core;
            int reads = 0;
            bool scheduled = false, came = false;
            std::uint64_t scheduledAt = 0;
            device.addAccessObserver([&](const model::ObservedAccess& o) {
                if (o.access.dir != model::Dir::Read || ++reads != read) return;
                scheduled = true;
                scheduledAt = o.access.timePs;
                device.clock().after(0, [&] { came = true; });
            });
            int looks = 0;
            RunLimits limits;
            limits.until = [&] { return ++looks > 1000 || came; };
            limits.untilWatchesOnlyTheDevice = true;
            const Halt h = core.run(limits);
            if (!scheduled) {  // the fast engine skipped the rest of the wait's reads
                EXPECT_EQ(engine, Engine::Fast);
                EXPECT_EQ(h.reason, HaltReason::Breakpoint) << h.describe();
                EXPECT_GT(read, 4) << "some reads before the skip";
                break;
            }
            ASSERT_EQ(h.reason, HaltReason::Condition) << h.describe();
            EXPECT_TRUE(came);
            EXPECT_LE(looks, 10) << "the core stood still, looking again and again";
            EXPECT_GE(h.timePs, scheduledAt);
            EXPECT_LE(h.timePs, scheduledAt + 8 * cyclePs) << "within a pass of the wait";
        }
    }
}

// A debugger's load writes another image over the one the core runs (GDB's
// `load` of the debug image, then a reset): the new code runs as if it had
// been loaded, each access found at its own instruction, not at one of the
// old code's.
TEST(Engines, AnImageWrittenOverTheRunningOneRunsAsIfLoaded) {
    const std::string banner = "slcd low power example.\r\n";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        SCOPED_TRACE(engine == Engine::Fast ? "fast" : "reference");
        model::Board board;
        EmuCore::Options options;
        options.engine = engine;
        EmuCore core(board.device(), options);
        core.load(FirmwareImage::load(TDR71X_IMAGE));
        core.reset();
        ASSERT_EQ(core.runUntil(1100 * kPsPerMs).reason, HaltReason::TimeLimit);
        ASSERT_EQ(board.terminal().text(), banner + prompt);
        const FirmwareImage debug = FirmwareImage::load(TDR71X_DEBUG_IMAGE);
        for (const Segment& s : debug.segments()) ASSERT_TRUE(core.writeMemory(s.address, s.bytes));
        core.reset();
        const Halt h = core.runUntil(2200 * kPsPerMs);
        ASSERT_EQ(h.reason, HaltReason::TimeLimit) << h.describe();
        EXPECT_EQ(board.terminal().text(), banner + prompt + banner + prompt);
    }
}

// The demo's flash image through the scenarios of the system tests: the
// console's read loop, the oscillator wait, VLLS3 and the wake-up.
struct ImageScenario {
    const char* name;
    std::string bytes;  // the i-th typed `delay` after the i-th prompt
    std::uint64_t delayPs;
    model::FrameFault fault;  // of the first byte
    std::uint64_t untilPs;
};

class FlashImage : public ::testing::TestWithParam<ImageScenario> {};

TEST_P(FlashImage, GivesTheSameRunOnBoth) {
    const ImageScenario c = GetParam();
    const std::string banner = "slcd low power example.\r\n";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    const Prepare typeAfterPrompts = [&](model::Board& board, EmuCore&, const FirmwareImage&) {
        auto prompts = std::make_shared<std::size_t>(0);
        model::Terminal& terminal = board.terminal();
        model::Device& device = board.device();
        terminal.byteReceived.connect([=, &terminal, &device](const model::TerminalByte&) {
            const std::string& text = terminal.text();
            if (text.size() < prompt.size() || text.compare(text.size() - prompt.size(), prompt.size(), prompt) != 0) return;
            const std::size_t i = (*prompts)++;
            if (i >= c.bytes.size()) return;
            const model::FrameFault fault = i == 0 ? c.fault : model::FrameFault::None;
            device.clock().after(c.delayPs, [&terminal, b = static_cast<std::uint8_t>(c.bytes[i]), fault] {
                terminal.type(b, fault);
            });
        });
    };
    const Outcome fast = compareEngines(Scenario{TDR71X_IMAGE, "", typeAfterPrompts, c.untilPs});
    EXPECT_EQ(fast.terminal.substr(0, banner.size() + prompt.size()), banner + prompt);
    EXPECT_GT(fast.skipped, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, FlashImage,
    ::testing::Values(ImageScenario{"one_cycle", "1", 2 * kPsPerMs, model::FrameFault::None, 3500 * kPsPerMs},
                      ImageScenario{"two_cycles", "12", 2 * kPsPerMs, model::FrameFault::None, 6500 * kPsPerMs},
                      ImageScenario{"rejection", "x", 2 * kPsPerMs, model::FrameFault::None, 2500 * kPsPerMs},
                      ImageScenario{"receive_error", "5", 2 * kPsPerMs, model::FrameFault::Framing, 2500 * kPsPerMs},
                      ImageScenario{"typing_after_a_delay", "1", 700 * kPsPerMs, model::FrameFault::None, 4000 * kPsPerMs}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tdr71x::emu
