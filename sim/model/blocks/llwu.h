// LLWU: low-leakage wake-up unit; ME selects the internal modules that may end a
// low-leakage stop.
//
// ME belongs to the low-leakage domain: it keeps its value through the reset
// that ends VLLS. Each internal module's interrupt request is an input; while
// one whose ME bit is set is active, the LLWU asks for a wake-up, which the
// device performs (the wake-up reset) when it is in VLLS3. The LLWU's own
// interrupt (line 7) is not raised.
#pragma once

#include <array>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Llwu : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007C000U;
    enum Reg : std::uint16_t { ME };

    static constexpr unsigned kRtcAlarmModule = 5;

    // One enable per internal module, WUME0 to WUME7.
    static constexpr Field kMe[] = {{"WUME0", 0}, {"WUME1", 1}, {"WUME2", 2}, {"WUME3", 3},
                                    {"WUME4", 4}, {"WUME5", 5}, {"WUME6", 6}, {"WUME7", 7}};

    static constexpr RegisterSpec kRegisters[] = {{"ME", 0x04, 1, kMe}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == ME + 1);

    explicit Llwu(Device& device);

    void reset(ResetKind kind) override;

    bool moduleEnabled(unsigned module) const { return ((stored({ME}) >> module) & 1U) != 0; }
    // An enabled module's request is active now: a wake-up is due if the device is in VLLS3.
    bool wakeupRequested() const;

    // An internal module's interrupt request, as the module drives it.
    void setModuleRequest(unsigned module, bool active);

    // An enabled module's request is active (emitted each time one is driven active).
    Signal<> wakeup;

protected:
    void archiveInternalState(StateArchive& a) override;

private:
    std::array<bool, 8> requests_{};
};

}  // namespace tdr71x::model
