// When the RTC alarm will come, as the board's views show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/device.h"

namespace tdr71x::run {

// When the RTC's TAF rises (Rtc::alarmDuePs), in picoseconds from now; none
// while none is due.
std::optional<std::uint64_t> psUntilAlarm(model::Device& device);
// ", the alarm in 2.820 s"; empty while none is due.
std::string alarmIn(model::Device& device);

}  // namespace tdr71x::run
