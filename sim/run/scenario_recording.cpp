#include "run/scenario_recording.h"

#include <algorithm>
#include <cstdio>

#include "files.h"
#include "model/virtual_clock.h"
#include "text/escapes.h"
#include "text/numbers.h"

namespace tdr71x::run {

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
    // The replay runs as long as the session did; the timeout leaves it a
    // second more, within the longest a scenario may have (a session as fast
    // as possible that idled at a prompt can run longer: its replay ends there).
    const std::uint64_t end = std::min(endPs, text::kMaxDurationPs - model::kPsPerSecond);
    std::string out = "# Recorded by tdr71x-sim on " + image + "; replay with\n#   tdr71x-sim --scenario FILE " +
                      image + "\n";
    if (end < endPs) out += "# The session ran " + duration(endPs) + ": its replay ends at the longest timeout.\n";
    out += "name: recorded session\ntimeout: " + duration(end + model::kPsPerSecond) + "\nsteps:\n";
    // A delay is at most the longest duration: a longer one goes as several.
    auto delay = [&](std::uint64_t ps) {
        do {
            const std::uint64_t part = std::min(ps, text::kMaxDurationPs);
            out += "  - delay: " + duration(part) + "\n";
            ps -= part;
        } while (ps > 0);
    };
    std::uint64_t at = 0;
    for (const Event& e : events_) {
        if (e.timePs > at) delay(e.timePs - at);
        at = e.timePs;
        out += e.reset ? "  - reset: power-on\n" : "  - write-serial: \"" + text::escape(e.bytes) + "\"\n";
    }
    delay(end > at ? end - at : 0);
    return out;
}

void ScenarioRecording::write(const std::filesystem::path& path, const std::string& image, std::uint64_t endPs) const {
    files::writeFileAtomically(path, scenario(image, endPs));
}

}  // namespace tdr71x::run
