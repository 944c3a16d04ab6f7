/*
 * Runs an HTTP server on its own thread and turns each request into one of five routes, which all
 * meet in a single handler. The handler records the request, takes the next scripted reply of its
 * route or else builds a default one, and then sends it whole, slowly, in part or compressed. The
 * record, the scripts, the counters and the quota's window are shared between the server's threads
 * and the test, so one mutex guards them. The public settings and hooks are read without that
 * mutex, so they have to be in place before requests come. The same mutex and a condition variable
 * let the destructor interrupt replies that are still waiting.
 */
#include "support/fake_gemini.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace test_support {

using nlohmann::json;

namespace {

// One deflate call is enough, because the output buffer is sized by deflateBound for the whole
// input; the surplus is cut off afterwards by total_out.
std::string gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // zlib wrapper, which is what "Content-Encoding: gzip" promises.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("the fake cannot compress");
    }
    std::string out(deflateBound(&stream, data.size()), '\0');
    // zlib's input pointer is not const by default, though deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

} // namespace

// These names are stored in Recorded::route, and requests(route) finds its matches by comparing
// them, so each route needs a name of its own.
const char* route_name(FakeGemini::Route route) {
    switch (route) {
    case FakeGemini::Route::upload_start:
        return "upload_start";
    case FakeGemini::Route::upload_bytes:
        return "upload_bytes";
    case FakeGemini::Route::file_get:
        return "file_get";
    case FakeGemini::Route::generate:
        return "generate";
    case FakeGemini::Route::embed:
        return "embed";
    }
    return "?";
}

// The lookup ignores case, as the library's header map does. An absent header and an empty one
// both give "".
std::string FakeGemini::Recorded::header(const char* name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeGemini::FakeGemini() {
    // Hashes the text with 32-bit FNV-1a and uses the hash to seed a small generator, so equal
    // texts give equal vectors in every run. The dimension is read at each call, so a test may
    // change it after construction.
    embedding = [this](const std::string& text) {
        std::vector<float> v(dimension);
        std::uint32_t h = 2166136261U;
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619U;
        for (std::size_t i = 0; i < dimension; ++i) {
            h = h * 1103515245U + 12345U;
            // Maps the generator's value to -1.0 up to 0.999 in steps of 0.001: a remainder of 0
            // gives -1.0, and 1500 gives 0.5.
            v[i] = static_cast<float>((h >> 8) % 2000) / 1000.0F - 1.0F;
        }
        return v;
    };
    // Without this, the library's own payload limit could refuse a long recording before the
    // handler sees it.
    server_.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    server_.set_keep_alive_max_count(1000); // a client may keep its connections for a whole set-up
    server_.Post("/upload/v1beta/files", [this](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        std::string body;
        std::size_t size = 0;
        // Counts every byte but stops keeping them once 65536 or more are held, so a large upload
        // does not fill memory. The limit is tested before a piece is added, so the kept part can
        // reach 65535 + 65536 = 131071 bytes.
        reader([&](const char* data, std::size_t length) {
            size += length;
            if (body.size() < 65536) body.append(data, std::min<std::size_t>(length, 65536));
            return true;
        });
        // Both upload steps arrive at the same path, and only this header tells them apart; any
        // command other than exactly "start" counts as the bytes.
        const bool start = req.get_header_value("X-Goog-Upload-Command") == "start";
        handle(start ? Route::upload_start : Route::upload_bytes, req, res, body, size);
    });
    server_.Get(R"(/v1beta/files/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        handle(Route::file_get, req, res, {}, 0);
    });
    server_.Post(R"(/v1beta/(tunedModels|models)/.*)", [this](const httplib::Request& req,
                                                              httplib::Response& res) {
        // Any other method on a model, whatever its name, is treated as a generate request.
        const bool embed = req.path.ends_with(":batchEmbedContents");
        handle(embed ? Route::embed : Route::generate, req, res, req.body, req.body.size());
    });
    // Binding comes before the thread starts, so port_ is settled before base_url() can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake Gemini server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would leave it running for ever; the loop gets 30 s to start.
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > give_up_at) {
            server_.stop();
            // A constructor that throws gets no destructor call, and destroying a thread that is
            // still joinable ends the program, so it is joined here.
            thread_.join();
            throw std::runtime_error("the fake Gemini server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The waiting replies are woken before the server is stopped, since the join has to wait for
// handlers still at work; a stalled reply could otherwise hold it for up to 60 s. The flag is set
// under the mutex so that a wait just about to sleep cannot miss it.
FakeGemini::~FakeGemini() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_.stop();
    thread_.join();
}

// Replies queue up per route and are used in the order they were scripted, one for each request.
void FakeGemini::script(Route route, Reply reply) {
    std::lock_guard lock(mutex_);
    scripted_[route].push_back(std::move(reply));
}

std::vector<FakeGemini::Recorded> FakeGemini::requests() const {
    std::lock_guard lock(mutex_);
    return recorded_;
}

// Takes no lock itself: requests() does, and the mutex is not recursive.
std::vector<FakeGemini::Recorded> FakeGemini::requests(Route route) const {
    std::vector<Recorded> matching;
    for (const Recorded& r : requests()) {
        if (r.route == route_name(route)) matching.push_back(r);
    }
    return matching;
}

// Compares numbers, not strings, so "t20" comes before "t100". A text without digits counts as 0,
// and requests with equal numbers keep their order of arrival.
std::vector<FakeGemini::Recorded> FakeGemini::in_text_order(std::vector<Recorded> embeds) {
    const auto number = [](const Recorded& r) {
        const std::string text = r.json()["requests"][0]["content"]["parts"][0]["text"];
        const auto digits = text.find_first_of("0123456789");
        return digits == std::string::npos ? 0UL : std::stoul(text.substr(digits));
    };
    std::stable_sort(embeds.begin(), embeds.end(),
                     [&](const Recorded& a, const Recorded& b) { return number(a) < number(b); });
    return embeds;
}

int FakeGemini::gzipped_replies() const {
    std::lock_guard lock(mutex_);
    return gzipped_;
}

int FakeGemini::max_concurrent() const {
    std::lock_guard lock(mutex_);
    return max_concurrent_;
}

std::string FakeGemini::embeddings_body(
    const json& request,
    const std::function<std::vector<float>(const std::string& text)>& embedding) {
    json embeddings = json::array();
    // The at() calls throw on a request that lacks one of these fields, so a malformed batch gets
    // no vectors.
    for (const json& r : request.at("requests")) {
        embeddings.push_back(
            {{"values",
              embedding(r.at("content").at("parts").at(0).at("text").get<std::string>())}});
    }
    return json{{"embeddings", embeddings}}.dump();
}

std::string FakeGemini::error_body(int code, const std::string& status, const std::string& message,
                                   const json& details) {
    return json{
        {"error", {{"code", code}, {"message", message}, {"status", status}, {"details", details}}}}
        .dump();
}

std::string FakeGemini::default_file_json(const std::string& state) const {
    return json{{"name", "files/f1"},
                {"uri", "https://generativelanguage.googleapis.com/v1beta/files/f1"},
                {"mimeType", "audio/mpeg"},
                {"state", state}}
        .dump();
}

int FakeGemini::quota_refusals() const {
    std::lock_guard lock(mutex_);
    return quota_refusals_;
}

// Gives the refusal, or nothing when the batch fits, in which case its texts are counted at once.
// The test and the count happen under one lock, so two batches in flight together cannot both take
// the same room.
std::optional<FakeGemini::Reply> FakeGemini::refused_by_quota(std::size_t texts) {
    if (!embed_quota) return std::nullopt;
    const EmbedQuota& quota = *embed_quota;
    // The clock is asked before the mutex is taken, so a test's clock function is never called
    // with the fake locked.
    const auto now = quota.now ? quota.now() : std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    // Entries leave from the front, oldest first; one accepted exactly a window ago is already
    // out.
    while (!quota_used_.empty() && quota_used_.front().first + quota.window <= now) {
        quota_used_.pop_front();
    }
    std::size_t used = 0;
    for (const auto& [at, count] : quota_used_) used += count;
    if (used + texts <= quota.texts) {
        quota_used_.emplace_back(now, texts);
        return std::nullopt;
    }
    ++quota_refusals_;
    // Until enough of the window's texts have left it (or the whole window for a batch larger
    // than the quota).
    auto free_at = now + quota.window;
    std::size_t left = used;
    // Drops the oldest batches in turn until the new one would fit. With a quota of 100 in 60 s,
    // 60 texts taken at 0 s and 30 at 20 s, a batch of 40 at 30 s is refused (90 + 40 = 130);
    // without the first batch 30 + 40 = 70 fits, so the room comes at 60 s and the delay is
    // "30.00s".
    for (const auto& [at, count] : quota_used_) {
        left -= count;
        if (left + texts <= quota.texts) {
            free_at = at + quota.window;
            break;
        }
    }
    // The message gives this time with two decimals, while RetryInfo below cuts it to whole
    // seconds: 12.75 becomes "12s".
    const double seconds = std::chrono::duration<double>(free_at - now).count();
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.2fs", seconds);
    const json details = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.Help"},
          {"links", json::array({{{"description", "Learn more about Gemini API quotas"},
                                  {"url", "https://ai.google.dev/gemini-api/docs/rate-limits"}}})}},
         {{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
          {"violations",
           json::array({{{"quotaMetric",
                          "generativelanguage.googleapis.com/embed_content_free_tier_requests"},
                         {"quotaId", quota.quota_id},
                         {"quotaDimensions", {{"location", "global"}, {"model", quota.model}}},
                         {"quotaValue", std::to_string(quota.texts)}}})}},
         {{"@type", "type.googleapis.com/google.rpc.RetryInfo"},
          {"retryDelay", std::to_string(static_cast<long long>(seconds)) + "s"}}});
    return Reply(429,
                 error_body(429, "RESOURCE_EXHAUSTED",
                            "You exceeded your current quota, please check your plan and "
                            "billing details.\n* Quota exceeded for metric: "
                            "generativelanguage.googleapis.com/embed_content_free_tier_requests, "
                            "limit: " +
                                std::to_string(quota.texts) + ", model: " + quota.model +
                                "\nPlease retry in " + delay + ".",
                            details));
}

// True when the whole delay has passed, false when the fake is ending. The mutex is released
// during the wait, so other requests go on; a caller must not hold it already.
bool FakeGemini::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeGemini::handle(Route route, const httplib::Request& req, httplib::Response& res,
                        const std::string& body, std::size_t body_size) {
    // The headers are copied before Accept-Encoding is erased below, so a test still sees what the
    // client offered.
    Recorded record{req.method, req.target, route_name(route), req.headers,
                    body,       body_size,  req.remote_port};
    // The compression of a reply is the fake's own, and the only one: the server library's
    // varies from one version to the next (some compress a JSON reply again, as Brotli or gzip,
    // on top of ours, or compress a reply streamed in pieces), so the client's offer is taken
    // from the request before the library reads it. The request is the library's own object,
    // not a const one.
    const bool offers_gzip =
        req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    {
        std::lock_guard lock(mutex_);
        max_concurrent_ = std::max(max_concurrent_, ++concurrent_);
    }
    // Counts the request out on every way out of the handler, exceptions included. It takes the
    // mutex, so no return may happen with the mutex held. Bodies sent by the content providers
    // below go out after the handler has returned and are no longer counted.
    struct Leaving {
        FakeGemini& fake;
        ~Leaving() {
            std::lock_guard lock(fake.mutex_);
            --fake.concurrent_;
        }
    } leaving{*this};
    std::optional<Reply> reply;
    {
        // Recording and taking the script share one lock, so requests that arrive together each
        // get a different scripted reply.
        std::lock_guard lock(mutex_);
        recorded_.push_back(record);
        if (auto& queue = scripted_[route]; !queue.empty()) {
            reply = std::move(queue.front());
            queue.pop_front();
        }
    }
    // A scripted reply skips this whole switch, so it neither uses up the embedding quota nor
    // counts as a poll of the file.
    if (!reply) {
        reply.emplace();
        switch (route) {
        case Route::upload_start:
            reply->headers["X-Goog-Upload-URL"] =
                "https://upload.example.invalid:8443/upload/v1beta/"
                "files?upload_id=u1&upload_protocol=resumable";
            reply->headers["X-Goog-Upload-Status"] = "active";
            break;
        case Route::upload_bytes:
            reply->headers["X-Goog-Upload-Status"] = "final";
            reply->body =
                "{\"file\":" + default_file_json(polls_until_active > 0 ? "PROCESSING" : "ACTIVE") +
                "}";
            break;
        case Route::file_get: {
            std::lock_guard lock(mutex_);
            // With polls_until_active at 3, polls 1 and 2 answer PROCESSING and the third ACTIVE.
            // The count belongs to the fake, not to one upload, and is never reset.
            ++polls_answered_;
            reply->body =
                default_file_json(polls_answered_ < polls_until_active ? "PROCESSING" : "ACTIVE");
            break;
        }
        case Route::generate: {
            const json request = json::parse(body);
            std::string text = transcript;
            // The presence of generationConfig is what marks a chat question here; a request
            // without it gets the transcript.
            if (request.contains("generationConfig")) {
                text = chat_answer(request["contents"][0]["parts"][0]["text"].get<std::string>());
            }
            reply->body =
                json{{"candidates", json::array({{{"content",
                                                   {{"role", "model"},
                                                    {"parts", json::array({{{"text", text}}})}}},
                                                  {"finishReason", "STOP"}}})}}
                    .dump();
            break;
        }
        case Route::embed: {
            const json request = json::parse(body);
            // The quota is asked before embed_delay, so a refusal goes out without that delay, and
            // an accepted batch is counted when it arrives, not when it is answered.
            if (auto refusal = refused_by_quota(request["requests"].size())) {
                reply = std::move(refusal);
                break;
            }
            if (embed_delay) {
                reply->delay = embed_delay(
                    request["requests"][0]["content"]["parts"][0]["text"].get<std::string>());
            }
            reply->body = embeddings_body(request, embedding);
            break;
        }
        }
    }
    // Called without the mutex, so the hook may itself call script() or requests(). This request's
    // reply is already chosen, so a reply scripted here serves a later one.
    if (on_request) on_request(route);
    if (reply->delay.count() > 0 && !wait(reply->delay)) return;
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) res.set_header(name, value);
    const bool looks_json =
        !reply->body.empty() && (reply->body[0] == '{' || reply->body[0] == '[');
    const char* content_type = looks_json ? "application/json" : "text/html";
    // The special ways of sending exclude one another: dribble comes before stall_after, and that
    // before cut_after. Each provider keeps its own copy of the body, because the library calls it
    // after this handler's reply is gone.
    if (reply->dribble.count() > 0) {
        res.set_content_provider(reply->body.size(), content_type,
                                 [this, body = reply->body, pause = reply->dribble](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Returning false makes the library give up the reply, so a
                                     // dribble ends early when the fake is being destroyed.
                                     if (!wait(pause)) return false;
                                     sink.write(body.data() + offset, 1);
                                     return true;
                                 });
        return;
    }
    if (reply->stall_after) {
        res.set_content_provider(reply->body.size(), content_type,
                                 [this, body = reply->body, stall = *reply->stall_after](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends the opening part; the next one, with a
                                     // later offset, holds the connection open and silent. A stall
                                     // length that covers the body leaves nothing to hold back.
                                     if (offset == 0) {
                                         sink.write(body.data(), std::min(stall, body.size()));
                                         return true;
                                     }
                                     wait(std::chrono::seconds(60)); // or until the fake ends
                                     return false;
                                 });
        return;
    }
    if (reply->cut_after) {
        // The length promises the whole body; the connection closes part of the way through.
        res.set_content_provider(reply->body.size(), content_type,
                                 [body = reply->body, cut = *reply->cut_after](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                         sink.write(body.data(), std::min(cut, body.size()));
                                     return false;
                                 });
        return;
    }
    // As the service does: JSON with its charset, compressed with gzip when the client offers it.
    if (looks_json && offers_gzip) {
        {
            std::lock_guard lock(mutex_);
            ++gzipped_;
        }
        // Only replies sent whole get this far, so the byte counts of the stalled and cut ones
        // refer to the uncompressed body.
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip(reply->body), "application/json; charset=UTF-8");
        return;
    }
    res.set_content(reply->body, looks_json ? "application/json; charset=UTF-8" : content_type);
}

} // namespace test_support
