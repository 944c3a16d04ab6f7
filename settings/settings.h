#pragma once
// The three process-wide settings and how start-up reads them from conf.txt, .env and the
// environment. No Qt here, so every rule can be tested without a display.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

struct Settings {
    std::string mytarget;  // the AI service; only "google" lets the key be resolved
    std::string mymodel;   // Gemini model id for transcription and answers
    std::string myapi_key; // empty: no key
    std::vector<std::string> ignored_in_dotenv; // names in .env that it may not set, once each
};

// conf.txt and .env are a few lines; a larger file is refused before it is read.
inline constexpr std::uint64_t k_max_settings_file_bytes = std::uint64_t{1024} * 1024;

// The only variables .env may set: the key. Anything else could change what code the program
// loads (Qt's plugin paths, LD_*, GCONV_PATH), whom it trusts (SSL_CERT_FILE) or where the key
// goes (GOOGLE_GEMINI_BASE_URL, and the proxies: curl reads a lower-case proxy name before the
// user's upper-case one, and NO_PROXY=* would pass a company's proxy by), and a parts folder is
// often shared; those come from the process environment only.
inline constexpr std::string_view k_dotenv_names[] = {"GEMINI_API_KEY", "google_api_key"};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Applies the lines of a conf.txt content to the two settings. A line ends at LF, CR LF or a
// lone CR and keeps its break; it is split at every "="; the keys "tool" and "llm" must stand
// alone before the first "="; the value is the second field with Unicode white space trimmed.
// Throws SettingsError when the content is not valid UTF-8.
void apply_conf_text(std::string_view content, Settings& settings);

// Reads the file whole and applies it; a missing or unreadable file throws SettingsError.
void apply_conf_file(const std::filesystem::path& path, Settings& settings);

// Assignments of a .env content, in file order. Understood: KEY=VALUE, an optional "export "
// before the key, '#' comment lines and blank lines, single quotes (taken literally), double
// quotes (with \n, \r, \t, \", \\ escapes; both kinds may span lines), and an unquoted value
// ending at the line's end or at a " #" comment. Names are portable variable names (letters,
// digits and '_', not starting with a digit). Lines of any other shape are skipped, and so is a
// value holding a NUL byte, which the environment cannot hold.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Adds the variables of a .env file that it may set (k_dotenv_names) to the process
// environment; a variable that is already set keeps its value. Gives the other names the file
// holds, once each, in file order. A missing file is no failure; one that exists but cannot be
// read, or is larger than k_max_settings_file_bytes, is.
std::vector<std::string> load_dotenv(const std::filesystem::path& path);

// The API key for `mytarget`: nothing unless it is exactly "google"; then GEMINI_API_KEY when
// set (even when empty), else google_api_key, else nothing.
std::string resolve_api_key(std::string_view mytarget);

// The settings part of start-up: conf.txt is read, then .env is loaded, then the key is
// resolved, all in `working_dir`.
Settings load_settings(const std::filesystem::path& working_dir);

} // namespace settings
