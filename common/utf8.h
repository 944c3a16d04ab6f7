#pragma once
// UTF-8 helpers: strict validation, code point access and Unicode white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Byte offset of the first byte that does not start a well-formed UTF-8 sequence (overlong
// forms, surrogates and values above U+10FFFF are ill-formed), or nothing when all is well.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

// Decodes the code point that starts at `pos` of valid UTF-8 and moves `pos` past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Number of code points in valid UTF-8.
std::size_t code_point_count(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property (U+3000 IDEOGRAPHIC SPACE included; U+FEFF is not white space).
bool is_unicode_space(char32_t cp);

// `text` (valid UTF-8) without the white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// A control character: C0 (line breaks and tabs included), DEL or C1.
inline bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// `text` made safe to print on one line of a terminal: every control character becomes a
// blank, every ill-formed byte U+FFFD; after `max_chars` characters it is cut and "…" follows.
std::string printable_line(std::string_view text, std::size_t max_chars = std::string::npos);

// `text` with CR LF and lone CR turned into LF.
std::string with_lf_line_ends(std::string_view text);

// `text` with the ASCII letters A to Z in lower case and every other byte as it is (for
// protocol words: schemes, host names, header names and values).
std::string ascii_lower(std::string text);

} // namespace common
