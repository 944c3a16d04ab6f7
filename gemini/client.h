#pragma once
// The program's only access to the Gemini API: upload, generate, embed and chat.
//
// The service's address is https://generativelanguage.googleapis.com unless the configuration
// names another (GOOGLE_GEMINI_BASE_URL); that one must be https, or http to this machine only,
// so that the key never crosses a network in the clear. The key travels only in the
// x-goog-api-key header. Transient failures are retried by one rule (retry.h); every wait is
// bounded and goes through the client's clock.

#include "common/waiting.h"
#include "gemini/address.h"
#include "gemini/client_options.h"
#include "gemini/clock.h"
#include "gemini/replies.h"
#include "gemini/retry.h"
#include "net/http.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gemini {

enum class TaskType { retrieval_document, retrieval_query };

inline constexpr std::size_t k_max_embed_batch = 100;

// What a free key's per-minute quota lets through, as its users report it (each text of a batch
// counts as one request): the service does not promise it, and the client learns the real
// allowance from the service's own refusals.
inline constexpr std::size_t k_free_key_texts_per_minute = 100;

// The service takes files of at most 2 GB; a larger one is refused before any request, rather
// than refused by the service once all of it has been sent.
inline constexpr std::uint64_t k_max_upload_bytes = std::uint64_t{2} * 1024 * 1024 * 1024;

class GeminiClient {
public:
    // The key is taken without the ASCII white space around it. Throws ServiceError, before
    // any request, when the key still holds a control character (it would break the request's
    // headers) or when the configured base address is refused.
    GeminiClient(const std::string& api_key, const ServiceConfig& config);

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
    // while the others go on; once the service refuses one for its per-minute quota, all of them
    // are paced to what it lets through (QuotaPacer); any other failure cancels what is in
    // flight and is thrown. A document's failure says how many of its texts were embedded.
    void embed_into(const std::string& model, const std::vector<std::string>& texts, TaskType task,
                    EmbeddingSink& sink);

    // The model's reply to one user message. An empty model id fails before anything is sent.
    ModelReply chat(const std::string& model, std::string_view message, double temperature);

    const std::string& base_url() const { return base_url_; }

private:
    template <typename Exchange>
    std::string send_with_retries(Exchange&& exchange, TimeOuts timeouts,
                                  common::WorkState waiting);
    std::string post_json(const std::string& path, const std::string& body,
                          std::chrono::milliseconds total_timeout, TimeOuts timeouts,
                          common::Work work);
    void notify_waiting(const common::WorkState& state) const;
    net::BodySentHook waiting_for(common::WorkState state) const;
    std::vector<std::string> common_headers() const;
    net::Request new_request(const char* method, std::string url,
                             std::chrono::milliseconds total_timeout) const;
    net::Response start_upload(std::uint64_t size, const std::string& mime,
                               const std::string& display_name);
    net::Response send_upload_bytes(const std::string& address,
                                    const std::shared_ptr<common::RegularFile>& file,
                                    std::uint64_t size, const std::string& mime);
    FileRef wait_until_active(FileRef file, const std::string& display_name);
    std::string redact(std::string text) const;

    std::string api_key_;
    ClientOptions options_;
    Clock* clock_;
    common::WaitHook on_wait_;
    std::string base_url_;
    bool base_overridden_ = false;
    // One HTTP session for the client's life: a transcription's requests, or a question's, reuse
    // one connection (and one TLS handshake) where the service keeps it open.
    std::unique_ptr<net::Session> session_;
};

// The MIME type given for an uploaded file, by its extension.
std::string upload_mime_type(std::string_view path);

} // namespace gemini
