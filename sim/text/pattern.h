// Regular expressions over the console's text, as scenarios and the command
// line give them (wait-serial: {regex: ...}, --expect-regex): POSIX extended
// syntax, the one `grep -E` reads, with `.` and `[^...]` not crossing a line
// end and `^` and `$` at every line's start and end (the console's lines end
// in "\r\n": `\r$`). The text so far does not end a line: more may come.
// \r, \n, \t and \xHH stand for those bytes, as in the scenarios' texts.
//
// A pattern is refused when its matching could run away on a long console:
// back-references, or counted repetitions ({n}, {n,m}) whose counts multiply
// beyond kMaxRepetition; and beyond kMaxPatternBytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tdr71x::text {

// One line, without the file or option prefix: `the regular expression "(" is malformed: ...`.
class PatternError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::size_t kMaxPatternBytes = 1024;
inline constexpr std::size_t kMaxRepetition = 1000;

class Pattern {
public:
    // Throws PatternError.
    explicit Pattern(std::string_view source);

    const std::string& source() const { return source_; }

    struct Match {
        std::size_t begin;
        std::size_t end;
    };
    // The first match in `subject` at or after `from` (a line starts at 0 and after each '\n').
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;

private:
    struct Compiled;
    std::string source_;
    std::shared_ptr<const Compiled> compiled_;  // a Pattern is a value; the compiled form is shared
};

}  // namespace tdr71x::text
