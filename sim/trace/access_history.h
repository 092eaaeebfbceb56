// The last peripheral accesses of a run, kept in a ring of a fixed size, for
// what a failed test shows of the board (the Python module's failure
// report): the register trace's lines of the last few accesses, without
// holding a long run's accesses in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "model/device.h"
#include "register_trace.h"

namespace tdr71x::trace {

class AccessHistory {
public:
    // An observer of every access of `device` from construction until destruction.
    AccessHistory(model::Device& device, std::size_t capacity, FunctionOf functionOf = {});
    ~AccessHistory();
    AccessHistory(const AccessHistory&) = delete;
    AccessHistory& operator=(const AccessHistory&) = delete;

    // The last accesses (at most `count`, oldest first) as register trace
    // lines, their times from `originPs` (a run's start on a board that ran before).
    std::vector<std::string> lines(std::size_t count, std::uint64_t originPs = 0) const;
    void clear();
    // The accesses held, oldest first; and the ring made to hold `accesses`
    // instead (the newest of them if more than fit), as a snapshot put back had them.
    std::vector<model::ObservedAccess> held() const;
    void replace(const std::vector<model::ObservedAccess>& accesses);

private:
    model::Device& device_;
    model::Device::ObserverId observer_;
    FunctionOf functionOf_;
    std::vector<model::ObservedAccess> ring_;
    std::size_t next_ = 0;     // where the next one goes
    std::size_t held_ = 0;     // how many the ring holds
};

}  // namespace tdr71x::trace
