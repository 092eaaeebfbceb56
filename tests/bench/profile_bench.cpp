// What following the cycles and the charge per function costs:
//   profile_bench --cycle build/target/slcd_low_power.elf [PAIRS]
// the demo's cycle with '9' (to the second prompt, as fast as possible), as
// tdr71x-sim runs it, without the profiler and with it (what --profile and
// --coverage collect), PAIRS pairs alternating, their wall times and ratios;
//   profile_bench --compute [PROGRAM.elf ...] [--instructions N]
// each compute-bound program for N instructions (default 20 000 000) without
// and with the profiler, five pairs: the instruction rate and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "board_profiler.h"
#include "firmware_image.h"
#include "emu_core.h"
#include "model/board.h"
#include "model/power_model.h"
#include "run/power_profile_file.h"
#include "run/session.h"

namespace tdr71x {
namespace {

struct Spread {
    double min, median, max;
};

// With the five pairs that compute runs, the median is the third value in order.
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// Seconds on the steady clock, which adjustments of the system time do not move; only differences
// are of use.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One '9' cycle as tdr71x-sim --quiet runs it; with `profiled`, the profiler follows it.
double cycleSeconds(const std::string& image, bool profiled) {
    run::SessionOptions o;
    o.image = image;
    o.quiet = true;
    // A limit in device time, which has to cover the nine seconds of sleep that the digit asks
    // for.
    o.timeoutPs = 15 * model::kPsPerSecond;
    o.script.input = "9";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    // The waits are in the order of the cycle: the first prompt, the banner of the boot after the
    // wake-up, the second prompt.
    for (const std::string& t : {prompt, std::string("slcd low power example."), prompt})
        o.script.steps.emplace_back(std::in_place_type<run::WaitText>, t);
    if (profiled) o.coverage = "/dev/null";  // the profiler on; the file is not written here
    // Building the session is left out of the time. The options are moved into it and must not be
    // used after this.
    run::Session session(std::move(o));
    const double start = now();
    const run::Outcome outcome = session.run();
    const double seconds = now() - start;
    if (outcome != run::Outcome::Passed) throw std::runtime_error("the '9' cycle did not pass: " + session.summary(outcome));
    // If the profiler did not match the request, the pair would compare two runs of the same kind
    // and show no cost.
    if (profiled != (session.profiler() != nullptr)) throw std::logic_error("the profiler is not as asked");
    return seconds;
}

void cycle(const std::string& image, int pairs) {
    std::vector<double> without, with, ratios;
    for (int i = 0; i < pairs; ++i) {
        double wall[2];
        for (int k = 0; k < 2; ++k) {
            const bool profiled = (k == 0) == (i % 2 == 1);  // which goes first alternates
            // The bool is the index: 0 holds the time without the profiler, 1 the time with it.
            wall[profiled] = cycleSeconds(image, profiled) * 1e3;
        }
        without.push_back(wall[0]);
        with.push_back(wall[1]);
        ratios.push_back(wall[1] / wall[0]);
    }
    const Spread a = spreadOf(without), b = spreadOf(with), r = spreadOf(ratios);
    std::printf("%s, '9' to the second prompt, as fast as possible, %d pairs: wall ms min/median/max\n", image.c_str(), pairs);
    std::printf("  without the profiler      %8.3f %8.3f %8.3f\n", a.min, a.median, a.max);
    std::printf("  with the profiler         %8.3f %8.3f %8.3f\n", b.min, b.median, b.max);
    std::printf("  with / without, per pair  %8.4f %8.4f %8.4f\n", r.min, r.median, r.max);
}

// Runs one program on a new board and returns the wall seconds of the run alone; done receives the
// instructions executed.
double computeSeconds(const std::string& path, std::uint64_t instructions, bool profiled, std::uint64_t& done) {
    model::Board board;
    const emu::FirmwareImage image = emu::FirmwareImage::load(path);
    emu::EmuCore core(board.device());
    core.load(image);
    core.reset();
    // Present in both kinds of run, so the ratio shows the profiler's cost and not the power
    // model's.
    model::PowerModel power(board.device(), run::defaultPowerProfile());
    // Declared after the core, the power model and the image it is built on, so it is destroyed
    // before them.
    std::unique_ptr<profile::BoardProfiler> profiler;
    if (profiled) profiler = std::make_unique<profile::BoardProfiler>(core, power, image, profile::LineTable::load(path));
    emu::RunLimits limits;
    limits.instructions = instructions;
    const double start = now();
    const emu::Halt halt = core.run(limits);
    const double seconds = now() - start;
    // A program too short for the asked number of instructions ends here, and the exception ends
    // the whole benchmark.
    if (halt.reason != emu::HaltReason::InstructionLimit) throw std::runtime_error(path + ": " + halt.describe());
    // Each cycle the core counted must be in the profile, or the profiler missed work and its time
    // is no fair measure. The check runs after the clock is read, so the snapshot costs the result
    // nothing.
    if (profiler && profiler->snapshot().total().cycles != core.cycles())
        throw std::logic_error(path + ": the profile does not add up to the core's cycles");
    done = core.instructions();
    return seconds;
}

void compute(const std::vector<std::string>& programs, std::uint64_t instructions) {
    std::printf("compute-bound programs, %llu instructions each, 5 pairs: MIPS median without / with the profiler, "
                "with / without min/median/max\n",
                static_cast<unsigned long long>(instructions));
    for (const std::string& path : programs) {
        std::vector<double> without, with, ratios;
        std::uint64_t done = 0;
        for (int i = 0; i < 5; ++i) {
            double s[2];
            for (int k = 0; k < 2; ++k) {
                const bool profiled = (k == 0) == (i % 2 == 1);
                s[profiled] = computeSeconds(path, instructions, profiled, done);
            }
            // One count serves both rates, since the two runs of a pair stop at the same limit.
            without.push_back(static_cast<double>(done) / s[0] / 1e6);
            with.push_back(static_cast<double>(done) / s[1] / 1e6);
            // A ratio of times, not of rates: 20,000,000 instructions in 0.20 s and 0.25 s are 100
            // and 80 MIPS, and the ratio is 1.25.
            ratios.push_back(s[1] / s[0]);
        }
        const Spread a = spreadOf(without), b = spreadOf(with), r = spreadOf(ratios);
        std::printf("  %-48s %7.1f / %7.1f MIPS   %6.3f %6.3f %6.3f\n", path.c_str(), a.median, b.median, r.min, r.median,
                    r.max);
    }
}

}  // namespace
}  // namespace tdr71x

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 2 && args[0] == "--cycle") {
            tdr71x::cycle(args[1], args.size() > 2 ? std::atoi(args[2].c_str()) : 20);
            return 0;
        }
        if (!args.empty() && args[0] == "--compute") {
            std::vector<std::string> programs;
            std::uint64_t instructions = 20'000'000;
            for (std::size_t i = 1; i < args.size(); ++i) {
                // The option may stand anywhere among the programs; the extra step over its value
                // keeps the number from being taken for a path.
                if (args[i] == "--instructions" && i + 1 < args.size()) instructions = std::strtoull(args[++i].c_str(), nullptr, 10);
                else programs.push_back(args[i]);
            }
            if (programs.empty()) programs = {TDR71X_BENCH_PROGRAMS "/compute.elf", TDR71X_BENCH_PROGRAMS "/compute_rate.elf"};
            tdr71x::compute(programs, instructions);
            return 0;
        }
        std::fprintf(stderr, "usage: profile_bench --cycle IMAGE [PAIRS] | --compute [PROGRAM.elf ...] [--instructions N]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_bench: %s\n", e.what());
        return 1;
    }
}
