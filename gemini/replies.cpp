/*
 * Turns the bodies of service replies into plain structs and vectors, or throws ServiceError when
 * a reply lacks the shape asked for. File, generate and error replies become an nlohmann tree,
 * after a scan that refuses deep nesting; their fields are then picked by lookups that take a
 * missing or wrongly typed field for an empty one. Embedding replies are streamed through simdjson
 * instead, number by number into the rows of an EmbeddingSink. An error reply that cannot be read
 * as a JSON error is not a failure of its own: it is described by its HTTP status and an excerpt
 * of its text.
 */
#include "gemini/replies.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace gemini {
namespace {

using nlohmann::json;

// No reply of the service nests deeper than a handful of levels; a deeper one (a gateway's, a
// hostile one) is not taken for JSON at all, so that no tree of it is ever built or copied
// (copies recurse, and a million levels would overflow the stack).
constexpr int k_max_nesting = 64;

// Counts the brackets open outside strings in one pass, so that a "[[" inside a text does not
// count. 64 open brackets pass; the 65th gives true. Whether the brackets match is left to the
// parser that runs next, which stops at a stray closing one.
bool nested_too_deeply(std::string_view body) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped) {
                // An escape covers exactly one character: in \\" the second backslash is used up
                // here and the quote then ends the string, while in \" the quote does not.
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > k_max_nesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// A 200 reply that is no JSON at all (a proxy's or a portal's page) is said to be one, with
// the page's text, rather than read as JSON that lacks what was asked for.
void require_json_start(std::string_view body, const char* what) {
    // Only the four blanks that JSON allows are skipped. An empty or all-blank body finds nothing
    // and is refused below, and so is a bare value such as 42.
    const auto first = body.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) return;
    std::string description = std::string("the service's ") + what + " reply is not JSON";
    if (const std::string text = plain_excerpt(body, k_error_excerpt_chars); !text.empty()) {
        description += ": " + text;
    }
    throw ServiceError(description);
}

// The checks run from cheap to costly, and the nesting scan has to come before the parse that
// builds the tree. A body that fails any of the three steps ends in ServiceError, with `what`
// naming the kind of reply in the message.
json parse_json(std::string_view body, const char* what) {
    require_json_start(body, what);
    if (nested_too_deeply(body)) {
        throw ServiceError(std::string("the service's ") + what + " reply is nested more than " +
                           std::to_string(k_max_nesting) + " levels deep");
    }
    // Without exceptions a syntax error gives a discarded value, which is turned into ServiceError
    // here so that callers meet one type of failure.
    json reply = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_discarded()) {
        throw ServiceError(std::string("the service's ") + what + " reply is not valid JSON");
    }
    return reply;
}

// Gives a copy of the field, or an empty string when `object` is no object, the key is absent or
// its value is not a string. Callers that need the field must test for empty.
std::string string_field(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A text field that may be printed: one line, bounded.
std::string service_text(const json& object, const char* key) {
    return common::printable_line(string_field(object, key), k_service_text_chars);
}

// The pointer leads into `object` and lasts only as long as that tree is neither changed nor
// destroyed. A JSON null is found like any other value, so callers check the type as well as the
// pointer.
const json* field(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// "26s", "1.5s"
std::optional<std::chrono::milliseconds> parse_duration(const std::string& text) {
    // The unit is required: "26" gives nothing. A lone "s" passes this line, but std::stod then
    // throws on the empty number and the handler below gives nothing.
    if (text.empty() || text.back() != 's') return std::nullopt;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text.substr(0, text.size() - 1), &used);
        // `used` must cover the whole number, or "1.2.3s" would be read as 1.2 s. std::stod also
        // accepts "nan" and "inf", hence the finite check, and the limit of 86400 s (a day) keeps
        // the cast below in range.
        if (used != text.size() - 1 || !std::isfinite(seconds) || seconds < 0 || seconds > 86400) {
            return std::nullopt;
        }
        // Fractions of a millisecond are cut off: "1.5s" gives 1500 ms.
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The delay that a message asks for in words where no RetryInfo does ("Please retry in 45.6s.",
// "retry in 250ms"), as parse_duration bounds it.
std::optional<std::chrono::milliseconds> delay_in_message(const std::string& message) {
    const std::string lower = common::ascii_lower(message);
    const auto at = lower.find("retry in ");
    if (at == std::string::npos) return std::nullopt;
    // 9 is the length of "retry in ". For "please retry in 45.6s." the loop moves `end` past
    // "45.6", which leaves it at the unit.
    std::size_t end = at + 9;
    while (end < lower.size() &&
           (std::isdigit(static_cast<unsigned char>(lower[end])) != 0 || lower[end] == '.')) {
        ++end;
    }
    const std::string number = lower.substr(at + 9, end - at - 9);
    if (number.empty()) return std::nullopt;
    // The number goes through parse_duration as if it were seconds, then is scaled down: "250ms"
    // is read as 250 s, or 250000 ms, and divided by 1000 to give 250 ms.
    if (lower.compare(end, 2, "ms") == 0) {
        const auto seconds = parse_duration(number + "s");
        if (!seconds) return std::nullopt;
        return std::chrono::milliseconds(seconds->count() / 1000);
    }
    // The unit must follow the number directly; "retry in 5 minutes" matches neither unit and
    // gives nothing.
    if (lower.compare(end, 1, "s") == 0) return parse_duration(number + "s");
    return std::nullopt;
}

// The reasons the service gives for a key of a type it no longer takes for this API.
bool key_type_refused(const json& error, const std::string& message) {
    // A message that speaks of OAuth is enough by itself; the structured details are searched only
    // without one.
    if (message.find("OAuth") != std::string::npos) return true;
    const json* details = field(error, "details");
    if (details == nullptr || !details->is_array()) return false;
    for (const json& detail : *details) {
        // The type is compared by its ending because "@type" holds a type URL, with a host before
        // the message's name.
        if (string_field(detail, "@type").ends_with("google.rpc.ErrorInfo") &&
            string_field(detail, "reason") == "ACCESS_TOKEN_TYPE_UNSUPPORTED") {
            return true;
        }
    }
    return false;
}

} // namespace

// Works in passes: tags out first, then runs of blanks, and the cut last, so that `max_chars` is
// spent on text that is kept. "<h1>Bad</h1><p>Gateway</p>" becomes " Bad  Gateway " and then "Bad
// Gateway". A '<' that is never closed drops all that follows it, and the text between script or
// style tags stays.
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
        // Blanks at the start and repeated ones are skipped, so at most one can be left at the
        // end, which the single pop_back below removes.
        if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
        collapsed += c;
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return common::printable_line(collapsed, max_chars);
}

FileRef parse_file_reply(std::string_view body, bool wrapped) {
    const json reply = parse_json(body, "file");
    // `file` points into `reply` in both cases, so `reply` has to outlive it.
    const json* file = wrapped ? field(reply, "file") : &reply;
    if (file == nullptr || !file->is_object()) {
        throw ServiceError("the service's file reply holds no file");
    }
    // A missing type or state is left empty here; only the name and the uri are required, below.
    FileRef ref{string_field(*file, "name"),
                string_field(*file, "uri"),
                string_field(*file, "mimeType"),
                string_field(*file, "state"),
                {}};
    if (const json* error = field(*file, "error"))
        ref.error_message = service_text(*error, "message");
    if (ref.name.empty() || ref.uri.empty()) {
        throw ServiceError("the service's file reply lacks the file's name or uri");
    }
    return ref;
}

ModelReply parse_generate_reply(std::string_view body) {
    const json reply = parse_json(body, "generate");
    const json* candidates = field(reply, "candidates");
    // No candidates, in whatever form, is read as a refusal of the prompt, so promptFeedback is
    // asked for the reason.
    if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
        std::string reason;
        std::string explanation;
        if (const json* feedback = field(reply, "promptFeedback")) {
            reason = service_text(*feedback, "blockReason");
            explanation = service_text(*feedback, "blockReasonMessage");
        }
        // The separator is added only to an explanation that exists, so that both messages below
        // can append it unconditionally: "the prompt was blocked (SAFETY: ...)" or just
        // "(SAFETY)".
        if (!explanation.empty()) explanation = ": " + explanation;
        throw ServiceError(reason.empty()
                               ? "the reply holds no candidates" + explanation
                               : "the prompt was blocked (" + reason + explanation + ")");
    }
    const json& first = candidates->front();
    std::string text;
    bool has_text_part = false;
    if (const json* content = field(first, "content")) {
        if (const json* parts = field(*content, "parts"); parts != nullptr && parts->is_array()) {
            for (const json& part : *parts) {
                const json* thought = field(part, "thought");
                // Only a boolean true marks a part as thought; a part whose "thought" is absent,
                // false or of another type is kept.
                if (thought != nullptr && thought->is_boolean() && thought->get<bool>()) continue;
                if (const json* t = field(part, "text"); t != nullptr && t->is_string()) {
                    has_text_part = true;
                    text += t->get<std::string>();
                }
            }
        }
    }
    const std::string reason = service_text(first, "finishReason");
    const std::string message = service_text(first, "finishMessage");
    // A reply with nothing but thought parts, or with empty texts only, ends here too, and the
    // finish reason then tells the user why there is no answer.
    if (!has_text_part || text.empty()) {
        throw ServiceError("the reply holds no text (finish reason " +
                           (reason.empty() ? std::string("unknown") : reason) +
                           (message.empty() ? std::string() : ": " + message) + ")");
    }
    if (text.size() > k_max_answer_bytes) {
        throw ServiceError("the model's answer is " + std::to_string(text.size()) +
                           " bytes long, more than the " + std::to_string(k_max_answer_bytes) +
                           " bytes a model sends; it is not shown");
    }
    // A missing finish reason counts as a natural end, like STOP. MAX_TOKENS does not: it sets
    // cut_at_limit and is also handed on as the stop reason.
    const bool natural_end = reason.empty() || reason == "STOP";
    return {std::move(text), reason == "MAX_TOKENS", natural_end ? std::string() : reason,
            natural_end ? std::string() : message};
}

namespace {

// One number of an embedding, as a finite 32-bit float.
float embedding_value(simdjson::ondemand::value value) {
    // The type is judged by the value's first character only, so a malformed number still gets
    // past this check and fails in get_double below.
    if (value.type() != simdjson::ondemand::json_type::number) {
        throw ServiceError("an embedding value is not a number");
    }
    double number = 0;
    if (const auto error = value.get_double().get(number); error) {
        // A well-formed number too large for a double (1e400) is infinite, as other parsers
        // read it; anything else is no JSON number at all.
        const std::string token(value.raw_json_token());
        char* end = nullptr;
        const double read = std::strtod(token.c_str(), &end);
        if (end != token.c_str() && std::isinf(read)) {
            throw ServiceError("an embedding value is not finite");
        }
        // read() catches this and reports the reply as invalid JSON.
        throw simdjson::simdjson_error(error);
    }
    // Stored as 32-bit floats: a value beyond their range would become infinite.
    const auto single = static_cast<float>(number);
    // 1e39, for example, is a finite double but lies beyond the largest float, about 3.4e38.
    if (!std::isfinite(single)) throw ServiceError("an embedding value is not finite");
    return single;
}

// Reads the values of one embedding into `out` (room for `room` numbers); gives their count.
// Values past the room are counted, not written.
std::size_t read_values(simdjson::ondemand::array values, float* out, std::size_t room) {
    // The array can be walked only once, as simdjson parses it while moving forward, so counting
    // and storing share one loop. Counting past the room lets the caller see that a vector is too
    // long without writing outside the row. With a room of 0, `out` may be null.
    std::size_t count = 0;
    for (auto element : values) {
        const float number = embedding_value(element.value());
        if (count < room) out[count] = number;
        ++count;
    }
    return count;
}

} // namespace

// Keeps simdjson out of the header, which only declares this type.
struct EmbedReplyReader::Parser {
    simdjson::ondemand::parser parser;
};

EmbedReplyReader::EmbedReplyReader() : parser_(std::make_unique<Parser>()) {}
// Defined here because the unique_ptr can destroy Parser only where that type is complete.
EmbedReplyReader::~EmbedReplyReader() = default;

// Walks the reply once, front to back, and writes rows as it goes, so the sink may already hold
// some rows when a later part of the reply makes this throw. The parser holds the state of one
// document at a time, so one reader must not be used by two threads at once.
std::size_t EmbedReplyReader::read(std::string& body, std::size_t first, std::size_t expected,
                                   EmbeddingSink& sink) {
    require_json_start(body, "embedding");
    // simdjson may read up to SIMDJSON_PADDING bytes past the text. Reserving can move the buffer,
    // so the view is made only afterwards, and `body` must stay unchanged while the document is
    // read.
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    const simdjson::padded_string_view json(body.data(), body.size(), body.capacity());
    simdjson::ondemand::parser& parser = parser_->parser;
    std::vector<float> scratch; // the very first vector, until its length is known
    std::size_t count = 0;
    bool found = false;
    try {
        simdjson::ondemand::document document = parser.iterate(json);
        simdjson::ondemand::object reply;
        // A valid document of another type, such as an array, is told apart from broken JSON: the
        // first holds no embeddings, the second goes to the handler below.
        if (const auto error = document.get_object().get(reply); error) {
            if (error != simdjson::INCORRECT_TYPE) throw simdjson::simdjson_error(error);
            throw ServiceError("the embedding reply holds no embeddings");
        }
        // Every field is walked, so that the whole reply is read to its closing brace.
        for (auto field : reply) {
            if (field.unescaped_key().value() != "embeddings") continue;
            simdjson::ondemand::array embeddings;
            if (field.value().get_array().get(embeddings) != simdjson::SUCCESS) {
                throw ServiceError("the embedding reply holds no embeddings");
            }
            found = true;
            for (auto element : embeddings) {
                simdjson::ondemand::object embedding;
                simdjson::ondemand::array values;
                if (element.get_object().get(embedding) != simdjson::SUCCESS ||
                    embedding.find_field_unordered("values").get_array().get(values) !=
                        simdjson::SUCCESS) {
                    throw ServiceError("an embedding of the reply holds no values");
                }
                // Embeddings beyond `expected` get no row but are still checked and counted, so
                // that the caller can see that the reply holds too many.
                const bool wanted = count < expected;
                const std::size_t dimension = sink.dimension();
                if (dimension == 0) {
                    // One more than allowed, so that a longer first vector is seen to be longer
                    // before the sink reserves room for every text at its length.
                    scratch.resize(k_max_embedding_values + 1);
                    // The length is checked before sink.row is called, because that first call
                    // fixes the dimension for every later vector.
                    const std::size_t length = read_values(values, scratch.data(), scratch.size());
                    if (length > k_max_embedding_values) {
                        throw ServiceError("an embedding of the reply has more than " +
                                           std::to_string(k_max_embedding_values) + " values");
                    }
                    // An empty vector cannot set the dimension, since 0 is the sink's sign that
                    // none is known yet.
                    if (length == 0) throw differing_lengths(length, 0);
                    if (wanted) {
                        std::copy_n(scratch.data(), length, sink.row(first + count, length));
                    }
                } else {
                    // With the dimension known, numbers go straight into the row. The room passed
                    // below is the row's length, so a longer vector cannot write beyond it, and
                    // its full count still shows the difference.
                    float* out = wanted ? sink.row(first + count, dimension) : nullptr;
                    const std::size_t length = read_values(values, out, wanted ? dimension : 0);
                    if (length != dimension) throw differing_lengths(length, dimension);
                }
                ++count;
            }
        }
        // After the closing brace the location is an error when the input is used up; success
        // means that more text follows the object.
        if (document.current_location().error() == simdjson::SUCCESS) {
            throw ServiceError("the service's embedding reply is not valid JSON"); // trailing text
        }
    } catch (const simdjson::simdjson_error&) {
        // Iteration and conversions report broken JSON by throwing this type. The ServiceErrors
        // thrown above are of another type and pass through with their own messages.
        throw ServiceError("the service's embedding reply is not valid JSON");
    }
    // An empty "embeddings" array is not this case: it sets `found` and gives a count of 0.
    if (!found) throw ServiceError("the embedding reply holds no embeddings");
    return count;
}

std::vector<std::vector<float>> parse_embed_reply(std::string_view body) {
    // A copy, because read() needs a string that it can enlarge for the padding.
    std::string text(body);
    VectorsSink sink;
    EmbedReplyReader().read(text, 0, std::numeric_limits<std::size_t>::max(), sink);
    return std::move(sink.vectors);
}

ErrorReply parse_error_reply(long http_status, std::string_view body) {
    ErrorReply result;
    result.description = "HTTP " + std::to_string(http_status);
    // Too deep a body is treated as unreadable rather than thrown: the request has already failed,
    // and its status must still be reported.
    json reply = nested_too_deeply(body) ? json(json::value_t::discarded)
                                         : json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (reply.is_array() && reply.size() == 1) {
        // The element lives inside the array that the assignment replaces, so it is moved out
        // first.
        json only = std::move(reply.front());
        reply = std::move(only);
    }
    const json* error = reply.is_discarded() ? nullptr : field(reply, "error");
    if (error == nullptr || !error->is_object()) {
        // This gives, for instance, "HTTP 502: Bad Gateway" for a gateway's page, and "HTTP 502"
        // alone for an empty body.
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
            if (type.ends_with("google.rpc.RetryInfo")) {
                // A delay that cannot be parsed leaves this empty, and the message's wording is
                // then tried below.
                result.retry_delay = parse_duration(string_field(detail, "retryDelay"));
            } else if (type.ends_with("google.rpc.QuotaFailure")) {
                const json* violations = field(detail, "violations");
                if (violations == nullptr || !violations->is_array()) continue;
                for (const json& violation : *violations) {
                    const std::string quota = service_text(violation, "quotaId");
                    const json* dimensions = field(violation, "quotaDimensions");
                    // A violation is kept even when its fields are missing, as empty strings, so
                    // that the list still shows that the refusal concerned a quota.
                    result.quotas.push_back({quota, service_text(violation, "quotaMetric"),
                                             dimensions == nullptr
                                                 ? std::string()
                                                 : service_text(*dimensions, "model")});
                    if (is_per_day(quota)) {
                        result.description += " (daily quota " + quota +
                                              " used up: it renews the next day, and a key "
                                              "of a paid plan goes on today)";
                    }
                }
            }
        }
    }
    // The structured delay wins, even one of "0s", which is present with the value 0.
    if (!result.retry_delay) result.retry_delay = delay_in_message(message);
    if (http_status == 401 && key_type_refused(*error, message)) {
        result.description +=
            "; the service no longer accepts an API key of this type: create a new key in "
            "Google AI Studio (https://aistudio.google.com/apikey) and give it in GEMINI_API_KEY";
    }
    return result;
}

} // namespace gemini
