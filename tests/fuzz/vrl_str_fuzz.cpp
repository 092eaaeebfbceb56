// libFuzzer target of the format engine: arbitrary format strings with
// arbitrary argument words. AddressSanitizer sees the engine's digit buffer on
// its stack, and each format at the very end of a heap block of its exact
// size, so a read past the terminating NUL or a write outside the digits is a
// report. The sink calls are compared with a plain rendering of the grammar.
//
// Input: 64 bytes of sixteen little-endian argument words, then the format.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vrl_str.h"

namespace {

constexpr std::size_t kWords = 16;

enum class Kind { Signed, Unsigned, Char, String };

// The grammar: "%", width digits, an optional "." and precision digits, the
// conversion character; a directive cut short by the NUL ends the walk.
template <typename Literal, typename Conversion>
void walk(const char* fmt, Literal literal, Conversion conversion) {
    for (const char* p = fmt; *p != '\0'; ++p) {
        if (*p != '%') {
            literal(*p);
            continue;
        }
        ++p;
        std::uint32_t width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10U + static_cast<std::uint32_t>(*p++ - '0');
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '\0') return;
        conversion(*p, width);
    }
}

bool takesArgument(char c, Kind& kind) {
    switch (c) {
        case 'd': case 'i': kind = Kind::Signed; return true;
        case 'u': case 'o': case 'b': case 'x': case 'X': case 'p': kind = Kind::Unsigned; return true;
        case 'c': kind = Kind::Char; return true;
        case 's': kind = Kind::String; return true;
        default: return false;
    }
}

using Calls = std::vector<std::pair<char, int>>;

std::string digits(std::uint64_t v, unsigned radix, bool caps) {
    const char* set = caps ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), set[v % radix]);
        v /= radix;
    } while (v != 0);
    return s;
}

int fill(std::uint32_t width, std::size_t length) { return static_cast<int>(width - static_cast<std::uint32_t>(length)); }

// The sink calls the engine must make.
Calls expected(const char* fmt, const std::uint32_t* words, char* const* strings) {
    Calls calls;
    std::size_t arg = 0;
    walk(
        fmt, [&](char c) { calls.emplace_back(c, 1); },
        [&](char c, std::uint32_t width) {
            Kind kind;
            if (!takesArgument(c, kind)) {
                // f and F fill their whole field; anything else is printed as itself.
                calls.emplace_back(c == 'f' || c == 'F' ? ' ' : c, c == 'f' || c == 'F' ? static_cast<int>(width) : 1);
                return;
            }
            const std::uint32_t w = words[arg];
            const char* s = strings[arg];
            ++arg;
            std::string text;
            switch (kind) {
                case Kind::Signed: {
                    const std::int64_t v = static_cast<std::int32_t>(w);
                    text = digits(static_cast<std::uint64_t>(v < 0 ? -v : v), 10, true);
                    break;
                }
                case Kind::Unsigned: {
                    const unsigned radix = c == 'o' ? 8 : c == 'b' ? 2 : c == 'u' ? 10 : 16;
                    text = digits(w, radix, c != 'x');
                    break;
                }
                case Kind::Char: calls.emplace_back(static_cast<char>(w & 0xFFU), 1); return;
                case Kind::String:
                    if (s == nullptr) return;
                    text = s;
                    break;
            }
            calls.emplace_back(' ', fill(width, text.size()));
            for (const char ch : text) calls.emplace_back(ch, 1);
        });
    return calls;
}

struct Recorder {
    Calls calls;
};

void sink(char* buf, int32_t* indicator, char val, int len) {
    reinterpret_cast<Recorder*>(buf)->calls.emplace_back(val, len);
    if (len > 0) *indicator = static_cast<int32_t>(static_cast<std::uint32_t>(*indicator) + static_cast<std::uint32_t>(len));
}

// On the x86-64 ABI every variadic word takes one 8-byte slot, so a word
// passed as uintptr_t reads back as int, unsigned or a pointer alike.
int render(Recorder& r, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = StrFormatPrintf(fmt, ap, reinterpret_cast<char*>(&r), sink);
    va_end(ap);
    return n;
}

[[noreturn]] void fail(const char* what, const char* fmt) {
    std::fprintf(stderr, "vrl_str_fuzz: %s for format \"%s\"\n", what, fmt);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kWords * 4) return 0;
    std::uint32_t words[kWords];
    for (std::size_t i = 0; i < kWords; ++i)
        words[i] = std::uint32_t{data[4 * i]} | std::uint32_t{data[4 * i + 1]} << 8 |
                   std::uint32_t{data[4 * i + 2]} << 16 | std::uint32_t{data[4 * i + 3]} << 24;

    // The format up to its first NUL, at the end of a block of exactly its size.
    const char* text = reinterpret_cast<const char*>(data + kWords * 4);
    const std::size_t length = strnlen(text, size - kWords * 4);
    const std::unique_ptr<char[]> fmt(new char[length + 1]);
    std::memcpy(fmt.get(), text, length);
    fmt[length] = '\0';

    std::size_t arguments = 0;
    bool tooMany = false;
    Kind kinds[kWords];
    walk(
        fmt.get(), [](char) {},
        [&](char c, std::uint32_t) {
            Kind kind;
            if (!takesArgument(c, kind)) return;
            if (arguments == kWords) {
                tooMany = true;
                return;
            }
            kinds[arguments++] = kind;
        });
    if (tooMany) return 0;  // more directives than words

    // A string argument is the word's bytes up to its first zero, in a block of
    // its exact size; a zero word is a null pointer.
    std::unique_ptr<char[]> owned[kWords];
    char* strings[kWords] = {};
    std::uintptr_t slots[kWords] = {};
    for (std::size_t i = 0; i < kWords; ++i) {
        slots[i] = words[i];
        if (i < arguments && kinds[i] == Kind::String && words[i] != 0) {
            char bytes[4];
            std::memcpy(bytes, &words[i], 4);
            const std::size_t n = strnlen(bytes, 4);
            owned[i].reset(new char[n + 1]);
            std::memcpy(owned[i].get(), bytes, n);
            owned[i][n] = '\0';
            strings[i] = owned[i].get();
            slots[i] = reinterpret_cast<std::uintptr_t>(strings[i]);
        } else if (i < arguments && kinds[i] == Kind::String) {
            slots[i] = 0;
        }
    }

    Recorder r;
    const int count = render(r, fmt.get(), slots[0], slots[1], slots[2], slots[3], slots[4], slots[5], slots[6],
                             slots[7], slots[8], slots[9], slots[10], slots[11], slots[12], slots[13], slots[14],
                             slots[15]);

    const Calls want = expected(fmt.get(), words, strings);
    if (r.calls != want) fail("sink calls differ from the grammar", fmt.get());
    std::uint32_t total = 0;
    for (const auto& [c, len] : want)
        if (len > 0) total += static_cast<std::uint32_t>(len);
    if (static_cast<std::uint32_t>(count) != total) fail("the result is not the sink's counter", fmt.get());
    return 0;
}
