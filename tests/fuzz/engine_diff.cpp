/*
 * Runs one program on a freshly built board once per engine, collects everything observable into
 * an Outcome, and reduces the two outcomes to text. The path is compareEngines, which calls runOn
 * twice and then firstDifference; an empty text is what counts as agreement. Outside events are
 * scheduled on the device's clock before the run starts, so both engines meet them at the same
 * virtual times. Polling passes that an engine skipped are written back into the access list, so a
 * run that skips can be compared with one that does not.
 */
#include "engine_diff.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "memory_map.h"
#include "model/board.h"

// Unicorn 2.0.1 leaks a small block each time a store rewrites code it has
// translated (as the generated programs do in RAM); the sanitizers' leak
// check is told so here, for the test and the fuzzer alike.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:tb_invalidate_phys_page_fast\n"; }

namespace tdr71x::enginediff {

namespace {

constexpr std::uint32_t kNvicIspr = 0xE000E200U, kNvicIcer = 0xE000E180U, kSystCtrl = 0xE000E010U, kScbIcsr = 0xE000ED04U;
// Bits of ICSR that act when written as one; the zero bits of the same write pend and clear
// nothing.
constexpr std::uint32_t kPendSvClear = 1U << 27, kPendSysTickClear = 1U << 25;

std::string hex(std::uint64_t v) {
    // Room for the prefix, 16 digits and the terminator, 19 characters; values above 32 bits print
    // wider than the padded eight digits.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

std::string describe(const LoggedAccess& a) {
    std::ostringstream out;
    out << (a.access.dir == model::Dir::Read ? "read " : "write ") << unsigned{a.access.width} << " bytes at "
        << hex(a.access.address) << " = " << hex(a.access.value) << " at " << a.access.timePs << " ps"
        << (a.access.faulted ? " (faulted)" : "") << " by " << (a.pc ? hex(*a.pc) : std::string("no instruction"));
    return out.str();
}

template <typename T>
void compare(std::ostringstream& out, const char* what, const T& fast, const T& reference) {
    // Equal values add nothing, which is what lets an empty result mean that the runs agree.
    if (!(fast == reference)) out << what << ": fast " << fast << ", reference " << reference << "\n";
}

std::string firstDifference(const Outcome& f, const Outcome& r) {
    std::ostringstream out;
    compare(out, "halt", f.haltText, r.haltText);
    compare(out, "halt time (ps)", f.halt.timePs, r.halt.timePs);
    for (std::size_t i = 0; i < emu::kRegCount; ++i) {
        const auto reg = static_cast<emu::Reg>(i);
        if (f.halt.registers[reg] != r.halt.registers[reg])
            out << emu::toString(reg) << ": fast " << hex(f.halt.registers[reg]) << ", reference "
                << hex(r.halt.registers[reg]) << "\n";
    }
    compare(out, "cycles", f.cycles, r.cycles);
    compare(out, "instructions", f.instructions, r.instructions);
    // Stops at the first differing byte, since one stray store could otherwise yield a line for
    // each byte that follows from it.
    for (std::size_t i = 0; i < std::min(f.ram.size(), r.ram.size()); ++i) {
        if (f.ram[i] != r.ram[i]) {
            out << "RAM at " << hex(emu::kRam.base + i) << ": fast " << unsigned{f.ram[i]} << ", reference "
                << unsigned{r.ram[i]} << "\n";
            break;
        }
    }
    const std::size_t n = std::min(f.accesses.size(), r.accesses.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!(f.accesses[i] == r.accesses[i])) {
            out << "access " << i << ": fast " << describe(f.accesses[i]) << "; reference " << describe(r.accesses[i]) << "\n";
            break;
        }
    }
    if (f.accesses.size() != r.accesses.size()) {
        // The longer list has an element at n, the shorter one's length: with 5 and 7 accesses, n
        // is 5 and the first extra is index 5.
        const Outcome& longer = f.accesses.size() > r.accesses.size() ? f : r;
        out << "accesses: fast " << f.accesses.size() << ", reference " << r.accesses.size() << "; the first extra: "
            << describe(longer.accesses[n]) << "\n";
    }
    compare(out, "terminal", f.terminal, r.terminal);
    compare(out, "glass", f.glass, r.glass);
    // The reference has to execute every instruction itself, so any skip there counts as a
    // difference even when all else matches.
    if (r.skipped != 0) out << "the reference engine skipped " << r.skipped << " instructions\n";
    return out.str();
}

// The accesses made and those of the passes the fast engine skipped, as
// the passes would have made them, each with its PC.
std::vector<LoggedAccess> everyAccess(const model::AccessLog& log, const std::vector<std::optional<std::uint32_t>>& pcs) {
    std::vector<LoggedAccess> all;
    const std::vector<model::Access>& entries = log.entries();
    std::size_t stretch = 0;
    // Runs one step past the last entry so that a stretch skipped after it is still written out.
    // With 3 entries and a stretch at position 3 of 2 passes with 2 accesses each, 4 accesses
    // follow entry 2. The stretch index only moves forward, so the stretches must come in order of
    // log position.
    for (std::size_t i = 0; i <= entries.size(); ++i) {
        for (; stretch < log.skipped().size() && log.skipped()[stretch].logPosition == i; ++stretch) {
            const model::SkippedPolls& s = log.skipped()[stretch];
            for (std::uint64_t pass = 0; pass < s.passes; ++pass)
                for (std::size_t k = 0; k < s.pass.size(); ++k) all.push_back({s.access(pass, k), s.pass[k].pc});
        }
        if (i < entries.size()) all.push_back({entries[i], i < pcs.size() ? pcs[i] : std::nullopt});
    }
    return all;
}

}  // namespace

// The initializers follow the field order of Run; untilPs and instructionLimit have the same type,
// so swapping them would still compile.
Run runOf(const GeneratedProgram& program) {
    return {program.flash,    emu::ImageFormat::RawBinary, program.interrupts, program.typed,
            program.untilPs, program.instructionLimit,       program.quietFromPs, {}};
}

Outcome runOn(const Run& run, emu::Engine engine) {
    const emu::FirmwareImage image = emu::FirmwareImage::parse(run.image, "generated program", run.format);
    model::Board board;
    model::Device& device = board.device();
    emu::EmuCore::Options options;
    options.engine = engine;
    emu::EmuCore core(device, options);
    core.load(image);
    core.reset();
    for (const auto& [address, value] : run.words) {
        // Little-endian, as the core reads memory: 0x12345678 becomes 78 56 34 12.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        if (!core.writeMemory(address, bytes)) throw std::invalid_argument("cannot write the word at " + hex(address));
    }
    Outcome out;
    std::vector<std::optional<std::uint32_t>> pcs;  // of the log's entries, in order
    // Emptied just before the observer is attached, so that entry i of the log and element i of
    // pcs describe the same access.
    device.accessLog().clear();
    const auto observer = device.addAccessObserver([&pcs](const model::ObservedAccess& o) { pcs.push_back(o.pc); });
    // Pends the line through the NVIC's set-pending register, where zero bits change nothing; the
    // line must be below 32 for the shift. The line is copied into the callback, which runs later,
    // inside core.run.
    for (const Interrupt& i : run.interrupts)
        device.clock().at(i.atPs, [&device, line = i.line] { device.write(kNvicIspr, 4, 1U << line); });
    for (const Typing& t : run.typed) device.clock().at(t.atPs, [&board, text = t.text] { board.terminal().type(text); });
    if (run.quietFromPs) {
        // SysTick and PendSV are not gated by the NVIC's enable bits, so they need their own
        // writes. The timer is stopped before its pending bit is cleared, so that it cannot pend
        // again afterwards.
        device.clock().at(*run.quietFromPs, [&device] {
            device.write(kNvicIcer, 4, 0xFFFFFFFFU);
            device.write(kSystCtrl, 4, 0);
            device.write(kScbIcsr, 4, kPendSvClear | kPendSysTickClear);
        });
    }
    emu::RunLimits limits;
    limits.untilPs = run.untilPs;
    limits.instructions = run.instructionLimit;
    out.halt = core.run(limits);
    out.haltText = out.halt.describe();
    out.cycles = core.cycles();
    out.instructions = core.instructions();
    out.skipped = core.instructionsSkipped();
    // Sized first, because the read fills exactly the span it is given.
    out.ram.resize(emu::kRam.size);
    core.readMemory(emu::kRam.base, out.ram);
    out.terminal = board.terminal().text();
    out.glass = board.glass().text();
    // The observer writes to pcs by reference, and pcs is destroyed before the board, so it is
    // detached here.
    device.removeAccessObserver(observer);
    out.accesses = everyAccess(device.accessLog(), pcs);
    return out;
}

Comparison compareEngines(const Run& run) {
    Comparison c;
    c.fast = runOn(run, emu::Engine::Fast);
    c.reference = runOn(run, emu::Engine::Reference);
    c.difference = firstDifference(c.fast, c.reference);
    c.verdict = c.difference.empty() ? Comparison::Verdict::Agree : Comparison::Verdict::Differ;
    return c;
}

}  // namespace tdr71x::enginediff
