/*
 * Turns escaped text into the bytes it stands for, and bytes into text fit for messages, reports
 * and XML. escape() and printable() share one encoder and differ only in whether layout characters
 * and quotes stay as they are; unescape() reads back what either writes. quotedText() builds on
 * escape() and also words the errors of unescape(). The functions share no state.
 */
#include "text/escapes.h"

#include <cstdio>

namespace tdr71x::text {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // The index moves onto the character after the backslash here, so a backslash at the very
        // end is caught before text[i] is read.
        if (++i == text.size()) throw EscapeError("a backslash ends " + quotedText(text));
        const char c = text[i];
        switch (c) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'e': out += '\x1B'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case 'x': {
                int value = 0, digits = 0;
                // Two digits at most: \x414 is 'A' followed by '4'. One digit is enough, so \x9 is
                // a tab.
                while (digits < 2 && i + 1 < text.size() && hexValue(text[i + 1]) >= 0) {
                    value = value * 16 + hexValue(text[++i]);
                    ++digits;
                }
                if (digits == 0) throw EscapeError("\\x without hex digits in " + quotedText(text));
                out += static_cast<char>(value);
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int value = c - '0', digits = 1;
                    while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
                        value = value * 8 + (text[++i] - '0');
                        ++digits;
                    }
                    // Three octal digits can exceed a byte: \377 gives 255 and passes, \400 gives
                    // 256 and is refused.
                    if (value > 0xFF) throw EscapeError("octal escape above \\377 in " + quotedText(text));
                    out += static_cast<char>(value);
                    break;
                }
                throw EscapeError(std::string("unknown escape \\") + c + " in " + quotedText(text));
        }
    }
    return out;
}

namespace {

std::string escaped(std::string_view bytes, bool keepLayout) {
    std::string out;
    for (const char ch : bytes) {
        // Unsigned, so that bytes from 0x80 up compare as greater than 0x7F and print as two hex
        // digits, not as a sign-extended int.
        const auto c = static_cast<unsigned char>(ch);
        if (keepLayout && (c == '\r' || c == '\n' || c == '\t' || c == '"')) {
            out += ch;
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char hex[5];
                    // Exactly two digits, the most unescape() takes, so a hex digit that follows
                    // in the text is not drawn into the escape.
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

}  // namespace

std::string escape(std::string_view bytes) { return escaped(bytes, false); }

std::string printable(std::string_view bytes) { return escaped(bytes, true); }

std::string quotedText(std::string_view text, std::size_t max) {
    if (text.size() <= max) return "\"" + escape(text) + "\"";
    // The cut is made on the raw bytes, before escaping, so it never splits an escape; 64 bytes
    // can still show as 256 characters.
    return "\"" + escape(text.substr(0, max)) + "...\" (" + std::to_string(text.size()) + " bytes)";
}

std::string xmlText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // XML parsers turn a bare CR into LF; as a reference it survives being read.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string oneLine(std::string_view message) {
    constexpr std::size_t kMax = 400;
    std::string line;
    for (const char c : message.substr(0, kMax)) {
        const auto u = static_cast<unsigned char>(c);
        // Backslashes pass unchanged, so a part that quotedText() has already escaped is not
        // escaped twice.
        line += u < 0x20 || u == 0x7F ? escape(std::string_view(&c, 1)) : std::string(1, c);
    }
    if (message.size() > kMax) line += "... (" + std::to_string(message.size()) + " bytes)";
    return line;
}

}  // namespace tdr71x::text
