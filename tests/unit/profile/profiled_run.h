// A program run on a board with the power model and the profiler attached.
#pragma once

#include <memory>
#include <string>

#include "board_profiler.h"
#include "firmware_image.h"
#include "emu_core.h"
#include "model/board.h"
#include "model/power_model.h"
#include "power_fixture.h"

namespace tdr71x::test {

// Runs a test program under the profiler. The constructor loads the image, builds the core and
// power model on one board, loads and resets the core, then attaches the profiler; runFor moves
// the run on by a span of device time.
inline std::string profileProgram(const std::string& name) {
    return std::string(TDR71X_PROFILE_PROGRAMS) + "/" + name + ".elf";
}

struct ProfiledRun {
    ProfiledRun(const std::string& path, emu::Engine engine)
        : image(emu::FirmwareImage::load(path)), core(board.device(), options(engine)), power(board.device(), testProfile()) {
        core.load(image);
        core.reset();
        profiler = std::make_unique<profile::BoardProfiler>(core, power, image, profile::LineTable::load(path));
    }
    static emu::EmuCore::Options options(emu::Engine engine) {
        emu::EmuCore::Options o;
        o.engine = engine;
        return o;
    }
    emu::Halt runFor(std::uint64_t ps) {
        emu::RunLimits limits;
        // The limit is an absolute time: a 10 ms run begun at 2 ms has its limit at 12 ms.
        limits.untilPs = board.device().nowPs() + ps;
        return core.run(limits);
    }

    // Declared first because the core and the power model are constructed from its device.
    model::Board board;
    emu::FirmwareImage image;
    emu::EmuCore core;
    model::PowerModel power;
    std::unique_ptr<profile::BoardProfiler> profiler;
};

}  // namespace tdr71x::test
