#pragma once
// The program's only access to the Gemini API: upload, generate, embed and chat.
//
// The service's address is https://generativelanguage.googleapis.com unless the environment
// variable GOOGLE_GEMINI_BASE_URL names another; that one must be https, or http to this
// machine only, so that the key never crosses a network in the clear. The key travels only in
// the x-goog-api-key header. Transient failures are retried with exponential back-off; every
// wait is bounded.

#include "ai/gemini_replies.h"
#include "ai/http.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

// Limits of the client. Tests shrink them to milliseconds.
struct ClientOptions {
    int max_attempts = 5;
    std::chrono::milliseconds first_retry_delay{1000}; // doubled after each failed attempt
    std::chrono::milliseconds max_retry_delay{60000};  // also caps the server's retryDelay
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds request_timeout{120000};  // embed, chat and the small requests
    std::chrono::milliseconds generate_timeout{600000}; // the reply comes only when all is written
    long upload_low_speed_bytes = 1024;                 // an upload slower than this per second ...
    std::chrono::seconds upload_low_speed_time{60};     // ... for this long is given up
    std::chrono::milliseconds first_poll_interval{1000}; // waiting for an upload to be ACTIVE
    std::chrono::milliseconds max_poll_interval{5000};
    std::chrono::milliseconds max_processing_wait{600000};
    std::chrono::milliseconds max_retry_jitter{1000};      // a random part added to every back-off
    std::size_t max_reply_bytes = http::k_max_reply_bytes; // a longer reply is a failure
    std::size_t embed_batches_in_flight = 4; // embedding requests at once; 1: one after another
    // The clock of the waits between attempts and polls, and the source of the jitter (given
    // the largest jitter, it gives a value from 0 to that); tests set both.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> jitter;
};

enum class TaskType { retrieval_document, retrieval_query };

inline constexpr std::size_t k_max_embed_batch = 100;

class GeminiClient {
public:
    // The key is taken without the ASCII white space around it. Throws ServiceError, before
    // any request, when the key still holds a control character (it would break the request's
    // headers) or when GOOGLE_GEMINI_BASE_URL holds an address that is refused.
    explicit GeminiClient(const std::string& api_key, ClientOptions options = {});

    // Uploads the file (streamed, never held in memory whole) and waits until the service
    // has it ACTIVE, so that generate accepts the reference at once.
    FileRef upload(const std::string& path);

    // The model's reply to the prompt followed by the file. An empty model id fails before
    // anything is sent.
    ModelReply generate(const std::string& model, std::string_view prompt, const FileRef& file);

    // One vector per text, in order, all of one length; batches of at most 100 texts.
    std::vector<std::vector<float>> embed(const std::string& model,
                                          const std::vector<std::string>& texts, TaskType task);

    // The same, written into `sink` row by row as the replies come: up to
    // embed_batches_in_flight batches are in flight at once on this thread, over connections
    // kept alive between them. A batch that fails for a moment is retried on its own schedule
    // while the others go on; a per-minute quota reply holds back new batches for its
    // retryDelay; any other failure cancels what is in flight and is thrown.
    void embed_into(const std::string& model, const std::vector<std::string>& texts, TaskType task,
                    EmbeddingSink& sink);

    // The model's reply to one user message. An empty model id fails before anything is sent.
    ModelReply chat(const std::string& model, std::string_view message, double temperature);

    const std::string& base_url() const { return base_url_; }

private:
    struct Attempt;
    template <typename Exchange>
    std::string send_with_retries(Exchange&& exchange, bool retry_timeouts);
    std::string post_json(const std::string& path, const std::string& body,
                          std::chrono::milliseconds total_timeout, bool retry_timeouts);
    std::vector<std::string> common_headers() const;
    http::Request new_request(const char* method, std::string url,
                              std::chrono::milliseconds total_timeout) const;
    http::Response start_upload(std::uint64_t size, const std::string& mime,
                                const std::string& display_name);
    http::Response send_upload_bytes(const std::string& address, const std::string& path,
                                     std::uint64_t size, const std::string& mime);
    FileRef wait_until_active(FileRef file, const std::string& display_name);
    std::string redact(std::string text) const;
    void pause(std::chrono::milliseconds delay);
    std::chrono::milliseconds backoff_delay(std::chrono::milliseconds backoff,
                                            std::optional<std::chrono::milliseconds> server) const;

    std::chrono::steady_clock::time_point now() const;

    std::string api_key_;
    ClientOptions options_;
    // How far an injected sleep has run ahead of the real clock (zero with real sleeps).
    std::chrono::steady_clock::duration skew_{};
    std::string base_url_;
    bool base_overridden_ = false;
};

// The base address from the value of GOOGLE_GEMINI_BASE_URL (nullptr or empty: not set),
// without a trailing slash. Throws ServiceError for anything but https, or http to a loopback
// host.
std::string resolve_base_url(const char* configured);

// A model id as one URL path segment: one leading "models/" dropped, the rest percent-encoded.
std::string model_path_segment(std::string_view model);

// The resource path of a model id: "tunedModels/<id>" for an id that names that collection,
// "models/<id>" for every other (a leading "models/" is not doubled); the id is one
// percent-encoded segment.
std::string model_resource(std::string_view model);

// The key as it is sent: without the ASCII white space around it. Throws ServiceError, without
// showing the key, when what remains holds a control character.
std::string checked_api_key(std::string_view key);

// Where an upload's bytes go, from the X-Goog-Upload-URL of the start reply (nullptr: none):
// with the base's scheme, host and port when GOOGLE_GEMINI_BASE_URL overrides the base. Throws
// ServiceError, before a byte is sent, for a missing address and for one that is not https (or
// http to this machine), since the bytes and the key would go there.
std::string upload_address(const std::string* header, const std::string& base_url,
                           bool base_overridden);

// The MIME type given for an uploaded file, by its extension.
std::string upload_mime_type(std::string_view path);

} // namespace ai
