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

void ScenarioRecording::typed(std::uint64_t timePs, const std::string& bytes, std::uint64_t firstOrdinal) {
    // Bytes typed at one time go as one step.
    if (!events_.empty() && !events_.back().reset && events_.back().timePs == timePs &&
        (firstOrdinal == kNoOrdinal ||
         events_.back().firstOrdinal + events_.back().bytes.size() == firstOrdinal)) {
        events_.back().bytes += bytes;
        events_.back().lost.resize(events_.back().bytes.size());
        return;
    }
    events_.push_back({timePs, false, bytes, firstOrdinal, std::vector<bool>(bytes.size())});
}

void ScenarioRecording::lost(std::uint64_t ordinal) {
    for (auto e = events_.rbegin(); e != events_.rend(); ++e) {
        if (e->reset || e->firstOrdinal == kNoOrdinal || ordinal < e->firstOrdinal) continue;
        if (ordinal - e->firstOrdinal < e->bytes.size()) e->lost[ordinal - e->firstOrdinal] = true;
        return;
    }
}

void ScenarioRecording::resetPressed(std::uint64_t timePs) { events_.push_back({timePs, true, {}, kNoOrdinal, {}}); }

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
        if (e.reset) {
            out += "  - reset: power-on\n";
            continue;
        }
        // Back to back as they were typed, the bytes lost then marked so, in runs.
        for (std::size_t i = 0; i < e.bytes.size();) {
            std::size_t j = i;
            while (j < e.bytes.size() && e.lost[j] == e.lost[i]) ++j;
            const std::string bytes = "\"" + text::escape(e.bytes.substr(i, j - i)) + "\"";
            out += e.lost[i] ? "  - write-serial: {text: " + bytes + ", lost: expected}\n" : "  - write-serial: " + bytes + "\n";
            i = j;
        }
    }
    delay(end > at ? end - at : 0);
    return out;
}

void ScenarioRecording::write(const std::filesystem::path& path, const std::string& image, std::uint64_t endPs) const {
    files::writeFileAtomically(path, scenario(image, endPs));
}

}  // namespace tdr71x::run
