// Who wrote a peripheral register: every CPU write to a register of the
// device, with the instruction that made it and its virtual time, the last
// few of each register kept (monitor last-write, the browser board's panel).
// The history is part of the board's state in a snapshot, so a board that
// goes back in time shows the history it had then.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/device.h"

namespace tdr71x::run {

struct RegisterWrite {
    std::uint64_t timePs = 0;
    std::uint32_t value = 0;           // as written, before the register's policy stored what it keeps
    std::optional<std::uint32_t> pc;   // the instruction; empty for a debugger's write
    bool operator==(const RegisterWrite&) const = default;
};

struct RegisterHistory {
    std::uint64_t writes = 0;          // every write since the run began
    std::deque<RegisterWrite> last;    // the latest ones, oldest first
};

class WriteHistory {
public:
    // Writes kept per register: the total counts all of them.
    static constexpr std::size_t kKeptPerRegister = 32;

    explicit WriteHistory(model::Device& device);
    ~WriteHistory();
    WriteHistory(const WriteHistory&) = delete;
    WriteHistory& operator=(const WriteHistory&) = delete;

    // The history of the register that starts at `address` (empty when it was never written).
    const RegisterHistory& of(std::uint32_t address) const;
    // Forgets every write (a board's next run).
    void restart() { registers_.clear(); }

    void archiveState(model::StateArchive& a);

private:
    model::Device& device_;
    model::Device::ObserverId observer_;
    std::map<std::uint32_t, RegisterHistory> registers_;  // by address
};

void archiveState(model::StateArchive& a, RegisterWrite& write);
void archiveState(model::StateArchive& a, RegisterHistory& history);

}  // namespace tdr71x::run
