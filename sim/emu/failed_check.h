// A failed run-time check on the emulated core, recognised by its structure
// rather than by the text the firmware prints: a code hook at the entry of
// __aeabi_assert (found in the image's symbols) reads the check's arguments
// as the ABI passes them, the expression text (r0), the source file (r1),
// both C strings in memory, and the line (r2). The firmware's report line
// and its breakpoint follow as they will.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "emu_core.h"

namespace tdr71x::emu {

inline constexpr std::string_view kCheckFunction = "__aeabi_assert";

struct FailedCheck {
    std::string expression;
    std::string file;
    int line = 0;

    // "\"0 != size\" at utilities/vrl_debug_console.cpp:123"
    std::string describe() const;
    bool operator==(const FailedCheck&) const = default;
};

class FailedCheckWatch {
public:
    // Hooks the loaded image's __aeabi_assert, now and at every reset (an
    // image loaded later is watched from its reset on); an image without one
    // has no checks to watch.
    explicit FailedCheckWatch(EmuCore& core);
    ~FailedCheckWatch();
    FailedCheckWatch(const FailedCheckWatch&) = delete;
    FailedCheckWatch& operator=(const FailedCheckWatch&) = delete;

    // The check that failed last since the core was last reset.
    const std::optional<FailedCheck>& last() const { return *last_; }
    bool watching() const { return address_.has_value(); }

    // Snapshots: the check that failed last.
    void archiveState(model::StateArchive& a);

private:
    void bind();

    EmuCore& core_;
    std::optional<std::uint32_t> address_;
    std::shared_ptr<std::optional<FailedCheck>> last_;
    std::shared_ptr<FailedCheckWatch*> self_;  // lets the core's reset slot outlive the watch
};

}  // namespace tdr71x::emu
