#pragma once
// Parsing of the Gemini API's replies: pure functions over the reply body, so that every shape
// can be tested (and fuzzed) without a server. Each throws ai::ServiceError on a reply that
// does not have the expected shape.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

// A failure of the service or of reaching it; the description is fit for a person and never
// holds the API key.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileRef {
    std::string name;          // "files/abc123"
    std::string uri;           // what generate refers to
    std::string mime_type;     // as the service stored it
    std::string state;         // "PROCESSING", "ACTIVE", "FAILED", ...
    std::string error_message; // the service's reason for FAILED
};

// A file object, bare (`wrapped` false, as a GET of the file gives it) or inside "file" (as
// the upload gives it).
FileRef parse_file_reply(std::string_view body, bool wrapped);

// The text of a generateContent reply: the first candidate's non-thought text parts, joined.
// A reply without text (blocked prompt, no candidates, no parts) is a failure that names the
// block or finish reason.
std::string parse_generate_reply(std::string_view body);

// The vectors of a batchEmbedContents reply, in order.
std::vector<std::vector<float>> parse_embed_reply(std::string_view body);

struct ErrorReply {
    std::string description;                              // "HTTP 400 INVALID_ARGUMENT: message"
    std::optional<std::chrono::milliseconds> retry_delay; // google.rpc.RetryInfo
    bool per_day_quota = false; // a QuotaFailure whose quotaId has "PerDay"
};

// What an error reply says; the body may be JSON (bare or in a one-element array), HTML or empty.
ErrorReply parse_error_reply(long http_status, std::string_view body);

} // namespace ai
