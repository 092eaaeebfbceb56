// The phases of the demo's wake cycle, told apart by what the board shows,
// and handed to the power model as they begin:
//
//   boot and oscillator wait  from a reset until the prompt starts to arrive
//                             at the terminal (start-up, clocks, the banner,
//                             the one-second wait for the RTC's oscillator)
//   prompt                    until the firmware reads the typed character
//   display                   until the device enters VLLS3 (the echo, the
//                             LCD set-up, the alarm); a rejected character
//                             stays here
//   sleep                     VLLS3, until the wake-up reset
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/board.h"
#include "model/power_model.h"

namespace tdr71x::run {

class CyclePhases {
public:
    enum Phase : std::size_t { Boot, Prompt, Display, Sleep };
    static constexpr std::array<std::string_view, 4> kNames = {"boot and oscillator wait", "prompt", "display",
                                                              "sleep"};
    // For the power model's constructor.
    static std::vector<std::string> names() { return {kNames.begin(), kNames.end()}; }

    CyclePhases(model::Board& board, model::PowerModel& power);
    CyclePhases(const CyclePhases&) = delete;
    CyclePhases& operator=(const CyclePhases&) = delete;

    void archiveState(model::StateArchive& a) { a.fields(line_, bannerSeen_); }

private:
    void enter(Phase phase) { power_.setPhase(phase); }

    model::PowerModel& power_;
    std::string line_;          // the terminal's line so far
    bool bannerSeen_ = false;   // since the last reset
};

}  // namespace tdr71x::run
