/*
 * Turns reply bodies of the Gemini API into plain values, or into a ServiceError when something
 * essential is absent. The parsers for files, generated text and embeddings share one pattern:
 * parse_json yields the tree, and field and string_field walk it without throwing on an absent or
 * mistyped member, so each parser decides what is fatal. parse_error_reply differs, since it runs
 * when a request has already failed: it accepts a body of any shape and falls back to an excerpt
 * of the raw text. No state is kept between calls.
 */
#include "ai/gemini_replies.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

#include <cmath>

namespace ai {
namespace {

using nlohmann::json;

json parse_json(std::string_view body, const char* what) {
    // With exceptions off, a syntax error gives a discarded value, which is turned into a
    // ServiceError here so that callers meet one exception type.
    json reply = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) {
        throw ServiceError(std::string("the service's ") + what + " reply is not valid JSON");
    }
    return reply;
}

// Absent, null and non-string members all come back as an empty string, so callers test for
// emptiness alone.
std::string string_field(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A text field that may be printed: one line, bounded.
std::string service_text(const json& object, const char* key) {
    return common::printable_line(string_field(object, key), k_service_text_chars);
}

// The pointer refers into object and is valid only while that tree lives, which is why the parsers
// hold the parsed reply in a local variable. A member that is present but null gives a pointer to
// a JSON null, so callers still check the type.
const json* field(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "26s", "1.5s"
std::optional<std::chrono::milliseconds> parse_duration(const std::string& text) {
    if (text.empty() || text.back() != 's') return std::nullopt;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text.substr(0, text.size() - 1), &used);
        // std::stod stops at the first character it cannot use, so used shows whether the whole
        // number was read: "1.5s" uses 3 of 3 characters and gives 1500 ms, while "1x5s" uses 1 of
        // 3 and is refused. The upper bound, one day in seconds, also keeps the conversion to
        // milliseconds in range.
        if (used != text.size() - 1 || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Makes a readable line out of an HTML error page: "<h1>Bad</h1> <p>Gateway</p>" becomes "Bad
// Gateway". This is no HTML parser: a "<" without a later ">" drops the rest of the text.
std::string plain_excerpt(std::string_view body, std::size_t max_chars) {
    std::string untagged;
    untagged.reserve(body.size());
    bool in_tag = false;
    for (const char c : body) {
        if (in_tag) {
            in_tag = c != '>';
        } else if (c == '<') {
            in_tag = true;
            untagged += ' '; // a tag parts words
        } else {
            untagged += c;
        }
    }
    std::string collapsed;
    for (const char c : common::printable_line(untagged)) {
        // Skips a space at the start or after another one; at most one is then left at the end,
        // and that is removed below.
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += c;
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    // The length limit comes last, so tags and runs of spaces do not use it up.
    return common::printable_line(collapsed, max_chars);
}

FileRef parse_file_reply(std::string_view body, bool wrapped) {
    const json reply = parse_json(body, "file");
    const json* file = wrapped ? field(reply, "file") : &reply;
    if (file == nullptr || !file->is_object()) {
        throw ServiceError("the service's file reply holds no file");
    }
    FileRef ref{string_field(*file, "name"),
                string_field(*file, "uri"),
                string_field(*file, "mimeType"),
                string_field(*file, "state"),
                {}};
    // An error object is recorded, not thrown: the caller gets the FileRef and judges it by state
    // and error_message.
    if (const json* error = field(*file, "error"))
        ref.error_message = service_text(*error, "message");
    // Only name and uri are required; mime_type and state may come back empty.
    if (ref.name.empty() || ref.uri.empty()) {
        throw ServiceError("the service's file reply lacks the file's name or uri");
    }
    return ref;
}

ModelReply parse_generate_reply(std::string_view body) {
    const json reply = parse_json(body, "generate");
    const json* candidates = field(reply, "candidates");
    // A blocked prompt has no candidates, so the reason is looked for in promptFeedback before the
    // general message is used.
    if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
        std::string reason;
        if (const json* feedback = field(reply, "promptFeedback")) {
            reason = service_text(*feedback, "blockReason");
        }
        throw ServiceError(reason.empty() ? "the reply holds no candidates"
                                          : "the prompt was blocked (" + reason + ")");
    }
    const json& first = candidates->front();
    std::string text;
    bool has_text_part = false;
    if (const json* content = field(first, "content")) {
        if (const json* parts = field(*content, "parts"); parts != nullptr && parts->is_array()) {
            for (const json& part : *parts) {
                const json* thought = field(part, "thought");
                // Parts marked as thoughts are the model's reasoning, not its answer, and would
                // otherwise end up in the text.
                if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
                if (const json* t = field(part, "text"); t != nullptr && t->is_string()) {
                    has_text_part = true;
                    // Parts are joined without a separator, since one text may be split at any
                    // place.
                    text += t->get<std::string>();
                }
            }
        }
    }
    const std::string reason = service_text(first, "finishReason");
    if (!has_text_part || text.empty()) {
        throw ServiceError("the reply holds no text (finish reason " +
                           (reason.empty() ? std::string("unknown") : reason) + ")");
    }
    // The flag marks text that stopped at the token limit. Such a reply is still returned; only
    // one with no text at all is a failure.
    return {std::move(text), reason == "MAX_TOKENS"};
}

// Order is kept, so the caller can match vectors to texts by position. Neither the number of
// vectors nor their lengths are compared here, and an empty embeddings array gives an empty
// result.
std::vector<std::vector<float>> parse_embed_reply(std::string_view body) {
    const json reply = parse_json(body, "embedding");
    const json* embeddings = field(reply, "embeddings");
    if (embeddings == nullptr || !embeddings->is_array()) {
        throw ServiceError("the embedding reply holds no embeddings");
    }
    std::vector<std::vector<float>> vectors;
    vectors.reserve(embeddings->size());
    for (const json& embedding : *embeddings) {
        const json* values = field(embedding, "values");
        if (values == nullptr || !values->is_array()) {
            throw ServiceError("an embedding of the reply holds no values");
        }
        std::vector<float> vector;
        vector.reserve(values->size());
        for (const json& value : *values) {
            if (!value.is_number()) throw ServiceError("an embedding value is not a number");
            // Stored as 32-bit floats: a value beyond their range would become infinite.
            const auto number = static_cast<float>(value.get<double>());
            if (!std::isfinite(number)) throw ServiceError("an embedding value is not finite");
            vector.push_back(number);
        }
        vectors.push_back(std::move(vector));
    }
    return vectors;
}

// Builds the description step by step, for example "HTTP 429 RESOURCE_EXHAUSTED: message", and
// picks the retry hints out of the details. Parts that are absent or have another type are passed
// over, so the status code remains even for an empty body.
ErrorReply parse_error_reply(long http_status, std::string_view body) {
    ErrorReply result;
    result.description = "HTTP " + std::to_string(http_status);
    json reply = json::parse(body, nullptr, /*allow_exceptions=*/false);
    // Some errors arrive wrapped in an array of one element; an array of any other size is handled
    // as plain text below.
    if (reply.is_array() && reply.size() == 1) reply = reply.front();
    const json* error = reply.is_discarded() ? nullptr : field(reply, "error");
    if (error == nullptr || !error->is_object()) {
        if (const std::string text = plain_excerpt(body, k_error_excerpt_chars); !text.empty()) {
            result.description += ": " + text;
        }
        return result;
    }
    const std::string status = service_text(*error, "status");
    const std::string message = service_text(*error, "message");
    if (!status.empty()) result.description += " " + status;
    if (!message.empty()) result.description += ": " + message;
    if (const json* details = field(*error, "details"); details != nullptr && details->is_array()) {
        for (const json& detail : *details) {
            const std::string type = string_field(detail, "@type");
            // The type name comes with a URL prefix, so only its end is compared.
            if (type.ends_with("google.rpc.RetryInfo")) {
                // A delay that parse_duration refuses leaves retry_delay unset, as if the service
                // had given none.
                result.retry_delay = parse_duration(string_field(detail, "retryDelay"));
            } else if (type.ends_with("google.rpc.QuotaFailure")) {
                const json* violations = field(detail, "violations");
                if (violations == nullptr || !violations->is_array()) continue;
                for (const json& violation : *violations) {
                    const std::string quota = service_text(violation, "quotaId");
                    // Waiting a short while does not help against a daily quota, so it is told
                    // apart from the shorter ones by its id.
                    if (quota.find("PerDay") != std::string::npos) {
                        result.per_day_quota = true;
                        result.description += " (daily quota " + quota + " used up)";
                    }
                }
            }
        }
    }
    return result;
}

} // namespace ai
