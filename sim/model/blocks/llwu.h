// LLWU: low-leakage wake-up unit; ME selects the internal modules that may end a
// low-leakage stop.
//
// ME belongs to the low-leakage domain: it keeps its value through the reset
// that ends VLLS. Each internal module's interrupt request is an input; while
// one whose ME bit is set is active, the LLWU asks for a wake-up, which the
// device performs (the wake-up reset) when it is in VLLS3. The wake-up pins
// (PE1 to PE4, F1, F2, FILT1, FILT2) are not decoded, and the LLWU's own
// interrupt (line 7) is not raised.
#pragma once

#include <array>
#include <string_view>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Llwu : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007C000U;
    enum Reg : std::uint16_t { ME };

    static constexpr unsigned kRtcAlarmModule = 5;
    static constexpr unsigned kRtcSecondsModule = 7;

    // One enable per internal module, WUME0 to WUME7: the RTC's alarm and
    // seconds interrupts are the modules the model has.
    static constexpr std::string_view kNoModule = "the model has no block behind this wake-up source";
    static constexpr Field kMeFields[] = {
        Field{"WUME0", 0}.storedOnly(kNoModule), Field{"WUME1", 1}.storedOnly(kNoModule),
        Field{"WUME2", 2}.storedOnly(kNoModule), Field{"WUME3", 3}.storedOnly(kNoModule),
        Field{"WUME4", 4}.storedOnly(kNoModule), Field{"WUME5", 5},
        Field{"WUME6", 6}.storedOnly(kNoModule), Field{"WUME7", 7}};

    static constexpr RegisterSpec kRegisters[] = {{"ME", 0x04, 1, kMeFields}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == ME + 1);

    explicit Llwu(Device& device);

    void reset(ResetKind kind) override;

    bool moduleEnabled(unsigned module) const { return kMeFields[module].in(stored({ME})); }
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
