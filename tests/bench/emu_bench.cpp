// The emulated instruction rate on a compute-bound program, the host CPU the
// emulator uses while the core sleeps under real-time pacing, and the core
// cycles of the firmware's format engine per conversion:
//   emu_bench [compute.elf [instructions [sleep.elf [seconds [format.elf]]]]]
// The demo's whole cycle with '9' on its flash image (boot, the oscillator
// wait, nine seconds of VLLS3, the wake-up, boot to the second prompt), as
// fast as possible and in real time:
//   emu_bench --cycle build/target/slcd_low_power.elf [--trace] [--vcd FILE]
// --trace writes the register trace of every block to /dev/null, --vcd the
// waveform dump to FILE: what they cost.
// What the energy accounting (the power model with the shipped profile and
// the demo's cycle phases) costs on that cycle, as fast as possible: PAIRS
// runs without and with it, alternating, and their wall times:
//   emu_bench --energy-cost build/target/slcd_low_power.elf [PAIRS]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <algorithm>
#include <vector>

#include "run/cycle_phases.h"
#include "emu_core.h"
#include "model/power_model.h"
#include "run/power_profile_file.h"
#include "register_trace.h"
#include "vcd_writer.h"

namespace {

using namespace tdr71x;

// Counts the CPU time of the whole process, all its threads together. The clock stands still while
// nothing of the process executes, which is how sleepCost tells waiting from working. Only the
// difference of two readings means anything.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A program loaded on a core of its own, out of reset.
struct Loaded {
    emu::FirmwareImage image;
    // Declared before the core, which is built on it: members are constructed in this order and
    // destroyed in reverse, so the device outlives the core.
    model::Device device;
    emu::EmuCore core;

    explicit Loaded(const std::string& path, emu::EmuCore::Options options = {})
        : image(emu::FirmwareImage::load(path)), core(device, options) {
        // The image goes in before the reset, because a Cortex-M takes its initial stack pointer
        // and its entry address from the vector table at reset.
        core.load(image);
        core.reset();
    }
};

// With `hooked`, a code hook set where the program never goes, as tdr71x-sim
// sets one at __aeabi_assert: what watching for a failed check costs.
bool instructionRate(const std::string& path, std::uint64_t count, bool hooked) {
    Loaded loaded(path);
    const emu::FirmwareImage& image = loaded.image;
    const model::Device& device = loaded.device;
    emu::EmuCore& core = loaded.core;
    // The callback does nothing, so the difference from the run without a hook is the cost of
    // having one set.
    if (hooked) core.addCodeHook(0x3FFF0U, [] {});

    emu::RunLimits limits;
    limits.instructions = count;
    // Loading and reset are done by now, so only the run itself is timed.
    const auto start = std::chrono::steady_clock::now();
    const emu::Halt halt = core.run(limits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A program that stops by itself before the count is a failure, so count must be less than
    // what the program executes in full.
    if (halt.reason != emu::HaltReason::InstructionLimit) {
        std::fprintf(stderr, "emu_bench: %s\n", halt.describe().c_str());
        return false;
    }
    // The rate uses the core's own count, not the limit: 50,000,000 instructions in 0.5 s print as
    // 100.0 MIPS. The device time is virtual and says nothing about the host.
    std::printf("%s%s: %llu instructions in %.3f s: %.1f MIPS (%.1f ms of device time)\n", image.name().c_str(),
                hooked ? ", a code hook set" : "", static_cast<unsigned long long>(core.instructions()), seconds,
                static_cast<double>(core.instructions()) / seconds / 1e6,
                static_cast<double>(device.nowPs()) / static_cast<double>(model::kPsPerMs));
    return true;
}

// Runs the program paced to real time and sets the CPU time the process used against the wall time
// that passed.
bool sleepCost(const std::string& path, double seconds) {
    emu::EmuCore::Options options;
    options.pacing = emu::Pacing::RealTime;
    Loaded loaded(path, options);
    const emu::FirmwareImage& image = loaded.image;
    emu::EmuCore& core = loaded.core;

    // The CPU clock is read first here and last below, so its span encloses the wall clock's.
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const emu::Halt halt = core.runUntil(static_cast<std::uint64_t>(seconds * static_cast<double>(model::kPsPerSecond)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    // Reaching the time limit is not enough: a core still awake at that moment would mean that
    // execution was measured, not sleep.
    if (halt.reason != emu::HaltReason::TimeLimit || !core.asleep()) {
        std::fprintf(stderr, "emu_bench: %s\n", halt.describe().c_str());
        return false;
    }
    // As an example, 0.002 s of CPU over 2 s of wall time prints as 2.00 ms and 0.100 %.
    std::printf("%s: asleep for %.3f s of device time in real time: %.3f s wall, %.2f ms host CPU (%.3f %%)\n",
                image.name().c_str(), seconds, wall, cpu * 1e3, 100.0 * cpu / wall);
    return true;
}

// The cycles of each conversion of format.elf: from one breakpoint to the next.
bool formatCycles(const std::string& path) {
    // The labels follow the order in which format.elf does its conversions; a change of order
    // there needs the same change here. Five labels take six breakpoints, one before the first
    // conversion and one after each.
    static constexpr const char* kRows[] = {"%d of INT32_MIN", "%d of -1", "%d of 7", "%d of INT32_MAX",
                                            "%u of 0xFFFFFFFF"};
    Loaded loaded(path);
    const emu::FirmwareImage& image = loaded.image;
    emu::EmuCore& core = loaded.core;
    emu::RunLimits limits;
    // A bound, so that a program that never reaches its next breakpoint ends in the failure below
    // and not in an endless run.
    limits.instructions = 10'000'000;
    std::uint64_t from = 0;
    // There is no condition in the loop head: BKPT 0 ends it with success, a halt that is not a
    // breakpoint with failure.
    for (std::size_t row = 0;; ++row) {
        const emu::Halt halt = core.run(limits);
        if (halt.reason != emu::HaltReason::Breakpoint) {
            std::fprintf(stderr, "emu_bench: %s\n", halt.describe().c_str());
            return false;
        }
        // Tested before the printing, so the stretch that leads up to the closing BKPT 0 is not
        // reported as a conversion.
        if (halt.breakpoint == 0) return true;
        // Row 0 only marks where the first conversion starts. Row 1 closes it and prints kRows[0],
        // and so on to row 5 with kRows[4]; later breakpoints print nothing.
        if (row > 0 && row <= std::size(kRows))
            std::printf("%s: StrFormatPrintf, %s: %llu cycles\n", image.name().c_str(), kRows[row - 1],
                        static_cast<unsigned long long>(core.cycles() - from));
        from = core.cycles();
        // A Thumb BKPT is two bytes long and the halt leaves Pc on it, so without this step the
        // next run would stop at the same instruction again.
        core.setReg(emu::Reg::Pc, halt.registers[emu::Reg::Pc] + 2);  // over the bkpt
    }
}

struct CycleResult {
    // Both times start after the board is built and the image loaded, and they include finishing
    // the waveform dump if there is one.
    double wallSeconds;
    double cpuSeconds;
    std::uint64_t instructions;
    std::uint64_t oscillatorWaitPs;  // from the banner's end to the prompt's start
    std::uint64_t secondPromptPs;
};

struct Observers {
    bool trace = false;
    std::string vcd;  // none when empty
    // Not owned: the profile has to last through the demoCycle call that is given it.
    const model::PowerProfile* energy = nullptr;  // the power model with it, and the cycle's phases
};

// Plays one cycle on a fresh board. The slot on the terminal drives it: it notes the times as the
// text grows, types the digit after the first prompt and stops the core at the second. A run that
// ends in another way gives nullopt.
std::optional<CycleResult> demoCycle(const emu::FirmwareImage& image, emu::Pacing pacing, const Observers& observers) {
    const std::string banner = "slcd low power example.\r\n";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    model::Board board;
    model::Device& device = board.device();
    device.accessLog().setEnabled(false);
    emu::EmuCore::Options options;
    options.pacing = pacing;
    emu::EmuCore core(device, options);
    core.load(image);
    core.reset();
    // Declared ahead of the trace that writes to it, and outside the if, so the stream is
    // destroyed after the trace.
    std::ofstream discard;
    std::optional<trace::RegisterTrace> registerTrace;
    if (observers.trace) {
        discard.open("/dev/null");
        registerTrace.emplace(device, discard, trace::BlockFilter{},
                              [&image](std::uint32_t pc) { return image.functionOffset(pc); });
    }
    // The power model comes before the phases and the waveform writer because both are handed it;
    // being destroyed in reverse order, they go first.
    std::optional<model::PowerModel> power;
    std::optional<run::CyclePhases> phases;
    if (observers.energy) {
        power.emplace(device, *observers.energy, run::CyclePhases::names());
        phases.emplace(board, *power);
    }
    std::optional<trace::VcdWriter> vcd;
    if (!observers.vcd.empty()) vcd.emplace(board, std::filesystem::path(observers.vcd), power ? &*power : nullptr);

    model::Terminal& terminal = board.terminal();
    // Zero stands for "not seen yet", which works because no byte can have ended at device time 0.
    std::uint64_t bannerEnd = 0, promptStart = 0, secondPrompt = 0;
    bool typed = false;
    terminal.byteReceived.connect([&](const model::TerminalByte& b) {
        // The comparisons below take the whole text so far, so one wrong or extra byte keeps the
        // later ones from matching and the run goes on to its time limit.
        const std::string text = terminal.text();
        if (!bannerEnd && text == banner) bannerEnd = b.endPs;
        // The banner is 25 characters long, so a text of 26 means that this byte is the first of
        // the prompt; its start ends the oscillator wait.
        if (!promptStart && text.size() == banner.size() + 1) promptStart = b.startPs;
        if (!typed && text == banner + prompt) {
            typed = true;
            // The delay is on the device's clock, so the digit arrives at the same virtual moment
            // under either pacing.
            device.clock().after(2 * model::kPsPerMs, [&] { terminal.type("9"); });
        }
        // The digit comes back from the board, and the boot after the wake-up then prints the
        // banner and the prompt once more.
        if (!secondPrompt && text == banner + prompt + "9\r\n" + banner + prompt) {
            secondPrompt = b.endPs;
            core.requestStop();
        }
    });
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // Thirty seconds leave ample room for the nine of sleep, so the limit is met only when the
    // second prompt does not come.
    const emu::Halt halt = core.runUntil(30 * model::kPsPerSecond);
    // Finished before the clocks are read, so that its cost counts as part of the dump's.
    if (vcd) vcd->finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (halt.reason != emu::HaltReason::StopRequested) {
        std::fprintf(stderr, "emu_bench: %s; the terminal shows: %s\n", halt.describe().c_str(), terminal.text().c_str());
        return std::nullopt;
    }
    // One digit must give exactly one counted cycle; anything else means the accounting did not
    // follow the run, and its cost would be meaningless.
    if (power && power->cycles().size() != 1) {
        std::fprintf(stderr, "emu_bench: the power model counted %zu cycles\n", power->cycles().size());
        return std::nullopt;
    }
    // Both ends of the oscillator wait are set here: the stop is requested only on the longest
    // text, which grew through the two shorter ones.
    return CycleResult{wall, processCpuSeconds() - cpuBefore, core.instructions(), promptStart - bannerEnd, secondPrompt};
}

bool cycle(const std::string& path, const Observers& observers) {
    const emu::FirmwareImage image = emu::FirmwareImage::load(path);
    for (const emu::Pacing pacing : {emu::Pacing::AsFastAsPossible, emu::Pacing::RealTime}) {
        const std::optional<CycleResult> r = demoCycle(image, pacing, observers);
        if (!r) return false;
        std::printf("%s, '9', %s: second prompt at %.3f s of device time after %.1f ms wall, %.1f ms host CPU, "
                    "%llu instructions; oscillator wait %.3f ms\n",
                    image.name().c_str(), pacing == emu::Pacing::RealTime ? "real time" : "as fast as possible",
                    static_cast<double>(r->secondPromptPs) / static_cast<double>(model::kPsPerSecond),
                    r->wallSeconds * 1e3, r->cpuSeconds * 1e3, static_cast<unsigned long long>(r->instructions),
                    static_cast<double>(r->oscillatorWaitPs) / static_cast<double>(model::kPsPerMs));
    }
    return true;
}

struct Spread {
    double min, median, max;
};

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: 3, 1, 2, 10 sort to 1, 2, 3, 10 and give a median of 2.5.
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

bool energyCost(const std::string& path, int pairs) {
    const emu::FirmwareImage image = emu::FirmwareImage::load(path);
    const model::PowerProfile profile = run::defaultPowerProfile();
    std::vector<double> without, with, ratios;
    for (int i = 0; i < pairs; ++i) {
        // Which goes first alternates, so a drift of the machine's speed falls on both.
        double wall[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            // For even i this is false at k = 0, so the plain run goes first; for odd i it is true
            // and the energy run does.
            const bool energy = (k == 0) == (i % 2 == 1);
            Observers observers;
            observers.energy = energy ? &profile : nullptr;
            const std::optional<CycleResult> r = demoCycle(image, emu::Pacing::AsFastAsPossible, observers);
            if (!r) return false;
            // Stored by kind, not by order of running, so the alternation does not reach the sums
            // below.
            wall[energy ? 1 : 0] = r->wallSeconds * 1e3;
        }
        without.push_back(wall[0]);
        with.push_back(wall[1]);
        // Divided within the pair, whose runs are neighbours in time, so a slow change in the
        // machine's speed largely cancels out.
        ratios.push_back(wall[1] / wall[0]);
    }
    const Spread a = spreadOf(without), b = spreadOf(with), r = spreadOf(ratios);
    std::printf("%s, '9', as fast as possible, %d pairs: wall ms min/median/max\n", image.name().c_str(), pairs);
    std::printf("  without the energy accounting  %8.3f %8.3f %8.3f\n", a.min, a.median, a.max);
    std::printf("  with the energy accounting     %8.3f %8.3f %8.3f\n", b.min, b.median, b.max);
    std::printf("  with / without, per pair       %8.4f %8.4f %8.4f\n", r.min, r.median, r.max);
    // A median ratio of 1.025 prints as +2.50 %.
    std::printf("  cost: %+.2f %% of the cycle's wall time (median of the pairs)\n", (r.median - 1.0) * 100.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--energy-cost") {
        // Text that is no number becomes 0 in atoi and is turned away by the test below, so
        // spreadOf is not handed an empty vector.
        const int pairs = argc > 3 ? std::atoi(argv[3]) : 50;
        try {
            return pairs > 0 && energyCost(argv[2], pairs) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "emu_bench: %s\n", e.what());
            return 1;
        }
    }
    if (argc >= 3 && std::string(argv[1]) == "--cycle") {
        Observers observers;
        for (int i = 3; i < argc; ++i) {
            const std::string option = argv[i];
            if (option == "--trace") {
                observers.trace = true;
            } else if (option == "--vcd" && i + 1 < argc) {
                // Takes the file name as well, so the loop goes on after it. A --vcd with nothing
                // behind it falls through to the unknown option.
                observers.vcd = argv[++i];
            } else {
                std::fprintf(stderr, "emu_bench: unknown option %s\n", option.c_str());
                return 2;
            }
        }
        try {
            return cycle(argv[2], observers) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "emu_bench: %s\n", e.what());
            return 1;
        }
    }
    // The arguments go by position: to set a later one, those before it must be given too.
    const std::string compute = argc > 1 ? argv[1] : TDR71X_BENCH_PROGRAMS "/compute.elf";
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50'000'000ULL;
    const std::string sleep = argc > 3 ? argv[3] : TDR71X_BENCH_PROGRAMS "/sleep.elf";
    const double seconds = argc > 4 ? std::strtod(argv[4], nullptr) : 2.0;
    const std::string format = argc > 5 ? argv[5] : TDR71X_BENCH_PROGRAMS "/format.elf";
    try {
        // The first measurement that fails ends the chain, and the ones after it do not run.
        return instructionRate(compute, count, false) && instructionRate(compute, count, true) &&
                       sleepCost(sleep, seconds) && formatCycles(format)
                   ? 0
                   : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emu_bench: %s\n", e.what());
        return 1;
    }
}
