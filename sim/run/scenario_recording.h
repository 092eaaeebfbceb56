// What the user did in an interactive session or on the pseudo-terminal (the
// bytes typed, the reset key), with its virtual times, written as a scenario
// that replays the session: `tdr71x-sim --scenario FILE IMAGE`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tdr71x::run {

class ScenarioRecording {
public:
    // On the emulator's thread, at the virtual time it happened. `firstOrdinal`:
    // the first byte's number, as TypedByteWatch counts them.
    void typed(std::uint64_t timePs, const std::string& bytes, std::uint64_t firstOrdinal = kNoOrdinal);
    void resetPressed(std::uint64_t timePs);
    // A byte typed was lost on the way: its replay expects it lost (write-serial: {..., lost: expected}).
    void lost(std::uint64_t ordinal);

    static constexpr std::uint64_t kNoOrdinal = ~std::uint64_t{0};

    // The scenario: a delay to each event, then the event; the session's length as its timeout.
    std::string scenario(const std::string& image, std::uint64_t endPs) const;
    // Whole or not at all; files::FileError naming the file and why if it cannot be written.
    void write(const std::filesystem::path& path, const std::string& image, std::uint64_t endPs) const;

private:
    struct Event {
        std::uint64_t timePs;
        bool reset;
        std::string bytes;
        std::uint64_t firstOrdinal = kNoOrdinal;
        std::vector<bool> lost;  // one per byte
    };
    std::vector<Event> events_;
};

}  // namespace tdr71x::run
