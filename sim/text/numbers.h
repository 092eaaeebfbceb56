// Numbers the user writes, on the command line and in scenarios: read as
// numbers (never as whatever a stream makes of them), finite and within a
// range, with errors that quote the text as the user wrote it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/virtual_clock.h"

namespace tdr71x::text {

// One line without the file or option prefix: `what "text" is not a number`.
class NumberError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Bounds {
    double min;
    double max;
    bool minIncluded = true;  // false: more than min
};

// `what` names the value in errors ("--battery-mah", "within").
double parseNumber(std::string_view text, std::string_view what, Bounds bounds);

// A whole number in decimal, or in hex after 0x.
std::int64_t parseInteger(std::string_view text, std::string_view what, std::int64_t min, std::int64_t max);

// A TCP port, 0 to 65535, in decimal only, as ports are written everywhere
// ("0x50" is refused rather than taken as port 80).
std::uint16_t parsePort(std::string_view text, std::string_view what);

// The longest virtual duration anything may ask for: a million seconds,
// eleven and a half days of virtual time.
inline constexpr std::uint64_t kMaxDurationPs = 1'000'000ULL * model::kPsPerSecond;

// A virtual duration in picoseconds: a number of milliseconds, or a number
// with ms, s or us ("250", "250ms", "9s", "1.5 us"), at most kMaxDurationPs;
// zero only if `zeroAllowed`.
std::uint64_t parseDuration(std::string_view text, std::string_view what, bool zeroAllowed);

// Virtual time for messages: "1.234 s", "250.000 ms".
std::string seconds(std::uint64_t ps);
// To the nanosecond, in groups, where one instruction matters: "12.345 678 901 s".
std::string preciseSeconds(std::uint64_t ps);
std::string milliseconds(std::uint64_t ps);

}  // namespace tdr71x::text
