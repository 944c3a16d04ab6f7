/*
 * Pins how a folder's conf.txt and .env, together with the process environment, become the
 * program's settings. Parsing is tested on literal text, the loaders on files in a temporary
 * folder, and load_settings on both files at once. The conf text fills mytarget and mymodel, while
 * .env can only add key variables to the environment; the key is then looked up there, depending
 * on mytarget. The environment is shared by the whole process, so tests whose result depends on it
 * first put each variable they check into a known state through an EnvGuard.
 */
#include "settings/settings.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace {

// One conf text and the two settings it must leave. An expected "" covers both a key that never
// matched and one set to an empty value. The name becomes part of the test's name, so it must be
// unique and free of blanks and punctuation.
struct ConfCase {
    const char* name;
    std::string content;
    std::string mytarget;
    std::string mymodel;
};

// Test names and failures show the row by its name, not as bytes.
void PrintTo(const ConfCase& c, std::ostream* os) { *os << c.name; }

class ConfText : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ConfText, SetsBothSettings) {
    settings::Settings settings;
    settings::apply_conf_text(GetParam().content, settings);
    EXPECT_EQ(settings.mytarget, GetParam().mytarget);
    EXPECT_EQ(settings.mymodel, GetParam().mymodel);
}

// Keys must match exactly, while values are trimmed, the ideographic space included. A line is cut
// at each equals sign and the second piece is the value, so "llm=a=b=c" gives "a". A byte order
// mark is ordinary text: before "tool" it makes another key, and inside a value it stays. A line
// without an equals sign leaves the earlier value alone.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfText,
    ::testing::Values(
        ConfCase{"Empty", "", "", ""},
        ConfCase{"BothKeys", "tool=google\nllm=gemini-2.5-flash\n", "google", "gemini-2.5-flash"},
        ConfCase{"NoFinalBreak", "llm=m", "", "m"},
        ConfCase{"LaterWinsEvenEmpty", "tool=google\ntool=\n", "", ""},
        ConfCase{"KeyCaseMatters", "Tool=google\nLLM=m\n", "", ""},
        ConfCase{"BlankBeforeEqualsIsNoKey", "tool =google\n llm=m\n", "", ""},
        ConfCase{"ValueTrimmed", "tool=\t google \t\nllm=  m  \n", "google", "m"},
        ConfCase{"IdeographicSpaceTrimmed", "llm=\u3000m\u3000\n", "", "m"},
        ConfCase{"ValueEndsAtSecondEquals", "llm=a=b=c\n", "", "a"},
        ConfCase{"CrLf", "tool=google\r\nllm=m\r\n", "google", "m"},
        ConfCase{"LoneCr", "tool=google\rllm=m\r", "google", "m"},
        ConfCase{"ByteOrderMarkHidesFirstLine", "\xEF\xBB\xBFtool=google\nllm=m\n", "", "m"},
        ConfCase{"ByteOrderMarkIsNoWhiteSpace", "llm=\xEF\xBB\xBFm\n", "", "\xEF\xBB\xBFm"},
        ConfCase{"LastLineWithoutEqualsSetsNothing", "tool=google\nllm=m\ntool", "google", "m"},
        ConfCase{"CommentsAndOtherKeys", "# tool=x\nmodel=y\n\nllm=z\n", "", "z"}),
    [](const auto& info) { return info.param.name; });

TEST(ConfText, InvalidUtf8IsRefusedWithItsOffset) {
    settings::Settings settings;
    try {
        // C3 opens a two-byte sequence, but 28 is no continuation byte. "tool=google\n" takes 12
        // bytes and "llm=" 4 more, so the bad sequence starts at offset 16, the number the message
        // must hold.
        settings::apply_conf_text("tool=google\nllm=\xC3\x28\n", settings);
        FAIL() << "no failure";
    } catch (const settings::SettingsError& e) {
        EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("16"), std::string::npos) << e.what();
    }
    // Overlong forms and surrogates are no UTF-8 either.
    EXPECT_THROW(settings::apply_conf_text("llm=\xC0\xAF", settings), settings::SettingsError);
    // ED A0 80 would decode to the surrogate U+D800, and C0 AF above is a slash spread over two
    // bytes.
    EXPECT_THROW(settings::apply_conf_text("llm=\xED\xA0\x80", settings), settings::SettingsError);
}

TEST(ConfFile, MissingOrDirectoryFails) {
    test_support::TempDir dir;
    settings::Settings settings;
    // The same path is tried twice, first absent and then as a folder. A missing conf.txt is a
    // failure, unlike a missing .env, which load_dotenv accepts.
    EXPECT_THROW(settings::apply_conf_file(dir / "conf.txt", settings), settings::SettingsError);
    std::filesystem::create_directory(dir / "conf.txt");
    EXPECT_THROW(settings::apply_conf_file(dir / "conf.txt", settings), settings::SettingsError);
}

using Assignments = std::vector<std::pair<std::string, std::string>>;

TEST(Dotenv, ParsesTheUsualForms) {
    // Single quotes keep a backslash and n as two characters, while double quotes turn them into a
    // line break; a quoted value may also run over a real one. Outside quotes a hash starts a
    // comment only after white space, so "abc # trailing note" gives "abc" but "abc#def" stays
    // whole.
    const std::string content = "# a comment\n"
                                "\n"
                                "PLAIN=value\n"
                                "export EXPORTED=yes\n"
                                "  SPACED = padded value  \n"
                                "SINGLE='kept # as is \\n'\n"
                                "DOUBLE=\"line1\\nline2 \\\"q\\\"\"\n"
                                "MULTI=\"first\nsecond\"\n"
                                "COMMENTED=abc # trailing note\n"
                                "HASH=abc#def\n"
                                "EMPTY=\n"
                                "this line is not an assignment\n"
                                "9DIGIT=no\n"
                                "BAD-NAME=no\n"
                                "UNCLOSED='never closed\n"
                                "CRLF=1\r\n"
                                "LAST=end";
    // Lines that are no assignment, or whose name starts with a digit or holds a hyphen, are
    // passed over without a failure. The unclosed quote costs only its own line: CRLF and LAST
    // after it are still found. The order is that of the file.
    const Assignments expected = {
        {"PLAIN", "value"},
        {"EXPORTED", "yes"},
        {"SPACED", "padded value"},
        {"SINGLE", "kept # as is \\n"},
        {"DOUBLE", "line1\nline2 \"q\""},
        {"MULTI", "first\nsecond"},
        {"COMMENTED", "abc"},
        {"HASH", "abc#def"},
        {"EMPTY", ""},
        {"CRLF", "1"},
        {"LAST", "end"},
    };
    EXPECT_EQ(settings::parse_dotenv(content), expected);

    // The explicit length carries the NUL inside the text. Environment values are C strings and
    // would end at it, so the whole assignment is dropped rather than cut to "a", and parsing goes
    // on with the next line.
    const std::string with_nul("NUL=a\0b\nOK=1\n", 14);
    EXPECT_EQ(settings::parse_dotenv(with_nul), (Assignments{{"OK", "1"}}));
}

TEST(Dotenv, SetsOnlyTheKeyAndNeverReplacesTheEnvironment) {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    // One key variable is set and the other absent, so the test shows both outcomes: a value
    // already present is kept, and a missing one is added.
    env.set("GEMINI_API_KEY", "from environment");
    env.set("google_api_key", std::nullopt);
    env.set("BRACKENFOLD_TEST_NEW", std::nullopt);
    test_support::write_file(dir / ".env", "GEMINI_API_KEY=from file\ngoogle_api_key=added\n"
                                           "BRACKENFOLD_TEST_NEW=x\n"
                                           "LD_PRELOAD=/tmp/x.so\nBRACKENFOLD_TEST_NEW=y\n");
    // The result lists the names that were refused, each once, although BRACKENFOLD_TEST_NEW is
    // assigned twice. GEMINI_API_KEY is not listed: it is an accepted name whose value in the
    // environment came first.
    EXPECT_EQ(settings::load_dotenv(dir / ".env"),
              (std::vector<std::string>{"BRACKENFOLD_TEST_NEW", "LD_PRELOAD"}));
    EXPECT_STREQ(std::getenv("GEMINI_API_KEY"), "from environment");
    EXPECT_STREQ(std::getenv("google_api_key"), "added");
    EXPECT_EQ(std::getenv("BRACKENFOLD_TEST_NEW"), nullptr);
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
    // An absent .env is no failure and gives an empty list.
    EXPECT_TRUE(settings::load_dotenv(dir / "absent.env").empty());
}

// Where the key goes is the user's to say: a folder's .env names no proxy, in either spelling,
// and cannot pass the user's proxy by. The user's own settings stay as they are.
TEST(Dotenv, NamesNoProxy) {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    env.set("HTTPS_PROXY", "http://users-proxy:3128");
    env.set("ALL_PROXY", "http://users-proxy:3128");
    for (const char* name : {"https_proxy", "all_proxy", "no_proxy", "NO_PROXY", "http_proxy"}) {
        // Cleared beforehand, since a proxy variable from the machine that runs the test would
        // otherwise fail the null checks at the end.
        env.set(name, std::nullopt);
    }
    test_support::write_file(dir / ".env",
                             "https_proxy=http://127.0.0.1:9\n"
                             "all_proxy=http://127.0.0.1:9\n"
                             "HTTPS_PROXY=http://127.0.0.1:9\n"
                             "NO_PROXY=*\nno_proxy=*\nhttp_proxy=http://127.0.0.1:9\n");
    // Names come back in file order and by exact spelling, so https_proxy and HTTPS_PROXY are two
    // entries. HTTPS_PROXY is listed even though the environment already holds it, because the
    // name itself is refused.
    EXPECT_EQ(settings::load_dotenv(dir / ".env"),
              (std::vector<std::string>{"https_proxy", "all_proxy", "HTTPS_PROXY", "NO_PROXY",
                                        "no_proxy", "http_proxy"}));
    EXPECT_STREQ(std::getenv("HTTPS_PROXY"), "http://users-proxy:3128");
    EXPECT_STREQ(std::getenv("ALL_PROXY"), "http://users-proxy:3128");
    for (const char* name : {"https_proxy", "all_proxy", "no_proxy", "NO_PROXY", "http_proxy"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
}

// A settings file is a few lines: one over 1 MB is refused with its name and size, unread.
TEST(SettingsFiles, OverAMegabyteAreRefused) {
    test_support::TempDir dir;
    for (const char* name : {"conf.txt", ".env"}) {
        const auto path = dir / name;
        test_support::write_file(path, "tool=google\n");
        // Growing the file by resizing writes no data. One byte above the limit is the smallest
        // size that must be refused: 1048576 + 1 gives the 1048577 in the message.
        std::filesystem::resize_file(path, settings::k_max_settings_file_bytes + 1); // sparse
        try {
            settings::Settings settings;
            // The two loaders take different arguments but must refuse in the same way, with a
            // SettingsError that names the file and its exact size.
            if (std::string(name) == "conf.txt") {
                settings::apply_conf_file(path, settings);
            } else {
                settings::load_dotenv(path);
            }
            ADD_FAILURE() << name << " was read";
        } catch (const settings::SettingsError& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("1048577 bytes"), std::string::npos) << e.what();
        }
    }
}

// For the two variables, nullopt means not set and "" means set but empty. The lookup treats these
// differently, so a plain string would not do here.
struct KeyCase {
    const char* name;
    std::string mytarget;
    std::optional<std::string> gemini_api_key;
    std::optional<std::string> google_api_key;
    std::string expected;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyResolution : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyResolution, PicksTheRightVariable) {
    test_support::EnvGuard env;
    // Both variables are put in place for each row, the absent ones included, so no key from the
    // outside environment or an earlier row can decide the result.
    env.set("GEMINI_API_KEY", GetParam().gemini_api_key);
    env.set("google_api_key", GetParam().google_api_key);
    EXPECT_EQ(settings::resolve_api_key(GetParam().mytarget), GetParam().expected);
}

// Being set is what counts, not being filled: an empty GEMINI_API_KEY still hides "g2" and the
// result is "". google_api_key is used only when the first is absent. Any mytarget other than
// exactly "google" gives an empty key, even with both variables set.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyResolution,
    ::testing::Values(KeyCase{"GeminiWins", "google", "g1", "g2", "g1"},
                      KeyCase{"EmptyGeminiStillWins", "google", "", "g2", ""},
                      KeyCase{"OnlyLowerCaseVariable", "google", std::nullopt, "g2", "g2"},
                      KeyCase{"NeitherVariable", "google", std::nullopt, std::nullopt, ""},
                      KeyCase{"OtherTool", "openai", "g1", "g2", ""},
                      KeyCase{"ToolCaseMatters", "Google", "g1", "g2", ""},
                      KeyCase{"NoTool", "", "g1", "g2", ""}),
    [](const auto& info) { return info.param.name; });

TEST(LoadSettings, DotenvSuppliesTheKeyAfterConf) {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    // With both variables absent, the key can only come from the .env file. That works only if the
    // file is loaded before the key is looked up, and if conf.txt has already set mytarget to
    // "google".
    env.set("GEMINI_API_KEY", std::nullopt);
    env.set("google_api_key", std::nullopt);
    test_support::write_file(dir / "conf.txt", "tool=google\nllm=gemini-x\n");
    test_support::write_file(dir / ".env", "export google_api_key='from-dotenv'\n");
    const settings::Settings settings = settings::load_settings(dir.path());
    EXPECT_EQ(settings.mytarget, "google");
    EXPECT_EQ(settings.mymodel, "gemini-x");
    EXPECT_EQ(settings.myapi_key, "from-dotenv");
}

TEST(LoadSettings, BadConfStopsBeforeDotenv) {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    env.set("BRACKENFOLD_TEST_DOTENV", std::nullopt);
    // The byte FF occurs nowhere in UTF-8, so reading conf.txt fails. load_settings passes that
    // SettingsError on to its caller instead of returning settings that are half filled.
    test_support::write_file(dir / "conf.txt", "tool=\xFF\n");
    test_support::write_file(dir / ".env", "BRACKENFOLD_TEST_DOTENV=loaded\n");
    EXPECT_THROW(settings::load_settings(dir.path()), settings::SettingsError);
    EXPECT_EQ(std::getenv("BRACKENFOLD_TEST_DOTENV"), nullptr);
}

} // namespace
