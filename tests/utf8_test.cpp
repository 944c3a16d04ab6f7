// The UTF-8 helpers under every other room: strict validation, code points, Unicode white
// space, printable lines and line ends.

#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct ValidityCase {
    std::string text;
    std::optional<std::size_t> first_invalid;
};

TEST(Utf8, FirstInvalidByteOfEveryIllFormedKind) {
    const std::vector<ValidityCase> cases = {
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"部品\U0001F600\u00E9", std::nullopt},
        {"\x7F", std::nullopt},
        {"a\x80", 1},                       // a lone continuation byte
        {"ab\xC0\xAF", 2},                  // overlong two-byte form
        {"\xC1\xBF", 0},                    // overlong two-byte form
        {"\xE0\x80\xAF", 0},                // overlong three-byte form
        {"\xED\xA0\x80", 0},                // a surrogate
        {"\xED\x9F\xBF", std::nullopt},     // U+D7FF, just below the surrogates
        {"\xF0\x8F\xBF\xBF", 0},            // overlong four-byte form
        {"\xF4\x8F\xBF\xBF", std::nullopt}, // U+10FFFF
        {"\xF4\x90\x80\x80", 0},            // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"x\xE3\x81", 1},    // cut short at the end
        {"\xE3\x41\x81", 0}, // a continuation that is none
        {"\xFF", 0},
        {"a\0b"s, std::nullopt}, // NUL is a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::first_invalid_utf8(c.text), c.first_invalid)
            << testing::PrintToString(c.text);
        EXPECT_EQ(common::is_valid_utf8(c.text), !c.first_invalid);
    }
}

TEST(Utf8, CodePointsGoOutAndComeBackAtEveryLengthsBounds) {
    for (const char32_t cp :
         {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF', U'部'}) {
        std::string encoded;
        common::append_utf8(encoded, cp);
        EXPECT_TRUE(common::is_valid_utf8(encoded)) << static_cast<unsigned>(cp);
        EXPECT_EQ(common::code_point_count(encoded), 1U);
        std::size_t pos = 0;
        EXPECT_EQ(common::next_code_point(encoded, pos), cp);
        EXPECT_EQ(pos, encoded.size());
    }
    EXPECT_EQ(common::code_point_count("a部\U0001F600"), 3U);
}

struct TrimCase {
    std::string text;
    std::string trimmed;
};

TEST(Utf8, TrimsUnicodeWhiteSpaceOnlyAtBothEnds) {
    const std::vector<TrimCase> cases = {
        {"", ""},
        {" \t\n", ""},
        {"\u3000部品\u3000", "部品"},
        {"\u00A0a b\u2028", "a b"},
        {"\u2000\u200Aa\u205F", "a"},
        {"\uFEFFa", "\uFEFFa"}, // a byte order mark is no white space
        {"a\u3000b", "a\u3000b"},
        {"\u200Ba", "\u200Ba"}, // nor is a zero-width space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::trim_unicode_space(c.text), c.trimmed) << testing::PrintToString(c.text);
    }
}

struct PrintableCase {
    std::string text;
    std::size_t max_chars;
    std::string line;
};

TEST(Utf8, PrintableLineBlanksControlsReplacesBadBytesAndCuts) {
    const std::size_t all = std::string::npos;
    const std::vector<PrintableCase> cases = {
        {"plain", all, "plain"},
        {"two\nlines\r\tand\x1B[31m", all, "two lines  and [31m"},
        {"c1\u0085here\x7F", all, "c1 here "},
        {"bad\xFF\xC0\xAF"
         "end",
         all,
         "bad\uFFFD\uFFFD\uFFFD"
         "end"},
        {"部品の名前", 2, "部品\u2026"},
        {"abc", 3, "abc"},
        {"abcd", 0, "\u2026"},
        {"a\0b"s, all, "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::printable_line(c.text, c.max_chars), c.line)
            << testing::PrintToString(c.text);
    }
}

TEST(Utf8, LineEndsAndProtocolWords) {
    EXPECT_EQ(common::with_lf_line_ends("a\r\nb\rc\n\r\nd\r"), "a\nb\nc\n\nd\n");
    EXPECT_EQ(common::with_lf_line_ends("\r\r\n"), "\n\n");
    EXPECT_EQ(common::ascii_lower("HTTPS://Ex-AMPLE.com/Ä"), "https://ex-ample.com/Ä");
}

} // namespace
