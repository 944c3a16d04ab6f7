#include "settings/settings.h"

#include "common/read_file.h"
#include "common/utf8.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace settings {
namespace {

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

void apply_conf_text(std::string_view content, Settings& settings) {
    if (const auto bad = common::first_invalid_utf8(content)) {
        throw SettingsError("conf.txt is not valid UTF-8 (byte offset " + std::to_string(*bad) +
                            ")");
    }
    std::size_t start = 0;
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
    apply_conf_text(
        common::read_whole_file<SettingsError>(path.string(), k_max_settings_file_bytes), settings);
}

namespace {

// A read position in the text of a .env file, whose line ends are all LF.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    bool at_line_end() const { return at_end() || peek() == '\n'; }
    std::size_t position() const { return pos_; }
    void move_to(std::size_t pos) { pos_ = pos; }
    void advance() { ++pos_; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    // To the start of the next line.
    void skip_line() {
        while (!at_line_end()) ++pos_;
        if (!at_end()) ++pos_;
    }
    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    // The text up to the first character that `stop` accepts (or the end).
    template <typename Stop> std::string_view take_until(Stop stop) {
        const std::size_t start = pos_;
        while (!at_end() && !stop(peek())) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    std::string_view rest() const { return text_.substr(pos_); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// 'value': taken literally, line breaks included; nothing when the quote is never closed.
std::optional<std::string> read_single_quoted(Cursor& cursor) {
    const std::string_view rest = cursor.rest();
    const std::size_t close = rest.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    cursor.move_to(cursor.position() + close + 1);
    return std::string(rest.substr(1, close - 1));
}

// "value": \n, \r, \t, \" and \\ are escapes, any other backslash stays; nothing when the
// quote is never closed.
std::optional<std::string> read_double_quoted(Cursor& cursor) {
    cursor.advance(); // the opening quote
    std::string value;
    while (!cursor.at_end()) {
        const char c = cursor.peek();
        cursor.advance();
        if (c == '"') return value;
        if (c != '\\' || cursor.at_end()) {
            value += c;
            continue;
        }
        const char escaped = cursor.peek();
        cursor.advance();
        switch (escaped) {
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
        case '\\':
            value += escaped;
            break;
        default:
            value += '\\';
            value += escaped;
            break;
        }
    }
    return std::nullopt;
}

// value: to the end of the line or to a " #" comment, without the blanks at its end. The
// cursor is left at the end of the line.
std::string read_bare(Cursor& cursor) {
    const std::string_view line = cursor.take_until([](char c) { return c == '\n'; });
    std::size_t end = line.size();
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '#' && is_blank(line[i - 1])) {
            end = i;
            break;
        }
    }
    while (end > 0 && is_blank(line[end - 1])) --end;
    return std::string(line.substr(0, end));
}

// One assignment, from its key to the end of its (last) line; nothing for a line of another
// shape, which is skipped.
std::optional<std::pair<std::string, std::string>> read_assignment(Cursor& cursor) {
    if (cursor.consume("export ") || cursor.consume("export\t")) cursor.skip_blanks();
    const std::size_t key_start = cursor.position();
    std::string key(cursor.take_until([](char c) { return c == '=' || c == '\n' || is_blank(c); }));
    cursor.skip_blanks();
    if (!is_variable_name(key) || cursor.at_end() || cursor.peek() != '=') {
        cursor.skip_line();
        return std::nullopt;
    }
    cursor.advance(); // '='
    cursor.skip_blanks();

    std::optional<std::string> value;
    if (!cursor.at_end() && cursor.peek() == '\'') {
        value = read_single_quoted(cursor);
    } else if (!cursor.at_end() && cursor.peek() == '"') {
        value = read_double_quoted(cursor);
    } else {
        value = read_bare(cursor);
    }
    if (!value) { // an unclosed quote: the line is skipped
        cursor.move_to(key_start);
        cursor.skip_line();
        return std::nullopt;
    }
    // After a closing quote only blanks or a comment may follow on the line.
    cursor.skip_blanks();
    const bool line_ends = cursor.at_line_end() || cursor.peek() == '#';
    cursor.skip_line();
    if (!line_ends) return std::nullopt;
    if (value->find('\0') != std::string::npos) return std::nullopt; // no environment holds it
    return std::make_pair(std::move(key), std::move(*value));
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
    const std::string content = common::with_lf_line_ends(text);
    std::vector<std::pair<std::string, std::string>> result;
    Cursor cursor(content);
    while (!cursor.at_end()) {
        cursor.skip_blanks();
        if (cursor.at_end()) break;
        if (cursor.peek() == '\n' || cursor.peek() == '#') { // a blank line or a comment
            cursor.skip_line();
            continue;
        }
        if (auto assignment = read_assignment(cursor)) result.push_back(std::move(*assignment));
    }
    return result;
}

std::vector<std::string> load_dotenv(const std::filesystem::path& path) {
    std::string content;
    try {
        content = common::read_regular_file(path.string(), k_max_settings_file_bytes);
    } catch (const common::FileError& e) {
        if (e.missing()) return {};
        throw SettingsError(e.what());
    }
    std::vector<std::string> ignored;
    std::unordered_set<std::string> listed; // a file of many names stays linear
    for (const auto& [key, value] : parse_dotenv(content)) {
        if (std::find(std::begin(k_dotenv_names), std::end(k_dotenv_names), key) !=
            std::end(k_dotenv_names)) {
            ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
        } else if (listed.insert(key).second) {
            ignored.push_back(key);
        }
    }
    return ignored;
}

std::string resolve_api_key(std::string_view mytarget) {
    if (mytarget != "google") return {};
    if (const char* key = std::getenv("GEMINI_API_KEY")) return key;
    if (const char* key = std::getenv("google_api_key")) return key;
    return {};
}

Settings load_settings(const std::filesystem::path& working_dir) {
    Settings settings;
    apply_conf_file(working_dir / "conf.txt", settings);
    settings.ignored_in_dotenv = load_dotenv(working_dir / ".env");
    settings.myapi_key = resolve_api_key(settings.mytarget);
    return settings;
}

} // namespace settings
