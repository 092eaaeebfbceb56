/*
 * Reads numbers, ports and durations from text, and formats virtual time for messages. Each parser
 * trims the text, converts it with std::from_chars, insists that all of it was used, and only then
 * checks the range. parseNumber() and parseDuration() share leadingNumber(), while parsePort()
 * narrows what parseInteger() accepts. Failures end in refuse(), which throws a NumberError
 * quoting the text.
 */
#include "text/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include "text/escapes.h"

namespace tdr71x::text {

namespace {

[[noreturn]] void refuse(std::string_view what, std::string_view text, const std::string& problem) {
    throw NumberError(std::string(what) + " " + quotedText(text) + " " + problem);
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// A number for a message: whole numbers without an exponent.
std::string shown(double value) {
    char text[32];
    // Below 1e15 a whole value prints in full, 2000000 rather than 2e+06. Infinities and NaN fail
    // the first test and go to %g.
    if (std::fabs(value) < 1e15 && value == std::floor(value))
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The number at the start of `text` and how many characters it took; a
// leading '+' is allowed, as people write it. Nothing if there is no number.
struct Leading {
    double value;
    std::size_t used;
    bool outOfRange;
};
// std::from_chars takes no leading '+', so it is stepped over here, yet still counted in used
// because the length is measured from text.data().
std::optional<Leading> leadingNumber(std::string_view text) {
    const std::size_t plus = !text.empty() && text.front() == '+' ? 1 : 0;
    const char* first = text.data() + plus;
    const char* last = text.data() + text.size();
    // Without this "+-5" would be read as -5, since from_chars accepts the minus after the skipped
    // plus.
    if (first != last && (*first == '+' || *first == '-') && plus) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::invalid_argument) return std::nullopt;
    return Leading{value, static_cast<std::size_t>(end - text.data()), ec == std::errc::result_out_of_range};
}

}  // namespace

double parseNumber(std::string_view text, std::string_view what, Bounds bounds) {
    const std::string_view t = trimmed(text);
    const auto n = leadingNumber(t);
    if (!n || n->used != t.size()) refuse(what, text, "is not a number");
    // from_chars also reads "inf" and "nan", which are refused here; a number too large for a
    // double is left to the range message below.
    if (!std::isfinite(n->value) && !n->outOfRange) refuse(what, text, "is not a finite number");
    // Written as negated comparisons, so that a NaN would count as too low instead of slipping
    // through.
    const bool low = bounds.minIncluded ? !(n->value >= bounds.min) : !(n->value > bounds.min);
    if (n->outOfRange || low || n->value > bounds.max)
        refuse(what, text,
               "is out of range: " + std::string(bounds.minIncluded ? "from " : "more than ") + shown(bounds.min) +
                   (bounds.minIncluded ? " to " : " and at most ") + shown(bounds.max));
    return n->value;
}

std::int64_t parseInteger(std::string_view text, std::string_view what, std::int64_t min, std::int64_t max) {
    std::string_view t = trimmed(text);
    const bool negative = !t.empty() && t.front() == '-';
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
    int base = 10;
    // A bare "0x" is too short to count as hex: it is read as decimal 0 with an "x" left over, and
    // refused. The sign is already gone, so "-0x10" gives -16.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    // The magnitude is read as unsigned, for which from_chars takes no minus, so a second sign as
    // in "--5" is refused.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
    if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
        refuse(what, text, "is not a whole number");
    const std::string range = "is out of range: from " + std::to_string(min) + " to " + std::to_string(max);
    // 2^63 itself must pass, being the magnitude of INT64_MIN; the subtraction from 0 below then
    // wraps to the right bit pattern.
    if (ec == std::errc::result_out_of_range || magnitude > (1ULL << 63)) refuse(what, text, range);
    const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    // A positive 2^63 would have become negative in the cast, so the magnitude is checked as well
    // as the value.
    if ((!negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) || value < min || value > max)
        refuse(what, text, range);
    return value;
}

std::uint16_t parsePort(std::string_view text, std::string_view what) {
    const std::string_view t = trimmed(text);
    // Digits only, which shuts out the signs and the 0x that parseInteger() would accept. "70000"
    // passes here and gets the range message there.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos)
        refuse(what, text, "is not a port: a whole number from 0 to 65535, in decimal");
    return static_cast<std::uint16_t>(parseInteger(t, what, 0, 65535));
}

std::uint64_t parseDuration(std::string_view text, std::string_view what, bool zeroAllowed) {
    const std::string_view t = trimmed(text);
    const auto n = leadingNumber(t);
    if (!n) refuse(what, text, "is not a duration (for example 250, 250ms, 9s)");
    // What follows the number is the unit, trimmed again so that "1.5 us" works; nothing at all
    // means milliseconds.
    const std::string_view unit = trimmed(t.substr(n->used));
    double psPerUnit = 0;
    if (unit.empty() || unit == "ms") psPerUnit = static_cast<double>(model::kPsPerMs);
    else if (unit == "s") psPerUnit = static_cast<double>(model::kPsPerSecond);
    else if (unit == "us") psPerUnit = static_cast<double>(model::kPsPerUs);
    else refuse(what, text, "has an unknown unit " + quotedText(unit) + " (ms, s or us)");
    if (!std::isfinite(n->value) && !n->outOfRange) refuse(what, text, "is not a finite duration");
    const std::string most = shown(static_cast<double>(kMaxDurationPs / model::kPsPerSecond)) + " s";
    const std::string range = "is out of range: " + (zeroAllowed ? "from 0 to " + most : "more than 0 and at most " + most);
    const double ps = n->value * psPerUnit;
    // This must come before the rounding: the limit of 10^18 ps fits a 64-bit integer, so
    // llround() cannot overflow. The negated test also refuses negative durations.
    if (n->outOfRange || !(ps >= 0) || ps > static_cast<double>(kMaxDurationPs)) refuse(what, text, range);
    const auto rounded = static_cast<std::uint64_t>(std::llround(ps));
    // Tested after rounding, so a duration under half a picosecond counts as zero too.
    if (rounded == 0 && !zeroAllowed) refuse(what, text, range);
    return rounded;
}

std::string seconds(std::uint64_t ps) {
    char text[32];
    // Rounds to the nearest millisecond, so 999 999 999 999 ps shows as "1.000 s", while
    // preciseSeconds() gives "0.999 999 999 s".
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ps) / static_cast<double>(model::kPsPerSecond));
    return text;
}

std::string preciseSeconds(std::uint64_t ps) {
    // Integer division throughout: picoseconds below a whole nanosecond are dropped, not rounded,
    // and no digit is lost to a double.
    const std::uint64_t ns = ps / 1000U;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%03llu %03llu %03llu s", static_cast<unsigned long long>(ns / 1'000'000'000U),
                  static_cast<unsigned long long>(ns / 1'000'000U % 1000U),
                  static_cast<unsigned long long>(ns / 1000U % 1000U), static_cast<unsigned long long>(ns % 1000U));
    return text;
}

std::string milliseconds(std::uint64_t ps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ps) / static_cast<double>(model::kPsPerMs));
    return text;
}

}  // namespace tdr71x::text
