#include "text/pattern.h"

#include <regex.h>

#include <cctype>

#include "text/escapes.h"

namespace tdr71x::text {

struct Pattern::Compiled {
    regex_t regex{};
    ~Compiled() { ::regfree(&regex); }
};

namespace {

[[noreturn]] void refuse(std::string_view source, const std::string& why) {
    throw PatternError("the regular expression " + quotedText(source) + " " + why);
}

// Refuses what could make matching run away (see pattern.h).
void checkBounded(std::string_view source) {
    if (source.size() > kMaxPatternBytes)
        refuse(source, "is longer than " + std::to_string(kMaxPatternBytes) + " bytes");
    std::size_t product = 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '[') {
            // A bracket expression: "[]...]" and "[^]...]" hold a ']' of their own.
            std::size_t j = i + 1;
            if (j < source.size() && source[j] == '^') ++j;
            if (j < source.size() && source[j] == ']') ++j;
            while (j < source.size() && source[j] != ']') ++j;
            i = j;
        } else if (c == '\\' && i + 1 < source.size()) {
            if (std::isdigit(static_cast<unsigned char>(source[i + 1])))
                refuse(source, "has a back-reference (\\" + std::string(1, source[i + 1]) + "), which is not allowed");
            ++i;
        } else if (c == '{') {
            // The larger count of {n}, {n,} or {n,m}; each multiplies what it repeats.
            std::size_t count = 0, largest = 0;
            std::size_t j = i + 1;
            for (; j < source.size() && (std::isdigit(static_cast<unsigned char>(source[j])) || source[j] == ','); ++j) {
                if (source[j] == ',') {
                    largest = std::max(largest, count + 1);
                    count = 0;
                } else {
                    count = std::min<std::size_t>(count * 10 + static_cast<std::size_t>(source[j] - '0'), kMaxRepetition + 1);
                }
            }
            largest = std::max(largest, count);
            product *= std::max<std::size_t>(largest, 1);
            if (product > kMaxRepetition)
                refuse(source, "repeats more than " + std::to_string(kMaxRepetition) + " times over");
            i = j - 1;
        }
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The pattern with \r, \n, \t and \xHH made into their bytes (POSIX has no
// such escapes); every other escape, "\\" among them, stays for regcomp.
std::string withByteEscapes(std::string_view source) {
    std::string out;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '\\' || i + 1 >= source.size()) {
            out += source[i];
            continue;
        }
        const char next = source[i + 1];
        if (next == 'r' || next == 'n' || next == 't') {
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
        } else if (next == 'x' && i + 3 < source.size() && hexDigit(source[i + 2]) >= 0 && hexDigit(source[i + 3]) >= 0) {
            const char byte = static_cast<char>(hexDigit(source[i + 2]) * 16 + hexDigit(source[i + 3]));
            // A byte that means something to regcomp stands for itself.
            if (std::string_view("\\^$.[]|()*+?{}").find(byte) != std::string_view::npos) out += '\\';
            out += byte;
            i += 2;
        } else {
            out += source.substr(i, 2);
        }
        ++i;
    }
    return out;
}

}  // namespace

Pattern::Pattern(std::string_view source) : source_(source) {
    checkBounded(source);
    const std::string compiledSource = withByteEscapes(source);
    if (compiledSource.find('\0') != std::string::npos) refuse(source, "stands for a NUL byte, which it cannot match");
    auto compiled = std::make_shared<Compiled>();
    if (const int error = ::regcomp(&compiled->regex, compiledSource.c_str(), REG_EXTENDED | REG_NEWLINE); error != 0) {
        char message[200];
        ::regerror(error, &compiled->regex, message, sizeof message);
        // regcomp leaves nothing to free when it fails.
        compiled->regex = regex_t{};
        std::string why(message);
        if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        refuse(source, "is malformed: " + why);
    }
    compiled_ = std::move(compiled);
}

std::optional<Pattern::Match> Pattern::find(std::string_view subject, std::size_t from) const {
    if (from > subject.size()) return std::nullopt;
    regmatch_t m[1];
    // The subject's bounds as offsets (it may hold NUL bytes); a line starts at `from` only after a '\n'.
    m[0].rm_so = static_cast<regoff_t>(from);
    m[0].rm_eo = static_cast<regoff_t>(subject.size());
    const int flags = REG_STARTEND | REG_NOTEOL | (from > 0 && subject[from - 1] != '\n' ? REG_NOTBOL : 0);
    if (::regexec(&compiled_->regex, subject.data(), 1, m, flags) != 0) return std::nullopt;
    return Match{static_cast<std::size_t>(m[0].rm_so), static_cast<std::size_t>(m[0].rm_eo)};
}

}  // namespace tdr71x::text
