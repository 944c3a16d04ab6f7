#pragma once
// An in-process stand-in for the Gemini API on 127.0.0.1 (an ephemeral port). It answers the
// upload, file, generateContent and batchEmbedContents endpoints as the real service does,
// records every request and can be scripted to answer otherwise, one reply at a time.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// The fake service's per-minute quota of embedding texts, counted as a free key's is: each text of
// a batch is one request. A batch that would take the texts accepted in the last `window` past
// `texts` is refused with a 429 in the service's shape (Help, a QuotaFailure of `quota_id` for
// `model`, RetryInfo and the message's "Please retry in" both giving the time until enough texts
// leave the window), and is not counted.
struct FakeEmbedQuota {
    std::size_t texts = 100;
    std::chrono::milliseconds window{60000};
    std::string model = "gemini-embedding-001";
    std::string quota_id = "EmbedContentRequestsPerMinutePerUserPerProjectPerModel-FreeTier";
    // The time the quota counts by (a test's fake clock); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class FakeGemini {
public:
    enum class Route { upload_start, upload_bytes, file_get, generate, embed };

    struct Recorded {
        std::string method;
        std::string path;  // with its query
        std::string route; // "upload_start", ...
        httplib::Headers headers;
        std::string body; // kept only when small; body_size is always right
        std::size_t body_size = 0;
        int remote_port = 0; // tells the connections apart
        std::string header(const char* name) const;
        nlohmann::json json() const { return nlohmann::json::parse(body); }
    };

    struct Reply {
        Reply() = default;
        Reply(int status_code, std::string reply_body, std::chrono::milliseconds wait = {})
            : status(status_code), body(std::move(reply_body)), delay(wait) {}
        int status = 200;
        std::string body;
        std::map<std::string, std::string> headers;
        std::chrono::milliseconds delay{0};     // wait this long before answering
        std::optional<std::size_t> cut_after;   // send this much of the body, then close
        std::chrono::milliseconds dribble{0};   // send the body a byte at a time, this far apart
        std::optional<std::size_t> stall_after; // send this much, then nothing, connection open
    };

    FakeGemini();
    ~FakeGemini();
    FakeGemini(const FakeGemini&) = delete;
    FakeGemini& operator=(const FakeGemini&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The next request of this route gets `reply` instead of the default answer.
    void script(Route route, Reply reply);
    std::vector<Recorded> requests() const;
    std::vector<Recorded> requests(Route route) const;

    // Defaults, set before requests arrive.
    int polls_until_active = 0; // 0: the upload answers ACTIVE; n: the n-th GET of the file does
    std::string transcript = "文字起こしの結果です。";
    std::function<std::string(const std::string& prompt)> chat_answer = [](const std::string& p) {
        return "answer to: " + p;
    };
    // Runs as each request arrives, before it is answered (to change a file under the client).
    std::function<void(Route)> on_request;
    // How long the default answer to an embedding request waits, by the request's first text.
    std::function<std::chrono::milliseconds(const std::string& first_text)> embed_delay;
    // The most requests that were being answered at one time.
    int max_concurrent() const;
    // Replies sent gzip-compressed (to a client that offered gzip).
    int gzipped_replies() const;
    // A per-minute quota of embedding texts (FakeEmbedQuota); set before requests come.
    using EmbedQuota = FakeEmbedQuota;
    std::optional<EmbedQuota> embed_quota;
    // The embedding requests the quota refused.
    int quota_refusals() const;

    // Deterministic embedding of one text.
    std::function<std::vector<float>(const std::string& text)> embedding;
    std::size_t dimension = 8;

    // Embedding requests in the order of their texts (batches in flight together arrive in any
    // order): by the first number in each request's first text ("chunk 12", "P12 ...").
    static std::vector<Recorded> in_text_order(std::vector<Recorded> embeds);

    static std::string error_body(int code, const std::string& status, const std::string& message,
                                  const nlohmann::json& details = nlohmann::json::array());
    // The reply to a batchEmbedContents request: one vector per text of `request`, in order.
    static std::string
    embeddings_body(const nlohmann::json& request,
                    const std::function<std::vector<float>(const std::string& text)>& embedding);

private:
    void handle(Route route, const httplib::Request& request, httplib::Response& response,
                const std::string& body, std::size_t body_size);
    std::string default_file_json(const std::string& state) const;
    bool wait(std::chrono::milliseconds delay);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<Route, std::deque<Reply>> scripted_;
    std::vector<Recorded> recorded_;
    int polls_answered_ = 0;
    int concurrent_ = 0;
    int gzipped_ = 0;
    int max_concurrent_ = 0;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> quota_used_;
    int quota_refusals_ = 0;

    std::optional<Reply> refused_by_quota(std::size_t texts);
};

const char* route_name(FakeGemini::Route route);

} // namespace test_support
