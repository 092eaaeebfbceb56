#include "scenario_recording.h"

#include <cstdio>

#include "escapes.h"
#include "files.h"
#include "model/virtual_clock.h"

namespace tdr71x::cli {

namespace {

// Microseconds to the picosecond, which the scenario's duration reads back exactly.
std::string duration(std::uint64_t ps) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%06lluus", static_cast<unsigned long long>(ps / 1'000'000),
                  static_cast<unsigned long long>(ps % 1'000'000));
    return text;
}

}  // namespace

void ScenarioRecording::typed(std::uint64_t timePs, const std::string& bytes) {
    // Bytes typed at one time go as one step.
    if (!events_.empty() && !events_.back().reset && events_.back().timePs == timePs) {
        events_.back().bytes += bytes;
        return;
    }
    events_.push_back({timePs, false, bytes});
}

void ScenarioRecording::resetPressed(std::uint64_t timePs) { events_.push_back({timePs, true, {}}); }

std::string ScenarioRecording::scenario(const std::string& image, std::uint64_t endPs) const {
    // The replay runs as long as the session did; the timeout leaves it a second more.
    std::string out = "# Recorded by tdr71x-sim on " + image + "; replay with\n#   tdr71x-sim --scenario FILE " +
                      image + "\nname: recorded session\ntimeout: " + duration(endPs + model::kPsPerSecond) +
                      "\nsteps:\n";
    std::uint64_t at = 0;
    for (const Event& e : events_) {
        if (e.timePs > at) out += "  - delay: " + duration(e.timePs - at) + "\n";
        at = e.timePs;
        out += e.reset ? "  - reset: power-on\n" : "  - write-serial: \"" + escape(e.bytes) + "\"\n";
    }
    out += "  - delay: " + duration(endPs > at ? endPs - at : 0) + "\n";
    return out;
}

void ScenarioRecording::write(const std::filesystem::path& path, const std::string& image, std::uint64_t endPs) const {
    files::writeFileAtomically(path, scenario(image, endPs));
}

}  // namespace tdr71x::cli
