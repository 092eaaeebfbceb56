#include "run/alarm.h"

#include "text/numbers.h"

namespace tdr71x::run {

std::optional<std::uint64_t> psUntilAlarm(model::Device& device) {
    const model::Rtc& rtc = device.rtc();
    if (!rtc.counting()) return std::nullopt;
    const std::uint32_t tsr = rtc.peek({model::Rtc::TSR});
    const std::uint32_t tar = rtc.peek({model::Rtc::TAR});
    if (tar <= tsr) return std::nullopt;  // TAF rises when TSR steps to TAR: a TAR at or behind TSR is not due
    // TSR steps each time TPR bit 14 falls, every 32768 ticks: the first step
    // comes when TPR's low 15 bits wrap, each further one a second later.
    constexpr std::uint32_t kStep = model::Rtc::kTicksPerSecond;
    const std::uint32_t tpr = rtc.peek({model::Rtc::TPR});
    const std::uint64_t ticks = std::uint64_t{tar - tsr - 1} * kStep + (kStep - (tpr % kStep));
    return ticks * model::kPsPerSecond / kStep;
}

std::string alarmIn(model::Device& device) {
    const std::optional<std::uint64_t> ps = psUntilAlarm(device);
    return ps ? ", the alarm in " + text::seconds(*ps) : "";
}

}  // namespace tdr71x::run
