// A minimal observer list: the model's event streams (glass changes, power
// modes, resets, terminal bytes) are Signals that tests and front ends connect to.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace tdr71x::model {

template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    void connect(Slot slot) { slots_.push_back(std::move(slot)); }
    bool connected() const { return !slots_.empty(); }

    void emit(const Args&... args) const {
        for (const auto& slot : slots_) slot(args...);
    }

private:
    std::vector<Slot> slots_;
};

}  // namespace tdr71x::model
