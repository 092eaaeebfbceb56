/*
 * Follows the demo's cycle through signals from the board and sets the power model's phase at each
 * step. Terminal bytes are gathered into lines to find the banner, and a reset clears that state
 * and starts again at Boot.
 */
#include "run/cycle_phases.h"

namespace tdr71x::run {

namespace {

const std::string kBanner = "slcd low power example.";

}  // namespace

CyclePhases::CyclePhases(model::Board& board, model::PowerModel& power) : power_(power) {
    model::Device& device = board.device();
    enter(Boot);
    device.resetDone.connect([this](model::ResetKind) {
        bannerSeen_ = false;
        line_.clear();
        enter(Boot);
    });
    board.terminal().byteReceived.connect([this](const model::TerminalByte& b) {
        const char c = static_cast<char>(b.value & 0xFFU);
        // The first byte after the banner's line is the prompt's.
        if (bannerSeen_ && power_.phase() == Boot) enter(Prompt);
        if (c == '\n') {
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            if (line_ == kBanner) bannerSeen_ = true;
            line_.clear();
        } else if (line_.size() < kBanner.size() + 2) {
            // The line is capped at 25 characters, two more than the banner: room for the '\r',
            // and one more so that a longer line cannot be cut down to a match.
            line_ += c;
        }
    });
    device.lpuart(0).characterRead.connect([this] {
        if (power_.phase() == Prompt) enter(Display);
    });
    device.powerModeChanged.connect([this](model::PowerMode mode) {
        if (mode == model::PowerMode::Vlls3) enter(Sleep);
    });
}

}  // namespace tdr71x::run
