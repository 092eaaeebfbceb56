/*
 * Writes a JSON object to a stream member by member, so a long list need not stand in memory as a
 * whole. value, list and object only store a function under a key; nothing is put out until write
 * runs them.
 */
#include "report/json_writer.h"

namespace tdr71x::report {

using nlohmann::json;

void JsonWriter::value(std::string key, json v) {
    members_.emplace(std::move(key), [v = std::move(v), by = pad(1)](std::ostream& out) { out << indented(v, by); });
}

void JsonWriter::list(std::string key, std::size_t count, std::function<json(std::size_t)> element) {
    // Holds this, so the writer must stay where it is until write, and whatever element refers to
    // must live that long.
    members_.emplace(std::move(key), [this, count, element = std::move(element)](std::ostream& out) {
        if (count == 0) {
            out << "[]";
            return;
        }
        out << "[\n";
        for (std::size_t i = 0; i < count; ++i)
            out << std::string(pad(2), ' ') << indented(element(i), pad(2)) << (i + 1 < count ? ",\n" : "\n");
        out << std::string(pad(1), ' ') << ']';
    });
}

void JsonWriter::object(std::string key, std::function<void(JsonWriter&)> fill) {
    // fill too runs only during write, on a temporary writer one level deeper.
    members_.emplace(std::move(key), [depth = depth_ + 1, fill = std::move(fill)](std::ostream& out) {
        JsonWriter nested(depth);
        fill(nested);
        nested.write(out);
    });
}

void JsonWriter::write(std::ostream& out) const {
    out << "{\n";
    std::size_t left = members_.size();
    for (const auto& [key, put] : members_) {
        out << std::string(pad(1), ' ') << json(key).dump() << ": ";
        put(out);
        out << (--left > 0 ? ",\n" : "\n");
    }
    out << std::string(pad(0), ' ') << '}';
}

std::string JsonWriter::indented(const json& v, std::size_t by) {
    // Invalid UTF-8 in a string is replaced; by default dump would throw, halfway through the
    // output.
    const std::string text = v.dump(2, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\n') out.append(by, ' ');
    }
    return out;
}

}  // namespace tdr71x::report
