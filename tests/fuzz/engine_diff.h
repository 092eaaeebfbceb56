// Runs a program on both engines of the emulated core and tells the first
// way the runs differ: the halt (its reason, time, registers and
// description), the cycles and instructions, RAM, every peripheral access
// (time, address, width, direction, value, fault, the PC that made it), the
// terminal and the glass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emu_core.h"
#include "firmware_image.h"
#include "model/device.h"
#include "program_generator.h"

namespace tdr71x::enginediff {

struct LoggedAccess {
    model::Access access;
    std::optional<std::uint32_t> pc;
    bool operator==(const LoggedAccess&) const = default;
};

// What one run shows.
struct Outcome {
    emu::Halt halt;
    std::string haltText;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;  // of instructions, those of waits skipped
    std::vector<std::uint8_t> ram;
    std::vector<LoggedAccess> accesses;
    std::string terminal;
    std::string glass;
};

// A run of an image with the interrupts pended and the characters typed from outside, and its limits.
struct Run {
    std::vector<std::uint8_t> image;
    emu::ImageFormat format = emu::ImageFormat::RawBinary;
    std::vector<Interrupt> interrupts;
    std::vector<Typing> typed;
    std::uint64_t untilPs = 0;
    std::uint64_t instructionLimit = 0;
    std::optional<std::uint64_t> quietFromPs;  // see GeneratedProgram
    // Words written to flash or RAM after the reset, before the run.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
};
Run runOf(const GeneratedProgram& program);

Outcome runOn(const Run& run, emu::Engine engine);

struct Comparison {
    enum class Verdict : std::uint8_t { Agree, Differ } verdict = Verdict::Agree;
    std::string difference;  // Differ: the first difference, one line per item
    Outcome fast, reference;
};
Comparison compareEngines(const Run& run);

}  // namespace tdr71x::enginediff
