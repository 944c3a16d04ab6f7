/*
 * Talks to the Gemini REST service: uploads a file and waits until it can be used, asks a model
 * for text about that file or about a message, and turns texts into vectors. Requests are built by
 * new_request, which sets the key header, time limits and proxy rule, and travel over the one
 * session the client holds. Single requests and uploads pass through send_with_retries, while
 * embeddings are cut into batches and handed to run_batches with callbacks. Failures reach the
 * caller as ServiceError, and retry and embedding descriptions are redacted first. generate needs
 * the FileRef that upload gives, since its request carries that file's URI and MIME type.
 */
#include "gemini/client.h"

#include "common/file_kind.h"
#include "common/read_file.h"
#include "common/utf8.h"
#include "gemini/address.h"
#include "gemini/embed_batches.h"
#include "net/http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace gemini {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Compact JSON with non-ASCII text left as UTF-8. The replace handler turns invalid UTF-8 into
// U+FFFD; the library's default handler would throw its own exception type here, for example on a
// file name in another encoding.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

// The type is chosen by extension alone, never by content. upload announces it in the start
// request, repeats it with the bytes, and falls back to it when the reply names no type.
std::string upload_mime_type(std::string_view path) {
    const std::string extension = common::path_extension(path);
    if (extension == ".mp3") return "audio/mpeg";
    if (extension == ".pdf") return "application/pdf";
    if (extension == ".txt") return "text/plain";
    return "application/octet-stream";
}

// The key and the base address are checked while the members are initialised, so a bad one throws
// ServiceError and no client exists. A null clock means the system clock. An empty base_url counts
// as not overridden, which later decides whether upload_address puts the base's host into the
// upload address.
GeminiClient::GeminiClient(const std::string& api_key, const ServiceConfig& config)
    : api_key_(checked_api_key(api_key)), options_(config.options),
      clock_(config.clock != nullptr ? config.clock : &system_clock()), on_wait_(config.on_wait),
      base_url_(resolve_base_url(config.base_url.c_str())),
      base_overridden_(!config.base_url.empty()), session_(std::make_unique<net::Session>()) {}

void GeminiClient::notify_waiting(const common::WorkState& state) const {
    if (on_wait_) on_wait_(state);
}

// Without a listener the hook is empty, so there is nothing to call during the transfer. Otherwise
// it ignores the byte count and reports the same fixed state each time. It captures `this`, so it
// must not outlive the client.
net::BodySentHook GeminiClient::waiting_for(common::WorkState state) const {
    if (!on_wait_) return {};
    return [this, state](std::uint64_t) { notify_waiting(state); };
}

std::vector<std::string> GeminiClient::common_headers() const {
    return {"x-goog-api-key: " + api_key_};
}

std::string GeminiClient::redact(std::string text) const {
    // The key is never put into a description; this guards against a server that echoes it.
    if (api_key_.size() < 8) return text;
    // The length test above also keeps an empty key out of this loop: find would match it at each
    // position and the text would grow without end.
    for (auto pos = text.find(api_key_); pos != std::string::npos; pos = text.find(api_key_, pos)) {
        text.replace(pos, api_key_.size(), "[API key]");
    }
    return text;
}

// Runs `exchange` (which gives an net::Response or throws net::TransportError) until it
// succeeds, retrying transient failures; gives the body of the successful reply.
template <typename Exchange>
std::string GeminiClient::send_with_retries(Exchange&& exchange, TimeOuts timeouts,
                                            common::WorkState waiting) {
    // One schedule covers the whole call, so its attempts are counted across all repetitions of
    // `exchange`. For an upload, one attempt is the start request and the bytes together.
    RetrySchedule schedule(options_, *clock_);
    for (;;) {
        schedule.attempting();
        Failure failure;
        // Only TransportError is caught. A ServiceError thrown inside `exchange`, such as a
        // refused upload address or an upload that was not finalized, leaves at once and is not
        // retried.
        try {
            net::Response response = exchange();
            if (response.status >= 200 && response.status < 300) return std::move(response.body);
            failure = failure_of(response);
        } catch (const net::TransportError& e) {
            failure = failure_of(e, timeouts);
        }
        // No wait means that the schedule gives up: the failure is final or the attempts or time
        // are spent. The description may quote the service's reply, hence the redaction.
        const auto wait = schedule.next_wait(failure);
        if (!wait) throw ServiceError(redact(schedule.give_up(failure)));
        // The state is copied from `waiting`, so the kind of work stays the same while the
        // remaining time is reported. The attempt number is the one that will follow this wait.
        clock_->sleep(*wait, [&](milliseconds left) {
            common::WorkState backing_off = waiting;
            backing_off.service_wait = left;
            backing_off.attempt = schedule.attempts() + 1;
            backing_off.attempts = options_.max_attempts;
            notify_waiting(backing_off);
        });
    }
}

std::string GeminiClient::post_json(const std::string& path, const std::string& body,
                                    milliseconds total_timeout, TimeOuts timeouts,
                                    common::Work work) {
    net::Request request = new_request("POST", base_url_ + path, total_timeout);
    request.headers.emplace_back("Content-Type: application/json");
    request.body = body;
    // The same request object serves each attempt. Capturing it by reference is sound because
    // send_with_retries returns only after the last attempt.
    return send_with_retries([&] { return net::perform(*session_, request, waiting_for({work})); },
                             timeouts, {work});
}

net::Request GeminiClient::new_request(const char* method, std::string url,
                                       milliseconds total_timeout) const {
    net::Request request;
    request.method = method;
    request.url = std::move(url);
    request.headers = common_headers();
    request.connect_timeout = options_.connect_timeout;
    request.total_timeout = total_timeout;
    request.max_reply_bytes = options_.max_reply_bytes;
    // The floor is one byte, so that a slow but moving transfer is not taken for a stalled one.
    // send_upload_bytes replaces both low-speed values with its own.
    request.low_speed_bytes = 1;
    request.low_speed_time = options_.stall_time;
    request.ca_file = options_.ca_file;
    // Plain http goes only to this machine (see address.h), never through a proxy, which would
    // see the key in the clear.
    request.direct = common::ascii_lower(request.url.substr(0, 7)) == "http://";
    return request;
}

// The first request of the resumable protocol: it announces the file and gets its address.
net::Response GeminiClient::start_upload(std::uint64_t size, const std::string& mime,
                                         const std::string& display_name) {
    net::Request start =
        new_request("POST", base_url_ + "/upload/v1beta/files", options_.request_timeout);
    start.headers.insert(start.headers.end(),
                         {"X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: start",
                          "X-Goog-Upload-Header-Content-Length: " + std::to_string(size),
                          "X-Goog-Upload-Header-Content-Type: " + mime,
                          "Content-Type: application/json"});
    // The name goes through dump, so quotes and invalid bytes in a file name cannot break the JSON
    // body. The reply is returned whatever its status; upload looks at that.
    start.body = dump(json{{"file", {{"displayName", display_name}}}});
    return net::perform(*session_, start, waiting_for({common::Work::uploading, 0, size}));
}

// The file's bytes, streamed, in one request that also finalizes the upload.
net::Response GeminiClient::send_upload_bytes(const std::string& address,
                                              const std::shared_ptr<common::RegularFile>& file,
                                              std::uint64_t size, const std::string& mime) {
    // No total limit while the bytes go out, only a low-speed one; the reply then has its own.
    net::Request bytes = new_request("POST", address, milliseconds(0));
    // A single request carries the whole file from offset 0 and closes the upload, so there is no
    // resuming in the middle: a failure starts over with a new start request.
    bytes.headers.insert(bytes.headers.end(), {"X-Goog-Upload-Command: upload, finalize",
                                               "X-Goog-Upload-Offset: 0", "Content-Type: " + mime});
    bytes.upload_file = file;
    bytes.upload_size = size;
    bytes.low_speed_bytes = options_.upload_low_speed_bytes;
    bytes.low_speed_time = options_.upload_low_speed_time;
    bytes.reply_timeout = options_.request_timeout;
    // The count sent is capped at the file's size, so progress never shows more than the total.
    net::Response finished = net::perform(*session_, bytes, [&](std::uint64_t sent) {
        notify_waiting({common::Work::uploading, std::min(sent, size), size});
    });
    // A status outside 2xx is returned untouched, for send_with_retries to judge. A 2xx reply must
    // also say "final"; without that the file cannot be counted as stored, and the ServiceError
    // ends the upload without another attempt.
    if (finished.status >= 200 && finished.status < 300) {
        const auto status = finished.headers.find("x-goog-upload-status");
        if (status == finished.headers.end() || common::ascii_lower(status->second) != "final") {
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
    // An empty state counts as ready, so a reply that gives no state ends the wait. A state other
    // than ACTIVE and FAILED is polled again until the deadline.
    while (file.state != "ACTIVE" && !file.state.empty()) {
        if (file.state == "FAILED") {
            throw ServiceError(
                redact("the service could not process " + display_name +
                       (file.error_message.empty() ? std::string() : ": " + file.error_message)));
        }
        // Tested before sleeping, so no sleep begins that would end past the deadline. Time spent
        // in the polls and their retries counts too, because the deadline is a fixed point on the
        // clock.
        if (clock_->now() + interval > give_up_at) {
            throw ServiceError("the service did not finish processing " + display_name +
                               " in time (state " + file.state + ")");
        }
        clock_->sleep(interval,
                      [&](milliseconds) { notify_waiting({common::Work::processing_upload}); });
        // Each wait is half as long again as the last, up to the maximum: starting from 1000 ms,
        // for example, 1500, 2250 and 3375 ms follow. The first wait is first_poll_interval
        // itself, not capped.
        interval = std::min(options_.max_poll_interval, interval * 3 / 2);
        const net::Request poll =
            new_request("GET", base_url_ + "/v1beta/" + file.name, options_.request_timeout);
        // `file` is replaced whole by the poll's reply. The known type is kept aside and put back
        // if the reply omits it, since generate sends it with the URI.
        const std::string mime_type = file.mime_type;
        file = parse_file_reply(send_with_retries(
                                    [&] {
                                        return net::perform(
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
        // RegularFile reports trouble as FileError; it is turned into ServiceError so that callers
        // have one type to handle.
        source = std::make_shared<common::RegularFile>(path);
    } catch (const common::FileError& e) {
        throw ServiceError(std::string("cannot upload: ") + e.what());
    }
    const std::uint64_t size = source->size();
    // Checked before any request, so a file that is too large costs no traffic. A file of exactly
    // the limit is accepted.
    if (size > k_max_upload_bytes) {
        throw ServiceError("cannot upload " + path + ": it has " + std::to_string(size) +
                           " bytes, and the service takes files of at most " +
                           std::to_string(k_max_upload_bytes) + " bytes (2 GB)");
    }
    const std::string mime = upload_mime_type(path);
    const std::string display_name = std::filesystem::path(path).filename().string();

    // A retried upload starts again from the start request.
    const std::string body = send_with_retries(
        [&] {
            // A failed start is returned as it is, so that send_with_retries classifies its status
            // like any other and may repeat the pair.
            net::Response started = start_upload(size, mime, display_name);
            if (started.status < 200 || started.status >= 300) return started;
            // The address is read afresh on each attempt, from that attempt's own start reply. A
            // missing header goes on as nullptr, which upload_address refuses with ServiceError
            // before a byte is sent.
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

// generate, chat and embed_into call this first, so an empty model id fails before anything is
// sent.
void require_model(const std::string& model) {
    if (model.empty()) throw ServiceError("no model is set (the llm line of conf.txt is empty)");
}

} // namespace

ModelReply GeminiClient::generate(const std::string& model, std::string_view prompt,
                                  const FileRef& file) {
    require_model(model);
    // json::array is spelled out because nlohmann/json reads a brace list of pairs with string
    // keys as an object. The result is one user turn with two parts: the prompt, then the
    // reference to the uploaded file.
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
    // Unlike in generate, a request that timed out may be sent again, and the shorter general time
    // limit applies.
    return parse_generate_reply(post_json("/v1beta/" + model_resource(model) + ":generateContent",
                                          dump(request), options_.request_timeout,
                                          TimeOuts::retried, common::Work::answering));
}

std::vector<std::vector<float>> GeminiClient::embed(const std::string& model,
                                                    const std::vector<std::string>& texts,
                                                    TaskType task) {
    VectorsSink sink(texts.size());
    embed_into(model, texts, task, sink);
    // The move is written out because `vectors` is a member of a local object, which a return
    // statement would otherwise copy.
    return std::move(sink.vectors);
}

void GeminiClient::embed_into(const std::string& model, const std::vector<std::string>& texts,
                              TaskType task, EmbeddingSink& sink) {
    require_model(model);
    const std::string model_name = model_resource(model);
    const char* task_type =
        task == TaskType::retrieval_document ? "RETRIEVAL_DOCUMENT" : "RETRIEVAL_QUERY";
    // Builds the request for the texts from `first` up to, but not including, `first + count`. The
    // model's resource name stands in each entry as well as in the URL path.
    const auto request_of = [&](std::size_t first, std::size_t count) {
        json requests = json::array();
        for (std::size_t i = first; i < first + count; ++i) {
            requests.push_back({{"model", model_name},
                                {"content", {{"parts", json::array({{{"text", texts[i]}}})}}},
                                {"taskType", task_type}});
        }
        net::Request request =
            new_request("POST", base_url_ + "/v1beta/" + model_name + ":batchEmbedContents",
                        options_.request_timeout);
        request.headers.emplace_back("Content-Type: application/json");
        request.body = dump(json{{"requests", requests}});
        return request;
    };

    BatchRun run;
    // Rounds up to whole batches, all first set to the full size; the last is then corrected to
    // what remains. With a limit of 100, 250 texts would give 100, 100 and 50, and 200 texts two
    // full batches. Without texts there are no batches, and back() must not be called on the empty
    // vector.
    run.texts.resize((texts.size() + k_max_embed_batch - 1) / k_max_embed_batch, k_max_embed_batch);
    if (!run.texts.empty())
        run.texts.back() = texts.size() - k_max_embed_batch * (run.texts.size() - 1);
    run.quota = {"embed", model};
    const auto first_of = [](std::size_t batch) { return batch * k_max_embed_batch; };
    // Embedding a question is part of answering it; embedding a document is the set-up's step.
    const common::Work work =
        task == TaskType::retrieval_document ? common::Work::embedding : common::Work::answering;
    // Counts texts in batches whose replies were taken in full. It feeds the progress states and
    // the message on failure. The callbacks below hold it and the other locals by reference, which
    // works because `run` is used only within this call.
    std::uint64_t embedded = 0;
    notify_waiting({work, 0, texts.size()});
    EmbedReplyReader reader;
    run.request_of = [&](std::size_t batch) {
        return request_of(first_of(batch), run.texts[batch]);
    };
    run.take_reply = [&](std::size_t batch, net::Response& reply) {
        const std::size_t expected = run.texts[batch];
        // The batch's first text index is passed along, so the vectors are placed by text and not
        // by the order in which replies arrive.
        const std::size_t got = reader.read(reply.body, first_of(batch), expected, sink);
        // Too few vectors would leave texts without one. `embedded` grows only after this test, so
        // a short batch is not counted as done.
        if (got != expected) {
            throw ServiceError("the service returned " + std::to_string(got) + " embeddings for " +
                               std::to_string(expected) + " texts");
        }
        embedded += expected;
    };
    run.on_wait = [&](milliseconds wait, bool for_quota, int attempt) {
        // When `attempt` is 0 the total is reported as 0 as well, so no attempt count is shown for
        // a wait that is not a retry.
        notify_waiting({work, embedded, texts.size(), wait, for_quota, attempt,
                        attempt > 0 ? options_.max_attempts : 0});
    };
    try {
        run_batches(*session_, options_, *clock_, run);
    } catch (const ServiceError& e) {
        std::string description = redact(e.what());
        // A document's set-up says how far it came; what it had is dropped all the same.
        if (task == TaskType::retrieval_document && texts.size() > k_max_embed_batch) {
            // For example, "200 of 250 chunks were embedded when the set-up failed: ...". A
            // document that fits in one batch, or a question, gets the plain description.
            description = std::to_string(embedded) + " of " + std::to_string(texts.size()) +
                          " chunks were embedded when the set-up failed: " + description;
        }
        throw ServiceError(description);
    }
}

} // namespace gemini
