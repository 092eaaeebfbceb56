// C-style escapes in command-line texts: \r \n \t \\ \" \0 \xHH and \NNN (octal);
// texts quoted in messages, and texts made fit for XML.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tdr71x::text {

class EscapeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The bytes `text` stands for; a malformed escape is an EscapeError naming it.
std::string unescape(std::string_view text);

// A text as a C string literal would show it, for messages and reports.
std::string escape(std::string_view bytes);

// A text for a message or a summary: escaped, in double quotes, and cut after
// `max` bytes with its length, "\"abc...\" (5242880 bytes)", so that no
// message grows with what the user gave.
inline constexpr std::size_t kQuotedMax = 64;
std::string quotedText(std::string_view text, std::size_t max = kQuotedMax);

// Text as it reads, with every byte that is not printable ASCII as \xHH and
// the backslash as \\; CR, LF, tab and '"' stay as they are. Every byte
// sequence gives its own text, and unescape() gives the bytes back.
std::string printable(std::string_view bytes);

// A message as one line of a sane length, whatever it quotes: control
// characters escaped, and cut after a few hundred bytes with its length.
std::string oneLine(std::string_view message);

// Text as XML character data or an attribute value (UTF-8 stays as it is).
// XML 1.0 holds no control character but tab, CR and LF, even as a reference:
// bytes from outside go through printable() first.
std::string xmlText(std::string_view text);

}  // namespace tdr71x::text
