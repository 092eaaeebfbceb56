// How both cores recognise a firmware that waits, wherever its loop is: a
// read that repeats the previous read made by the same instruction (a call
// site, on the host) of the same register, with the same value and the
// device unchanged in between, is a candidate. The core then checks over a
// whole pass of the loop that nothing else changed either: its registers and
// its memory (the emulator), or its call chain (the host core, which cannot
// see native registers). Only then is the loop at a fixed point, and time
// may jump by whole passes to just before the next event: a loop that counts
// or times out changes its registers or memory and runs pass by pass.
#pragma once

#include <array>
#include <cstdint>

namespace tdr71x::model {
class StateArchive;
}

namespace tdr71x::core {

struct PollRead {
    std::uint32_t site;           // the reading instruction
    std::uint32_t address;
    std::uint32_t value;
    std::uint64_t versionBefore;  // the device's state version just before the read
};

class WaitDetector {
public:
    // True if `read` repeats the last read at its site and address, nothing
    // having changed in the device since before that one.
    bool repeats(const PollRead& read);
    // The loop through `site` changed something after all: its next
    // candidates are passed over for a while, longer each time.
    void backOff(std::uint32_t site, std::uint32_t address);
    // Something outside the firmware changed its state (a debugger, a reset).
    void forget();

    // What it remembers of each site's reads, for a snapshot.
    void archiveState(model::StateArchive& a);

private:
    struct Entry {
        std::uint32_t site = 0xFFFFFFFFU;
        std::uint32_t address = 0;
        std::uint32_t value = 0;
        std::uint64_t versionBefore = 0;
        std::uint32_t passOver = 0;  // candidates still to pass over
        std::uint32_t backOff = 0;   // how many the next back-off passes over
    };
    Entry& entryFor(std::uint32_t site, std::uint32_t address);

    std::array<Entry, 32> entries_{};
};

// How many whole passes of `period` cycles a core at cycle `now` may skip and
// still stand before `deadline` (the first cycle at which it must stop).
std::uint64_t wholePassesBefore(std::uint64_t now, std::uint64_t period, std::uint64_t deadline);

}  // namespace tdr71x::core
