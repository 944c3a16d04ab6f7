/*
 * Validates, decodes, encodes and cleans UTF-8 text without any locale. The decoder trusts its
 * input, so text from outside goes through first_invalid_utf8 first; printable_line does this
 * itself, piece by piece, while trim_unicode_space leaves it to the caller. Both then step through
 * the text with next_code_point, which moves the position it is given.
 */
#include "common/utf8.h"

#include <algorithm>

namespace common {

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds for the second byte only. A few lead bytes narrow them below; later bytes may be
        // anything from 0x80 to 0xBF.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which have
        // a one-byte form.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90; // no overlong forms
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            // A continuation byte with no lead before it, or a byte that UTF-8 never uses.
            return i;
        }
        // The sequence is cut off by the end of the text. Testing this first keeps the reads below
        // inside the view.
        if (i + len > n) return i;
        if (s[i + 1] < lo || s[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return std::nullopt;
}

// Picks the length from the lead byte and joins six bits from each following byte, with no checks:
// `pos` must be at the start of a complete sequence. E3 81 82 gives 0x3000 | 0x40 | 0x02 = U+3042.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    auto cont = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k]) & 0x3F);
    };
    char32_t cp = 0;
    if (c < 0x80) {
        cp = c;
        pos += 1;
    } else if (c < 0xE0) {
        cp = (static_cast<char32_t>(c & 0x1F) << 6) | cont(1);
        pos += 2;
    } else if (c < 0xF0) {
        cp = (static_cast<char32_t>(c & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        pos += 3;
    } else {
        cp = (static_cast<char32_t>(c & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        pos += 4;
    }
    return cp;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (const char ch : text) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts one byte per code
        // point.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

// The inverse of next_code_point, for values up to 0x10FFFF. U+FFFD takes the three-byte branch
// and becomes EF BF BD.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // `begin` moves only after the test, so it stays at the start of the first character that
        // is kept.
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Steps back over continuation bytes to the start of the last character. For a final
        // U+3000, three bytes long, `start` ends at end - 3. Text that is all white space leaves
        // end equal to begin, and the loop does not run.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!is_unicode_space(next_code_point(text, probe))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string printable_line(std::string_view text, std::size_t max_chars) {
    std::string out;
    // The three extra bytes are for the ellipsis in UTF-8.
    out.reserve(std::min(text.size(), max_chars) + 3);
    std::size_t chars = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Tested while text remains, so a text of exactly `max_chars` characters gets no ellipsis.
        if (chars == max_chars) {
            out += "\u2026";
            break;
        }
        // The length of the well-formed sequence at `pos`, or 0 when it is ill-formed.
        const std::string_view rest = text.substr(pos, std::min<std::size_t>(4, text.size() - pos));
        // The four bytes may end inside a later sequence, so only zero means a bad start. A
        // two-byte character followed by half of a longer one gives 2, which still proves the
        // first one whole.
        const std::size_t valid = first_invalid_utf8(rest).value_or(rest.size());
        if (valid == 0) {
            append_utf8(out, 0xFFFD);
            // Moves one byte, so a broken sequence cannot swallow the valid character after it.
            ++pos;
        } else {
            const std::size_t start = pos;
            const char32_t cp = next_code_point(text, pos);
            if (is_control(cp)) {
                out += ' ';
            } else {
                out.append(text.substr(start, pos - start));
            }
        }
        ++chars;
    }
    return out;
}

std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, which would otherwise give two line ends.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        // Bytes of multi-byte characters are 0x80 or above and never fall in this range, so UTF-8
        // stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace common
