/*
 * Checks documents::split_text and split_text_at in two ways: general properties that hold for
 * whatever chunks come back, and exact results for small inputs. The parameterised cases pass
 * their text and its chunks to one property check, which decodes both to code points, because
 * sizes, overlaps and offsets are counted in code points and not in bytes. The remaining tests pin
 * where cuts fall, how overlap is chosen, and which input gives no chunk or is refused.
 */
#include "common/utf8.h"
#include "documents/splitter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Chunks = std::vector<std::string>;

std::u32string code_points(std::string_view text) {
    std::u32string out;
    // The decoder moves pos on past the bytes it read, which is why the loop has no step of its
    // own.
    for (std::size_t pos = 0; pos < text.size();) out.push_back(common::next_code_point(text, pos));
    return out;
}

// The properties every split must have, whatever the separators and gluing.
void expect_split_properties(const std::string& text,
                             const std::vector<documents::TextChunk>& chunks, std::size_t size,
                             std::size_t overlap) {
    const std::u32string whole = code_points(text);
    // One flag per code point of the text, set by each chunk that holds it, so that a character
    // lost between two chunks shows up at the end.
    std::vector<bool> covered(whole.size(), false);
    std::size_t previous_begin = 0;
    std::size_t previous_end = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const documents::TextChunk& chunk = chunks[k];
        ASSERT_TRUE(common::is_valid_utf8(chunk.text));
        const std::u32string cps = code_points(chunk.text);
        // An ASSERT leaves this helper at once, so front() and back() below are not reached with
        // an empty string. It does not end the calling test.
        ASSERT_FALSE(cps.empty());
        EXPECT_LE(cps.size(), size) << chunk.text;
        EXPECT_FALSE(common::is_unicode_space(cps.front())) << chunk.text;
        EXPECT_FALSE(common::is_unicode_space(cps.back())) << chunk.text;
        // compare() cuts its range short at the end of the text, so a chunk that would run past
        // the end is unequal. Passing this also keeps the fill below within covered.
        ASSERT_EQ(whole.compare(chunk.offset, cps.size(), cps), 0)
            << "not in the text: " << chunk.text;
        if (k > 0) {
            EXPECT_GT(chunk.offset, previous_begin) << "out of order: " << chunk.text;
            // What this chunk shares with the one before lies at the end of that one.
            const std::size_t shared =
                previous_end > chunk.offset ? previous_end - chunk.offset : 0;
            // With the previous chunk ending at 250 and this one starting at 220, shared is 30. A
            // chunk that starts after a gap shares 0, as the unsigned subtraction is skipped.
            EXPECT_LE(shared, overlap) << chunk.text;
        }
        std::fill(covered.begin() + static_cast<long>(chunk.offset),
                  covered.begin() + static_cast<long>(chunk.offset + cps.size()), true);
        previous_begin = chunk.offset;
        previous_end = chunk.offset + cps.size();
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // White space may be dropped between chunks, any other character may not. The first loss
        // ends the loop, so one bad split does not print hundreds of failures.
        if (!common::is_unicode_space(whole[i]) && !covered[i]) {
            ADD_FAILURE() << "character " << i << " is in no chunk";
            break;
        }
    }
}

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

struct PropertyCase {
    // Becomes the last part of the test's name, so it must be unique and hold only ASCII letters,
    // digits or underscores.
    const char* name;
    std::string text;
    std::size_t expected_chunks; // 0: any number
};

// Test names and failures show the row by its name, not as bytes.
void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class SplitterProperties : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(SplitterProperties, Hold) {
    const auto chunks = documents::split_text_at(GetParam().text);
    // The call above passes no limits, so 250 and 30 have to agree with the splitter's defaults.
    expect_split_properties(GetParam().text, chunks, 250, 30);
    if (GetParam().expected_chunks > 0) {
        EXPECT_EQ(chunks.size(), GetParam().expected_chunks);
    }
}

const std::string k_japanese_sentences =
    repeat("当社の掃除機は軽くて静かで、毎日の掃除がとても楽になります。", 40);

// The counts follow from windows of 250 that advance by 220: 900 characters without a separator
// start chunks at 0, 220, 440 and 660, hence 4, while 251 need a second chunk for one character.
INSTANTIATE_TEST_SUITE_P(
    Inputs, SplitterProperties,
    ::testing::Values(
        PropertyCase{"JapaneseWithoutSeparators", repeat("部品表", 300), 4},
        PropertyCase{"JapaneseSentences", k_japanese_sentences, 0},
        PropertyCase{"MixedJapaneseAndEnglish",
                     repeat("モーターの型番は BM-2000 です。 The motor runs at 3000 rpm. ", 30), 0},
        PropertyCase{"Paragraphs", repeat("First line of a paragraph.\nSecond line here.\n\n", 40),
                     0},
        PropertyCase{"LongWord", "short words " + repeat("x", 600) + " and more words", 0},
        PropertyCase{"Exactly250", repeat("あ", 250), 1},
        PropertyCase{"Exactly250WithSpaces", repeat("abcd ", 49) + "abcde", 1},
        PropertyCase{"Just251", repeat("あ", 251), 2},
        PropertyCase{"Short", "  一つだけの短い文章です。  ", 1},
        PropertyCase{"CrLfNormalised", repeat("行の終わり\n", 100), 0},
        PropertyCase{"CombiningMarksAndAstral", repeat("e\u0301\U0001F600が", 200), 0}),
    [](const auto& info) { return info.param.name; });

TEST(Splitter, BlankTextGivesNoChunk) {
    // The last text consists of ideographic spaces, which must count as blank just like the ASCII
    // ones.
    for (const std::string& blank :
         {std::string(), std::string(" \n\n\t "), std::string("\u3000\u3000")}) {
        EXPECT_TRUE(documents::split_text(blank).empty());
    }
}

TEST(Splitter, TextWithoutSeparatorsIsCutEvery220WithThirtyOfOverlap) {
    std::string text;
    // Neighbouring letters differ, so a window that starts one character off fails the comparison:
    // position 220 holds 'm', 221 holds 'n'.
    for (int i = 0; i < 500; ++i) text += static_cast<char>('a' + i % 26);
    const std::u32string whole = code_points(text);
    const Chunks chunks = documents::split_text(text);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(code_points(chunks[0]), whole.substr(0, 250));
    EXPECT_EQ(code_points(chunks[1]), whole.substr(220, 250));
    // The third window starts at 440 and takes the 60 characters that are left.
    EXPECT_EQ(code_points(chunks[2]), whole.substr(440));
}

// With a small size the chosen rules show: separators stay at the end of their piece, whole
// pieces make the overlap, long pieces are hard boundaries.
TEST(Splitter, ExactChunksPinTheRules) {
    const std::vector<std::string> classic = {"\n\n", "\n", " ", ""};
    // "The " and "cat " make 8, and "sat " would make 12, so the chunk ends there. "cat " is 4
    // long, over the overlap of 3, and is not repeated; "on " is exactly 3 and is.
    EXPECT_EQ(documents::split_text("The cat sat on the mat today.", 10, 3, classic),
              (Chunks{"The cat", "sat on", "on the", "mat today."}));
    // The middle paragraph is longer than 10, so it is split again at its blanks, and its parts
    // are not joined with "Hi." or "Bye.".
    EXPECT_EQ(documents::split_text("Hi.\n\nA long paragraph here.\n\nBye.", 10, 3, classic),
              (Chunks{"Hi.", "A long", "paragraph", "here.", "Bye."}));
    EXPECT_EQ(documents::split_text("   Hi there   ", 10, 3, classic), (Chunks{"Hi there"}));
    // Without a list the default separators apply. Each sentence has 9 characters, so two do not
    // fit in 10, and a whole sentence is too long for an overlap of 3.
    EXPECT_EQ(documents::split_text("これは一文目です。これは二文目です。", 10, 3),
              (Chunks{"これは一文目です。", "これは二文目です。"}));
    // One blank does not switch Japanese to word splitting: the sentences decide.
    EXPECT_EQ(documents::split_text("今日は晴れ。 明日は雨、風も強い。", 10, 3),
              (Chunks{"今日は晴れ。", "明日は雨、風も強い。"}));
    // The pieces are 6, 4 and 4 long: the first two would make 10, over the limit of 8, while the
    // last two fill it exactly.
    EXPECT_EQ(documents::split_text("長い文章を、読点で、区切る。", 8, 3),
              (Chunks{"長い文章を、", "読点で、区切る。"}));
}

TEST(Splitter, LeadingWhiteSpaceDoesNotGiveAChunkThatTheNextOneHolds) {
    // The first window is mostly blanks; once its overlap is cut back to 30, what remains
    // starts where its chunk started, so the next chunk holds all of that one again.
    const std::string text = std::string(225, ' ') + "abc def ghi jkl mno pqr stu vwx";
    // The text is 256 long. The blanks and the first six words with their separators take 249, and
    // "stu " would make 253, so it does not fit in one window although its words need only 31.
    const auto chunks = documents::split_text_at(text);
    expect_split_properties(text, chunks, 250, 30);
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].text, "abc def ghi jkl mno pqr stu vwx");
    EXPECT_EQ(chunks[0].offset, 225U);
}

TEST(Splitter, InvalidUtf8IsRefused) {
    EXPECT_THROW(documents::split_text("abc\xFF"), std::invalid_argument);
    // The overlap is 0 here, so only the size can be the reason for the refusal.
    for (const std::size_t refused : {std::size_t{0}, std::size_t{1}}) {
        EXPECT_THROW(documents::split_text("ab cd", refused, 0), std::invalid_argument) << refused;
    }
}

} // namespace
