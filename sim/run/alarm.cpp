/*
 * Turns the device's absolute alarm time into the time left from now, and that into a phrase which
 * is empty when no alarm is due.
 */
#include "run/alarm.h"

#include "text/numbers.h"

namespace tdr71x::run {

std::optional<std::uint64_t> psUntilAlarm(model::Device& device) {
    const std::optional<std::uint64_t> due = device.rtc().alarmDuePs();
    if (!due) return std::nullopt;
    return *due - device.nowPs();
}

std::string alarmIn(model::Device& device) {
    const std::optional<std::uint64_t> ps = psUntilAlarm(device);
    return ps ? ", the alarm in " + text::seconds(*ps) : "";
}

}  // namespace tdr71x::run
