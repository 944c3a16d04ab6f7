/*
 * Reads a working directory's conf.txt and .env and picks the API key for the chosen target. The
 * lines of conf.txt set fields of a Settings object directly, while the pairs parsed from .env go
 * into the process's environment, from which the key is then read back. Hence the order in
 * load_settings: the target must be known and .env loaded before the key is looked up. A line that
 * does not fit its file's format is skipped silently; conf.txt in invalid UTF-8 and a .env that
 * exists but cannot be read throw SettingsError.
 */
#include "app/settings.h"

#include "common/read_file.h"
#include "common/utf8.h"

#include <algorithm>
#include <cstdlib>

namespace app {
namespace {

// The value ends at a second '=', so "tool=google=old" gives "google". The key must match exactly,
// blanks included: "tool =google" sets nothing. The line still carries its line end, which the
// trimming of the value has to remove, and a later line with the same key replaces the earlier
// value.
void apply_conf_line(std::string_view line, Settings& settings) {
    const auto first_eq = line.find('=');
    if (first_eq == std::string_view::npos) return; // one field: never a key
    const std::string_view key = line.substr(0, first_eq);
    std::string_view value = line.substr(first_eq + 1);
    if (const auto second_eq = value.find('='); second_eq != std::string_view::npos) {
        value = value.substr(0, second_eq);
    }
    if (key == "tool") {
        settings.mytarget = common::trim_unicode_space(value);
    } else if (key == "llm") {
        settings.mymodel = common::trim_unicode_space(value);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A portable environment variable name: letters, digits and '_', not starting with a digit.
bool is_variable_name(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

} // namespace

// The whole text is checked before the first line is applied, so a bad byte leaves the settings as
// they were.
void apply_conf_text(std::string_view content, Settings& settings) {
    if (const auto bad = common::first_invalid_utf8(content)) {
        throw SettingsError("conf.txt is not valid UTF-8 (byte offset " + std::to_string(*bad) +
                            ")");
    }
    std::size_t start = 0;
    // Lines end at LF, CR LF or a lone CR. In "a\r\nb" the search stops at 1, the pair moves the
    // end to 3, and the next line starts at "b"; taking the CR alone would leave an empty line
    // between.
    while (start < content.size()) {
        std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            end = content.size();
        } else if (content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n') {
            end += 2;
        } else {
            end += 1;
        }
        apply_conf_line(content.substr(start, end - start), settings);
        start = end;
    }
}

void apply_conf_file(const std::filesystem::path& path, Settings& settings) {
    apply_conf_text(common::read_whole_file<SettingsError>(path.string()), settings);
}

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    const std::string content = common::with_lf_line_ends(text);

    std::vector<std::pair<std::string, std::string>> result;
    const std::size_t n = content.size();
    std::size_t pos = 0;
    auto skip_blanks = [&] {
        while (pos < n && is_blank(content[pos])) ++pos;
    };
    auto skip_line = [&] {
        while (pos < n && content[pos] != '\n') ++pos;
        if (pos < n) ++pos;
    };

    while (pos < n) {
        skip_blanks();
        if (pos >= n) break;
        if (content[pos] == '\n' || content[pos] == '#') {
            skip_line();
            continue;
        }
        // The word must be followed by a blank, so "export=1" still sets a variable named export.
        if (content.compare(pos, 7, "export ") == 0 || content.compare(pos, 7, "export\t") == 0) {
            pos += 7;
            skip_blanks();
        }
        const std::size_t key_start = pos;
        while (pos < n && content[pos] != '=' && content[pos] != '\n' && !is_blank(content[pos])) {
            ++pos;
        }
        std::string key = content.substr(key_start, pos - key_start);
        skip_blanks();
        if (!is_variable_name(key) || pos >= n || content[pos] != '=') {
            skip_line();
            continue;
        }
        ++pos; // '='
        skip_blanks();

        std::string value;
        bool well_formed = true;
        if (pos < n && content[pos] == '\'') {
            // Single quotes take everything literally, newlines included, up to the next single
            // quote, wherever it stands.
            const std::size_t close = content.find('\'', pos + 1);
            if (close == std::string::npos) {
                well_formed = false;
            } else {
                value = content.substr(pos + 1, close - pos - 1);
                pos = close + 1;
            }
        } else if (pos < n && content[pos] == '"') {
            ++pos;
            well_formed = false;
            while (pos < n) {
                const char c = content[pos++];
                if (c == '"') {
                    well_formed = true;
                    break;
                }
                if (c == '\\' && pos < n) {
                    const char e = content[pos++];
                    switch (e) {
                    case 'n':
                        value += '\n';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case '"':
                        value += '"';
                        break;
                    case '\\':
                        value += '\\';
                        break;
                    default:
                        // An unknown escape keeps its backslash: "\d" stays two characters.
                        value += '\\';
                        value += e;
                        break;
                    }
                } else {
                    value += c;
                }
            }
        } else {
            const std::size_t line_end = std::min(content.find('\n', pos), n);
            std::size_t value_end = line_end;
            for (std::size_t i = pos; i < line_end; ++i) {
                // A '#' opens a comment only after a blank: a#b is kept whole, while a #b gives a.
                if (content[i] == '#' && i > pos && is_blank(content[i - 1])) {
                    value_end = i;
                    break;
                }
            }
            while (value_end > pos && is_blank(content[value_end - 1])) --value_end;
            value = content.substr(pos, value_end - pos);
            pos = line_end;
        }
        // The search for the quote may have passed many lines; going back to the key drops only
        // this one, and the lines after it are parsed afresh.
        if (!well_formed) {
            pos = key_start; // an unclosed quote: the line is skipped
            skip_line();
            continue;
        }
        // After a closing quote only blanks or a comment may follow on the line.
        skip_blanks();
        if (pos < n && content[pos] != '\n' && content[pos] != '#') {
            skip_line();
            continue;
        }
        skip_line();
        if (value.find('\0') != std::string::npos) continue; // the environment cannot hold it
        result.emplace_back(std::move(key), std::move(value));
    }
    return result;
}

void load_dotenv(const std::filesystem::path& path) {
    std::string content;
    try {
        content = common::read_regular_file(path.string());
    } catch (const common::FileError& e) {
        if (e.missing()) return;
        throw SettingsError(e.what());
    }
    // Without overwriting, a variable the process already has keeps its value, and of two lines
    // for one name the first counts.
    for (const auto& [key, value] : parse_dotenv(content)) {
        ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
    }
}

// Only the target "google" has a key. An unset variable passes the search on; one that is set,
// even to nothing, ends it.
std::string resolve_api_key(std::string_view mytarget) {
    if (mytarget != "google") return {};
    if (const char* key = std::getenv("GEMINI_API_KEY")) return key;
    if (const char* key = std::getenv("google_api_key")) return key;
    return {};
}

Settings load_settings(const std::filesystem::path& working_dir) {
    Settings settings;
    apply_conf_file(working_dir / "conf.txt", settings);
    load_dotenv(working_dir / ".env");
    settings.myapi_key = resolve_api_key(settings.mytarget);
    return settings;
}

} // namespace app
