#pragma once
// Parsing of the Gemini API's replies: pure functions over the reply body, so that every shape
// can be tested (and fuzzed) without a server. Each throws gemini::ServiceError on a reply that
// does not have the expected shape.

#include "gemini/embedding_sink.h"
#include "gemini/service_error.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gemini {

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

// What a generateContent reply says: the first candidate's non-thought text parts, joined, and
// why the model stopped when that was not its natural end (finish reason STOP, or none): then
// the text may be incomplete. MAX_TOKENS (the output limit) is also told apart, as before.
struct ModelReply {
    std::string text;
    bool cut_at_limit = false; // finish reason MAX_TOKENS
    std::string stop_reason;   // empty for STOP or none; else the reason, as the service names it
    std::string stop_message;  // the service's finishMessage, if any (one printable line)
};

// The longest answer or transcript that is taken. A model sends at most 65,536 tokens of output
// (the largest limit of the Gemini models), some 256 KiB at four bytes a token; the bound is 16
// times that, so that no real answer comes near it and a reply of tens of megabytes of "text"
// is refused instead of being shown.
inline constexpr std::size_t k_max_answer_bytes = std::size_t{4} * 1024 * 1024;

// A reply without text (blocked prompt, no candidates, no parts) is a failure that names the
// block or finish reason and the service's own explanation, if it gives one; so is a text
// longer than k_max_answer_bytes.
ModelReply parse_generate_reply(std::string_view body);

// Far above any embedding model's vectors (gemini-embedding-001 gives at most 3,072 values).
inline constexpr std::size_t k_max_embedding_values = 8192;

// Reads batchEmbedContents replies and writes their numbers straight into a sink's rows, without
// building a tree of the reply. It keeps its buffers from one reply to the next, so one reader
// serves the replies of one set-up.
class EmbedReplyReader {
public:
    EmbedReplyReader();
    ~EmbedReplyReader();
    EmbedReplyReader(const EmbedReplyReader&) = delete;
    EmbedReplyReader& operator=(const EmbedReplyReader&) = delete;

    // Reads a reply whose first embedding belongs to text `first`. Rows are written for the
    // first `expected` embeddings only; gives how many the reply holds. `body` gets room for
    // the parser's padding at its end. Numbers that are not finite as 32-bit floats, and
    // embeddings of differing lengths, are failures.
    std::size_t read(std::string& body, std::size_t first, std::size_t expected,
                     EmbeddingSink& sink);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// The vectors of a batchEmbedContents reply, in order.
std::vector<std::vector<float>> parse_embed_reply(std::string_view body);

// A quota that renews each day ("GenerateRequestsPerDayPerProjectPerModel-FreeTier").
inline bool is_per_day(std::string_view quota_id) {
    return quota_id.find("PerDay") != std::string_view::npos;
}

// One violation of a QuotaFailure: which quota the request met.
struct QuotaViolation {
    std::string quota_id; // "EmbedContentRequestsPerMinutePerUserPerProjectPerModel-FreeTier"
    std::string metric;   // "generativelanguage.googleapis.com/embed_content_free_tier_requests"
    std::string model;    // its quotaDimensions' model, if it names one
};

struct ErrorReply {
    std::string description; // "HTTP 400 INVALID_ARGUMENT: message"
    // google.rpc.RetryInfo, or else the delay that the message asks for ("Please retry in
    // 45.6s."): from 0 to a day; another one is none.
    std::optional<std::chrono::milliseconds> retry_delay;
    std::vector<QuotaViolation> quotas; // of its QuotaFailure
};

// What an error reply says; the body may be JSON (bare or in a one-element array), HTML or empty.
// A body that is no JSON error is described by its text: tags and control characters removed,
// at most k_error_excerpt_chars characters.
ErrorReply parse_error_reply(long http_status, std::string_view body);

inline constexpr std::size_t k_error_excerpt_chars = 200;

// Text that the service supplies and that may reach the console (error messages, reasons) is
// kept to one line of at most this many characters.
inline constexpr std::size_t k_service_text_chars = 2000;

// The readable text of a body that is not JSON (a proxy's HTML page, plain text): tags dropped,
// control characters and runs of blanks made one space, invalid UTF-8 replaced, cut after
// `max_chars` characters.
std::string plain_excerpt(std::string_view body, std::size_t max_chars);

} // namespace gemini
