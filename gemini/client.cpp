#include "gemini/client.h"

#include "common/file_kind.h"
#include "common/read_file.h"
#include "gemini/embed_batches.h"
#include "gemini/http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace gemini {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* k_default_base = "https://generativelanguage.googleapis.com";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct UrlParts {
    std::string scheme;    // lower case
    std::string authority; // host[:port]
    std::string host;      // lower case; IPv6 in brackets
    std::string rest;      // path and query, from the first '/' on
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(std::string(url.substr(0, scheme_end)));
    const std::string_view after = url.substr(scheme_end + 3);
    const auto path_start = after.find_first_of("/?#");
    parts.authority = std::string(after.substr(0, path_start));
    parts.rest = path_start == std::string_view::npos ? std::string()
                                                      : std::string(after.substr(path_start));
    if (parts.authority.empty() || parts.authority.find('@') != std::string::npos)
        return std::nullopt;
    std::string host = parts.authority;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    parts.host = lower(host);
    return parts;
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 as a dotted quad of decimal numbers
    int octets = 0;
    std::size_t pos = 0;
    int first = -1;
    while (pos <= host.size()) {
        const auto dot = std::min(host.find('.', pos), host.size());
        const std::string part = host.substr(pos, dot - pos);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (octets == 0) first = value;
        ++octets;
        pos = dot + 1;
    }
    return octets == 4 && first == 127;
}

bool is_safe_url(const UrlParts& url) {
    return url.scheme == "https" || (url.scheme == "http" && is_loopback_host(url.host));
}

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string resolve_base_url(const char* configured) {
    if (configured == nullptr || *configured == '\0') return k_default_base;
    std::string base = configured;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto url = split_url(base);
    if (!url || !is_safe_url(*url)) {
        throw ServiceError("GOOGLE_GEMINI_BASE_URL is refused: it must be an https address, or an "
                           "http address of this machine (127.0.0.1, localhost, [::1]): " +
                           base);
    }
    return base;
}

std::string model_path_segment(std::string_view model) {
    if (model.starts_with("models/")) model.remove_prefix(7);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    for (const char ch : model) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            segment += ch;
        } else {
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 0x0F];
        }
    }
    return segment;
}

std::string model_resource(std::string_view model) {
    constexpr std::string_view tuned = "tunedModels/";
    if (model.starts_with(tuned)) {
        return std::string(tuned) + model_path_segment(model.substr(tuned.size()));
    }
    return "models/" + model_path_segment(model);
}

std::string checked_api_key(std::string_view key) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = key.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    key = key.substr(first, key.find_last_not_of(blanks) - first + 1);
    if (std::any_of(key.begin(), key.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        })) {
        throw ServiceError("the API key holds a control character; check GEMINI_API_KEY "
                           "(or google_api_key) in the environment and in .env");
    }
    return std::string(key);
}

std::string upload_mime_type(std::string_view path) {
    const std::string extension = common::path_extension(path);
    if (extension == ".mp3") return "audio/mpeg";
    if (extension == ".pdf") return "application/pdf";
    if (extension == ".txt") return "text/plain";
    return "application/octet-stream";
}

GeminiClient::GeminiClient(const std::string& api_key, const ServiceConfig& config)
    : api_key_(checked_api_key(api_key)), options_(config.options),
      clock_(config.clock != nullptr ? config.clock : &system_clock()), on_wait_(config.on_wait),
      base_url_(resolve_base_url(config.base_url.c_str())),
      base_overridden_(!config.base_url.empty()), session_(std::make_unique<http::Session>()) {}

void GeminiClient::tell(const common::WorkState& state) const {
    if (on_wait_) on_wait_(state);
}

http::WaitHook GeminiClient::waiting_for(common::WorkState state) const {
    if (!on_wait_) return {};
    return [this, state](std::uint64_t) { tell(state); };
}

std::vector<std::string> GeminiClient::common_headers() const {
    return {"x-goog-api-key: " + api_key_};
}

std::string GeminiClient::redact(std::string text) const {
    // The key is never put into a description; this guards against a server that echoes it.
    if (api_key_.size() < 8) return text;
    for (auto pos = text.find(api_key_); pos != std::string::npos; pos = text.find(api_key_, pos)) {
        text.replace(pos, api_key_.size(), "[API key]");
    }
    return text;
}

// Runs `exchange` (which gives an http::Response or throws http::TransportError) until it
// succeeds, retrying transient failures; gives the body of the successful reply.
template <typename Exchange>
std::string GeminiClient::send_with_retries(Exchange&& exchange, TimeOuts timeouts,
                                            common::WorkState waiting) {
    RetrySchedule schedule(options_, *clock_);
    for (;;) {
        schedule.attempting();
        Failure failure;
        try {
            http::Response response = exchange();
            if (response.status >= 200 && response.status < 300) return std::move(response.body);
            failure = failure_of(response);
        } catch (const http::TransportError& e) {
            failure = failure_of(e, timeouts);
        }
        const auto wait = schedule.next_wait(failure);
        if (!wait) throw ServiceError(redact(schedule.give_up(failure)));
        clock_->sleep(*wait, [&](milliseconds left) {
            common::WorkState backing_off = waiting;
            backing_off.service_wait = left;
            tell(backing_off);
        });
    }
}

std::string GeminiClient::post_json(const std::string& path, const std::string& body,
                                    milliseconds total_timeout, TimeOuts timeouts,
                                    common::Work work) {
    http::Request request = new_request("POST", base_url_ + path, total_timeout);
    request.headers.emplace_back("Content-Type: application/json");
    request.body = body;
    return send_with_retries([&] { return http::perform(*session_, request, waiting_for({work})); },
                             timeouts, {work});
}

std::string upload_address(const std::string* header, const std::string& base_url,
                           bool base_overridden) {
    auto address = header == nullptr ? std::nullopt : split_url(*header);
    if (!address) throw ServiceError("the service gave no upload address");
    if (base_overridden) {
        const auto base = split_url(base_url);
        if (!base) throw ServiceError("the service's address is not a URL: " + base_url);
        address->scheme = base->scheme;
        address->authority = base->authority;
        address->host = base->host;
    }
    if (!is_safe_url(*address)) {
        throw ServiceError("the service's upload address is not https; nothing was sent");
    }
    return address->scheme + "://" + address->authority + address->rest;
}

http::Request GeminiClient::new_request(const char* method, std::string url,
                                        milliseconds total_timeout) const {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    request.headers = common_headers();
    request.connect_timeout = options_.connect_timeout;
    request.total_timeout = total_timeout;
    request.max_reply_bytes = options_.max_reply_bytes;
    request.low_speed_bytes = 1;
    request.low_speed_time = options_.stall_time;
    request.ca_file = options_.ca_file;
    return request;
}

// The first request of the resumable protocol: it announces the file and gets its address.
http::Response GeminiClient::start_upload(std::uint64_t size, const std::string& mime,
                                          const std::string& display_name) {
    http::Request start =
        new_request("POST", base_url_ + "/upload/v1beta/files", options_.request_timeout);
    start.headers.insert(start.headers.end(),
                         {"X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: start",
                          "X-Goog-Upload-Header-Content-Length: " + std::to_string(size),
                          "X-Goog-Upload-Header-Content-Type: " + mime,
                          "Content-Type: application/json"});
    start.body = dump(json{{"file", {{"displayName", display_name}}}});
    return http::perform(*session_, start, waiting_for({common::Work::uploading, 0, size}));
}

// The file's bytes, streamed, in one request that also finalizes the upload.
http::Response GeminiClient::send_upload_bytes(const std::string& address,
                                               const std::shared_ptr<common::RegularFile>& file,
                                               std::uint64_t size, const std::string& mime) {
    // No total limit while the bytes go out, only a low-speed one; the reply then has its own.
    http::Request bytes = new_request("POST", address, milliseconds(0));
    bytes.headers.insert(bytes.headers.end(), {"X-Goog-Upload-Command: upload, finalize",
                                               "X-Goog-Upload-Offset: 0", "Content-Type: " + mime});
    bytes.upload_file = file;
    bytes.upload_size = size;
    bytes.low_speed_bytes = options_.upload_low_speed_bytes;
    bytes.low_speed_time = options_.upload_low_speed_time;
    bytes.reply_timeout = options_.request_timeout;
    http::Response finished = http::perform(*session_, bytes, [&](std::uint64_t sent) {
        tell({common::Work::uploading, std::min(sent, size), size});
    });
    if (finished.status >= 200 && finished.status < 300) {
        const auto status = finished.headers.find("x-goog-upload-status");
        if (status == finished.headers.end() || lower(status->second) != "final") {
            throw ServiceError(
                "the service did not finalize the upload (x-goog-upload-status: " +
                (status == finished.headers.end() ? std::string("missing") : status->second) + ")");
        }
    }
    return finished;
}

// Polls the uploaded file until the service has it ACTIVE, within max_processing_wait.
FileRef GeminiClient::wait_until_active(FileRef file, const std::string& display_name) {
    const auto give_up_at = clock_->now() + options_.max_processing_wait;
    milliseconds interval = options_.first_poll_interval;
    while (file.state != "ACTIVE" && !file.state.empty()) {
        if (file.state == "FAILED") {
            throw ServiceError(
                redact("the service could not process " + display_name +
                       (file.error_message.empty() ? std::string() : ": " + file.error_message)));
        }
        if (clock_->now() + interval > give_up_at) {
            throw ServiceError("the service did not finish processing " + display_name +
                               " in time (state " + file.state + ")");
        }
        clock_->sleep(interval, [&](milliseconds) { tell({common::Work::processing_upload}); });
        interval = std::min(options_.max_poll_interval, interval * 3 / 2);
        const http::Request poll =
            new_request("GET", base_url_ + "/v1beta/" + file.name, options_.request_timeout);
        const std::string mime_type = file.mime_type;
        file = parse_file_reply(send_with_retries(
                                    [&] {
                                        return http::perform(
                                            *session_, poll,
                                            waiting_for({common::Work::processing_upload}));
                                    },
                                    TimeOuts::retried, {common::Work::processing_upload}),
                                /*wrapped=*/false);
        if (file.mime_type.empty()) file.mime_type = mime_type;
    }
    return file;
}

FileRef GeminiClient::upload(const std::string& path) {
    // Opened once: the size announced and the bytes sent are of one file, even if the path is
    // made to name another meanwhile.
    std::shared_ptr<common::RegularFile> source;
    try {
        source = std::make_shared<common::RegularFile>(path);
    } catch (const common::FileError& e) {
        throw ServiceError(std::string("cannot upload: ") + e.what());
    }
    const std::uint64_t size = source->size();
    const std::string mime = upload_mime_type(path);
    const std::string display_name = std::filesystem::path(path).filename().string();

    // A retried upload starts again from the start request.
    const std::string body = send_with_retries(
        [&] {
            http::Response started = start_upload(size, mime, display_name);
            if (started.status < 200 || started.status >= 300) return started;
            const auto header = started.headers.find("x-goog-upload-url");
            const std::string address =
                upload_address(header == started.headers.end() ? nullptr : &header->second,
                               base_url_, base_overridden_);
            return send_upload_bytes(address, source, size, mime);
        },
        TimeOuts::retried, {common::Work::uploading, 0, size});

    FileRef file = parse_file_reply(body, /*wrapped=*/true);
    if (file.mime_type.empty()) file.mime_type = mime;
    return wait_until_active(std::move(file), display_name);
}

namespace {

void require_model(const std::string& model) {
    if (model.empty()) throw ServiceError("no model is set (the llm line of conf.txt is empty)");
}

} // namespace

ModelReply GeminiClient::generate(const std::string& model, std::string_view prompt,
                                  const FileRef& file) {
    require_model(model);
    const json request = {
        {"contents", json::array({{{"role", "user"},
                                   {"parts", json::array({{{"text", prompt}},
                                                          {{"fileData",
                                                            {{"mimeType", file.mime_type},
                                                             {"fileUri", file.uri}}}}})}}})}};
    // The reply comes only once the whole transcript is written: a total limit, and a timed
    // out request is not sent again, since its work is billed.
    return parse_generate_reply(post_json("/v1beta/" + model_resource(model) + ":generateContent",
                                          dump(request), options_.generate_timeout, TimeOuts::final,
                                          common::Work::transcribing));
}

ModelReply GeminiClient::chat(const std::string& model, std::string_view message,
                              double temperature) {
    require_model(model);
    const json request = {
        {"contents",
         json::array({{{"role", "user"}, {"parts", json::array({{{"text", message}}})}}})},
        {"generationConfig", {{"temperature", temperature}}}};
    return parse_generate_reply(post_json("/v1beta/" + model_resource(model) + ":generateContent",
                                          dump(request), options_.request_timeout,
                                          TimeOuts::retried, common::Work::answering));
}

std::vector<std::vector<float>> GeminiClient::embed(const std::string& model,
                                                    const std::vector<std::string>& texts,
                                                    TaskType task) {
    VectorsSink sink(texts.size());
    embed_into(model, texts, task, sink);
    return std::move(sink.vectors);
}

void GeminiClient::embed_into(const std::string& model, const std::vector<std::string>& texts,
                              TaskType task, EmbeddingSink& sink) {
    require_model(model);
    const std::string model_name = model_resource(model);
    const char* task_type =
        task == TaskType::retrieval_document ? "RETRIEVAL_DOCUMENT" : "RETRIEVAL_QUERY";
    const auto request_of = [&](std::size_t first, std::size_t count) {
        json requests = json::array();
        for (std::size_t i = first; i < first + count; ++i) {
            requests.push_back({{"model", model_name},
                                {"content", {{"parts", json::array({{{"text", texts[i]}}})}}},
                                {"taskType", task_type}});
        }
        http::Request request =
            new_request("POST", base_url_ + "/v1beta/" + model_name + ":batchEmbedContents",
                        options_.request_timeout);
        request.headers.emplace_back("Content-Type: application/json");
        request.body = dump(json{{"requests", requests}});
        return request;
    };

    const std::size_t batches = (texts.size() + k_max_embed_batch - 1) / k_max_embed_batch;
    const auto first_of = [](std::size_t batch) { return batch * k_max_embed_batch; };
    const auto count_of = [&](std::size_t batch) {
        return std::min(k_max_embed_batch, texts.size() - first_of(batch));
    };
    // Embedding a question is part of answering it; embedding a document is the set-up's step.
    const common::Work work =
        task == TaskType::retrieval_document ? common::Work::embedding : common::Work::answering;
    std::uint64_t embedded = 0;
    tell({work, 0, texts.size()});
    EmbedReplyReader reader;
    const auto service_waits = [&](milliseconds wait) {
        tell({work, embedded, texts.size(), wait});
    };
    try {
        run_batches(
            *session_, batches, options_, *clock_,
            [&](std::size_t batch) { return request_of(first_of(batch), count_of(batch)); },
            [&](std::size_t batch, http::Response& reply) {
                const std::size_t expected = count_of(batch);
                const std::size_t got = reader.read(reply.body, first_of(batch), expected, sink);
                if (got != expected) {
                    throw ServiceError("the service returned " + std::to_string(got) +
                                       " embeddings for " + std::to_string(expected) + " texts");
                }
                embedded += expected;
            },
            service_waits);
    } catch (const ServiceError& e) {
        throw ServiceError(redact(e.what()));
    }
}

} // namespace gemini
