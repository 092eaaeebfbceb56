// A JSON object as nlohmann::json would print the whole of it (members in
// the order of their names, two spaces of indent), but written member by
// member and a list element by element: a long run's report is never held
// as a tree besides the run's own records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace tdr71x::report {

class JsonWriter {
public:
    explicit JsonWriter(std::size_t depth = 0) : depth_(depth) {}

    void value(std::string key, nlohmann::json v);
    // `count` elements, each made when it is written.
    void list(std::string key, std::size_t count, std::function<nlohmann::json(std::size_t)> element);
    // An object whose members `fill` gives, written the same way.
    void object(std::string key, std::function<void(JsonWriter&)> fill);

    void write(std::ostream& out) const;

private:
    std::size_t pad(std::size_t more) const { return 2 * (depth_ + more); }
    static std::string indented(const nlohmann::json& v, std::size_t by);

    std::size_t depth_;
    std::map<std::string, std::function<void(std::ostream&)>> members_;
};

}  // namespace tdr71x::report
