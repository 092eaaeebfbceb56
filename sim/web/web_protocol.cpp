/*
 * Turns the text of one WebSocket message into a typed command, or into a refusal whose reason the
 * server sends back to the tab. The checks run from the outside in: size, JSON, object, type, then
 * for each type its keys before its values. No state is kept and nothing is carried out here, so a
 * refused message leaves the board as it was. Times arrive in virtual seconds and leave as whole
 * picoseconds.
 */
#include "web_protocol.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>

#include "run/speed_control.h"

namespace tdr71x::web {

namespace {

using nlohmann::json;

// The keys `message` may have besides "type"; the first one it has that is not among them.
std::optional<std::string> unexpectedKey(const json& message, std::initializer_list<std::string_view> allowed) {
    // The default json object keeps its keys sorted, so the key named is the first by name, not
    // the first in the text.
    for (const auto& [key, value] : message.items()) {
        if (key == "type") continue;
        bool known = false;
        for (const std::string_view a : allowed) known = known || key == a;
        if (!known) return key;
    }
    return std::nullopt;
}

}  // namespace

std::variant<Command, Refusal> parseCommand(std::string_view text) {
    // Checked before parsing, so that an overlong text costs no parsing.
    if (text.size() > kMaxMessageBytes) return Refusal{"the message is longer than " + std::to_string(kMaxMessageBytes) + " bytes"};
    // Without exceptions a syntax error, or an empty text, gives a discarded value, tested next.
    const json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return Refusal{"the message is not JSON"};
    if (!message.is_object()) return Refusal{"the message is not a JSON object"};
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return Refusal{"the message has no \"type\""};
    const std::string& kind = type->get_ref<const std::string&>();
    // The type is quoted back in the reasons below; this bounds its part of them.
    if (kind.size() > 32) return Refusal{"unknown message type"};

    // Run before the values are looked at: {"type": "reset", "x": 1} is refused with: "reset" has
    // no "x".
    const auto refuseExtra = [&](std::initializer_list<std::string_view> allowed) -> std::optional<Refusal> {
        if (auto key = unexpectedKey(message, allowed)) return Refusal{"\"" + kind + "\" has no \"" + *key + "\""};
        return std::nullopt;
    };

    if (kind == "input") {
        if (auto r = refuseExtra({"data"})) return *r;
        const auto data = message.find("data");
        if (data == message.end() || !data->is_string()) return Refusal{"\"input\" needs a string \"data\""};
        const std::string& bytes = data->get_ref<const std::string&>();
        if (bytes.empty()) return Refusal{"\"input\" has no bytes"};
        if (bytes.size() > kMaxInputBytes)
            return Refusal{"\"input\" is longer than " + std::to_string(kMaxInputBytes) + " bytes"};
        return InputCommand{bytes};
    }
    if (kind == "reset") {
        if (auto r = refuseExtra({})) return *r;
        return ResetCommand{};
    }
    if (kind == "pause" || kind == "continue") {
        if (auto r = refuseExtra({})) return *r;
        return PauseCommand{kind == "pause"};
    }
    if (kind == "speed") {
        if (auto r = refuseExtra({"speed"})) return *r;
        const auto speed = message.find("speed");
        // The one string accepted; another string falls through to the number check and is refused
        // there.
        if (speed != message.end() && speed->is_string() && speed->get_ref<const std::string&>() == "fast")
            return SpeedCommand{std::nullopt};
        if (speed == message.end() || !speed->is_number())
            return Refusal{"\"speed\" needs a number or \"fast\""};
        const double v = speed->get<double>();
        // Both limits are themselves allowed. The reason spells the range out as text, so it must
        // change along with the limits.
        if (!std::isfinite(v) || v < run::Pace::kMinSpeed || v > run::Pace::kMaxSpeed)
            return Refusal{"\"speed\" must be from 0.01 to 1000"};
        return SpeedCommand{v};
    }
    if (kind == "functions") {
        if (auto r = refuseExtra({"from", "to"})) return *r;
        const auto from = message.find("from"), to = message.find("to");
        if (from == message.end() || to == message.end() || !from->is_number() || !to->is_number())
            return Refusal{"\"functions\" needs the numbers \"from\" and \"to\" (virtual seconds)"};
        const double a = from->get<double>(), b = to->get<double>();
        constexpr double kLongest = 1e6;  // seconds, as a run's timeout
        if (!std::isfinite(a) || !std::isfinite(b) || a < 0 || b <= a || b > kLongest)
            return Refusal{"\"functions\" needs 0 <= from < to <= 1000000 (virtual seconds)"};
        // At most 1e6 s * 1e12 = 1e18, which fits the signed 64 bits of llround. Rounding matters
        // because most decimal fractions are inexact in binary: 1.005 becomes 1005000000000 ps.
        return FunctionsCommand{static_cast<std::uint64_t>(std::llround(a * 1e12)),
                                static_cast<std::uint64_t>(std::llround(b * 1e12))};
    }
    if (kind == "back") {
        if (auto r = refuseExtra({"t"})) return *r;
        const auto t = message.find("t");
        if (t == message.end() || !t->is_number()) return Refusal{"\"back\" needs the number \"t\" (virtual seconds)"};
        const double at = t->get<double>();
        // Zero is allowed here, and the upper limit keeps the conversion below in range, as for
        // "functions".
        if (!std::isfinite(at) || at < 0 || at > 1e6) return Refusal{"\"back\" needs 0 <= t <= 1000000 (virtual seconds)"};
        return BackCommand{static_cast<std::uint64_t>(std::llround(at * 1e12))};
    }
    if (kind == "writes") {
        if (auto r = refuseExtra({"block", "register"})) return *r;
        const auto block = message.find("block"), reg = message.find("register");
        if (block == message.end() || reg == message.end() || !block->is_string() || !reg->is_string())
            return Refusal{"\"writes\" needs the strings \"block\" and \"register\""};
        const std::string& b = block->get_ref<const std::string&>();
        const std::string& r = reg->get_ref<const std::string&>();
        // Only the lengths are checked; whether the board has such a register is found out when
        // the server looks it up.
        if (b.empty() || r.empty() || b.size() > 32 || r.size() > 32)
            return Refusal{"\"writes\" needs a block and a register by name"};
        // The command takes copies, since b and r refer into the parsed message, which ends with
        // this call.
        return WritesCommand{b, r};
    }
    return Refusal{"unknown message type \"" + kind + "\""};
}

}  // namespace tdr71x::web
