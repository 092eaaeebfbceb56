// What going back in time costs, on the demo's flash image:
//   reverse_bench --demo build/target/slcd_low_power.elf [POINTS]
// two '9' cycles (20 virtual seconds) run forward with the history the
// debugger gets, then: a step back (reverse-stepi) at POINTS positions spread
// over those 20 s, a reverse-continue to a watchpoint on a RAM word from the
// end, the last write of a RAM word and of a peripheral register; the
// snapshots kept and their memory; and the forward run with the history
// against the same run without it, 21 pairs alternating.
//   reverse_bench --long build/target/slcd_low_power.elf [CYCLES]
// the forward run with the history against the same without it (three pairs)
// and the memory of the history over CYCLES '9' cycles (default 60, ten
// minutes of virtual time), with what a snapshot at the end holds, and
//   reverse_bench --compute compute.elf [INSTRUCTIONS]
// over a compute-bound program that runs without a wait (default 200 000 000
// instructions): the history's memory, thinned within its bound, and the cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "run/session.h"

namespace tdr71x {
namespace {

constexpr std::uint64_t kS = model::kPsPerSecond;

struct Spread {
    double min, median, max;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

run::SessionOptions demo(const std::string& image, const std::string& input, std::uint64_t timeoutPs, bool history) {
    run::SessionOptions o;
    o.image = image;
    o.quiet = true;
    o.timeoutPs = timeoutPs;
    o.script.input = input;
    o.keepHistory = history;
    return o;
}

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Seconds of a forward run, with and without the history, alternating.
void overhead(const run::SessionOptions& with, const run::SessionOptions& without, int pairs) {
    std::vector<double> ratios, withS, withoutS;
    for (int i = 0; i < pairs; ++i) {
        for (const bool history : {false, true}) {
            run::Session session(history ? with : without);
            const double start = now();
            session.run();
            (history ? withS : withoutS).push_back(now() - start);
        }
        ratios.push_back(withS.back() / withoutS.back());
    }
    const Spread r = spreadOf(ratios), a = spreadOf(withoutS), b = spreadOf(withS);
    std::printf("forward run without the history: %.1f / %.1f / %.1f ms (min / median / max)\n", a.min * 1e3,
                a.median * 1e3, a.max * 1e3);
    std::printf("forward run with the history:    %.1f / %.1f / %.1f ms\n", b.min * 1e3, b.median * 1e3, b.max * 1e3);
    std::printf("with / without, pair by pair:    %.3f / %.3f / %.3f (goal: at most 1.05)\n", r.min, r.median, r.max);
}

void demoBench(const std::string& image, int points) {
    const run::SessionOptions with = demo(image, "99", 20 * kS, true);
    run::Session session(with);
    const double start = now();
    session.run();
    const double forward = now() - start;
    run::TimeTravel& history = *session.history();
    const std::uint64_t end = history.position();
    std::printf("two '9' cycles, 20 s of virtual time: %.1f ms forward, %llu instructions (%llu run, the rest in "
                "waits passed over)\n",
                forward * 1e3, static_cast<unsigned long long>(end),
                static_cast<unsigned long long>(end - session.core().instructionsSkipped()));
    std::printf("history: %zu snapshots, %.2f MiB\n", history.snapshots(), mib(history.bytes()));

    // A step back anywhere: from a position reached by going there, one instruction back.
    std::vector<double> steps;
    const std::uint64_t first = history.start().value_or(0) + 1;
    for (int i = 0; i < points; ++i) {
        const std::uint64_t at = first + (end - first) * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(points);
        const run::TimeTravel::Arrival there = history.goTo(at);
        const double t0 = now();
        const run::TimeTravel::Back back = history.stepBack();
        steps.push_back(now() - t0);
        if (history.position() != at - 1)
            throw std::logic_error("the step back from " + std::to_string(at) + " (" + std::string(toString(there)) +
                                   ") arrived at " + std::to_string(history.position()) + " (" +
                                   std::string(toString(back.arrival)) + ")");
    }
    const Spread s = spreadOf(steps);
    std::printf("reverse-stepi at %d positions over the 20 s: %.2f / %.2f / %.2f ms (min / median / max; goal: at most 50)\n",
                points, s.min * 1e3, s.median * 1e3, s.max * 1e3);
    // The same at moments spread over the virtual time (most instructions are
    // of waits passed over; in VLLS3 the step back is to the instruction that slept).
    std::vector<double> timedSteps;
    const std::uint64_t endPs = session.device().nowPs();
    for (int i = 1; i <= points; ++i) {
        history.goToTime(endPs * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(points));
        const std::uint64_t at = history.position();
        const double t0 = now();
        history.stepBack();
        timedSteps.push_back(now() - t0);
        if (history.position() != at - 1) throw std::logic_error("a step back did not arrive one instruction back");
    }
    const Spread ts = spreadOf(timedSteps);
    std::printf("reverse-stepi at %d moments over the 20 s of virtual time: %.2f / %.2f / %.2f ms (goal: at most 50)\n",
                points, ts.min * 1e3, ts.median * 1e3, ts.max * 1e3);

    // Back to the end, then a reverse-continue to a watchpoint on a word written at the second boot.
    history.goTo(end);
    const emu::Symbol* handle = session.image().symbol("g_serialHandle");
    if (!handle) throw std::runtime_error("the image has no g_serialHandle");
    std::vector<double> backs;
    for (int i = 0; i < 5; ++i) {
        history.goTo(end);
        session.core().addWatchpoint(handle->address, 4, emu::WatchKind::Write);
        const double t0 = now();
        const run::TimeTravel::Back back = history.continueBack();
        backs.push_back(now() - t0);
        session.core().removeWatchpoint(handle->address, 4, emu::WatchKind::Write);
        if (back.halt.reason != core::HaltReason::Watchpoint) throw std::logic_error("no watchpoint hit going back");
    }
    const Spread b = spreadOf(backs);
    std::printf("reverse-continue to a watchpoint, from 20 s to the write at %.3f s: %.1f / %.1f / %.1f ms (goal: at "
                "most 500)\n",
                static_cast<double>(session.device().nowPs()) / static_cast<double>(kS), b.min * 1e3, b.median * 1e3,
                b.max * 1e3);

    history.goTo(end);
    double t0 = now();
    const std::string ram = session.lastWrite(handle->address);
    std::printf("last-write of a RAM word from 20 s: %.1f ms: %s", (now() - t0) * 1e3, ram.c_str());
    t0 = now();
    const std::string tar = session.lastWrite(0x4003D008U);
    std::printf("last-write of a peripheral register: %.3f ms: %s", (now() - t0) * 1e3, tar.c_str());

    overhead(with, demo(image, "99", 20 * kS, false), 21);
    // As a debugger's session on a terminal runs it: the profile follows the run, and is in every snapshot.
    run::SessionOptions profiledWith = with, profiledWithout = demo(image, "99", 20 * kS, false);
    profiledWith.quiet = profiledWithout.quiet = false;
    profiledWith.report = profiledWithout.report = "-";
    std::printf("the same with the profile in every snapshot:\n");
    overhead(profiledWith, profiledWithout, 21);
}

void longBench(const std::string& image, int cycles) {
    const auto options = [&](bool history) {
        return demo(image, std::string(static_cast<std::size_t>(cycles), '9'), static_cast<std::uint64_t>(cycles) * 10 * kS,
                    history);
    };
    overhead(options(true), options(false), 3);
    run::Session session(options(true));
    const double start = now();
    session.run();
    std::printf("%d '9' cycles, %.0f s of virtual time in %.2f s: %zu snapshots, %.2f MiB (bound 64 MiB)\n", cycles,
                static_cast<double>(session.device().nowPs()) / static_cast<double>(kS), now() - start,
                session.history()->snapshots(), mib(session.history()->bytes()));
    // What a snapshot at the end holds, the largest sections first.
    model::Snapshot last;
    session.save(last);
    std::vector<std::pair<std::size_t, std::string>> sizes;
    for (const model::Snapshot::Section& section : last.sections()) sizes.emplace_back(section.bytes.size(), section.name);
    std::sort(sizes.rbegin(), sizes.rend());
    std::printf("a snapshot at the end:");
    for (std::size_t i = 0; i < sizes.size() && i < 6; ++i)
        std::printf(" %s %.1f KiB%s", sizes[i].second.c_str(), static_cast<double>(sizes[i].first) / 1024.0,
                    i + 1 < std::min<std::size_t>(sizes.size(), 6) ? "," : "\n");
}

void computeBench(const std::string& image, std::uint64_t instructions) {
    run::SessionOptions with;
    with.image = image;
    with.quiet = true;
    with.keepHistory = true;
    // The program never ends: a run of `instructions` at 48 MHz is about this long.
    with.timeoutPs = instructions * kS / 20'000'000ULL;
    run::SessionOptions without = with;
    without.keepHistory = false;
    run::Session session(with);
    const double start = now();
    session.run();
    std::printf("compute-bound, %llu instructions in %.2f s: %zu snapshots, %.2f MiB (bound 64 MiB)\n",
                static_cast<unsigned long long>(session.core().instructions()), now() - start,
                session.history()->snapshots(), mib(session.history()->bytes()));
    // With no event and no write the run never looks up: the step back re-executes from the start.
    const double t0 = now();
    session.history()->stepBack();
    std::printf("reverse-stepi at its end: %.1f ms\n", (now() - t0) * 1e3);
    overhead(with, without, 3);
}

}  // namespace
}  // namespace tdr71x

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "--demo" && argc >= 3) {
            tdr71x::demoBench(argv[2], argc > 3 ? std::atoi(argv[3]) : 40);
        } else if (mode == "--long" && argc >= 3) {
            tdr71x::longBench(argv[2], argc > 3 ? std::atoi(argv[3]) : 60);
        } else if (mode == "--compute" && argc >= 3) {
            tdr71x::computeBench(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200'000'000ULL);
        } else {
            std::fprintf(stderr, "usage: reverse_bench --demo IMAGE [POINTS] | --long IMAGE [CYCLES] | --compute PROGRAM.elf "
                                 "[INSTRUCTIONS]\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "reverse_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
