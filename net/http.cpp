#include "net/http.h"

#include <curl/curl.h>

#include "common/read_file.h"
#include "common/utf8.h"
#include "common/waiting.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace net {
namespace {

static_assert(CURL_MAX_HTTP_HEADER == k_max_header_line_bytes);

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// The state of one transfer, shared with curl's callbacks.
struct Transfer {
    Transfer(const Request& of, std::size_t tagged) : request(of), tag(tagged) {}
    const Request& request;
    std::size_t tag;
    Response response;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    common::RegularFile* upload = nullptr;
    std::uint64_t upload_left = 0;
    std::string upload_failure; // why the body could not be read to its end
    bool reply_too_large = false;
    bool in_header = false; // a status line came, the header's end not yet
    std::optional<std::chrono::steady_clock::time_point> body_sent_at;
    bool reply_timed_out = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.response.body.size() + length > transfer.request.max_reply_bytes) {
        transfer.reply_too_large = true;
        return 0; // ends the transfer
    }
    transfer.response.body.append(data, length);
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& headers = static_cast<Transfer*>(user)->response.headers;
    std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear(); // a new response (after "100 Continue") starts afresh
        static_cast<Transfer*>(user)->in_header = true;
        return size * count;
    }
    if (line == "\r\n" || line == "\n") static_cast<Transfer*>(user)->in_header = false;
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string name = common::ascii_lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        headers[name] =
            first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return size * count;
}

// Sends the file's bytes up to the size announced; a file that ends sooner (it shrank) or
// cannot be read ends the transfer, and a file that grew is sent as it was announced.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size * count, transfer.upload_left));
    if (wanted == 0) return 0;
    try {
        const std::size_t got = transfer.upload->read_some(buffer, wanted);
        if (got == 0) {
            transfer.upload_failure = transfer.upload->path() +
                                      " became shorter during the upload (" +
                                      std::to_string(transfer.upload_left) + " bytes missing)";
            return CURL_READFUNC_ABORT;
        }
        transfer.upload_left -= got;
        return got;
    } catch (const common::FileError& e) {
        transfer.upload_failure = e.what();
        return CURL_READFUNC_ABORT;
    }
}

// Bounds the wait for the reply once the whole body is out, however slowly the reply comes.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t upload_total, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (!transfer.body_sent_at && uploaded >= upload_total) transfer.body_sent_at = now;
    if (transfer.body_sent_at && now - *transfer.body_sent_at > transfer.request.reply_timeout) {
        transfer.reply_timed_out = true;
        return 1; // aborts the transfer
    }
    return 0;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One option of a transfer; a refusal (an address too long for libcurl, an option it was built
// without) is a failure of the request's own, described as such rather than later as whatever
// the transfer then lacks ("No URL set").
template <typename Value>
void set_option(CURL* h, CURLoption option, Value value, const char* name) {
    const CURLcode code = curl_easy_setopt(h, option, value);
    if (code != CURLE_OK) {
        throw TransportError(std::string("cannot form the HTTP request: ") + name + " refused (" +
                                 curl_easy_strerror(code) + ")",
                             TransportError::Kind::lasting);
    }
}

void add_header(Transfer& transfer, const std::string& header) {
    curl_slist* list = curl_slist_append(transfer.headers.get(), header.c_str());
    if (list == nullptr) {
        throw TransportError("cannot build an HTTP request", TransportError::Kind::lasting);
    }
    if (!transfer.headers) transfer.headers.reset(list); // later appends keep the same head
}

// Sets every option of one exchange on `h`.
void prepare(CURL* h, Transfer& transfer) {
    const Request& request = transfer.request;
    set_option(h, CURLOPT_URL, request.url.c_str(), "the address");
    // An empty proxy is curl's word for none, whatever the environment says.
    if (request.direct) set_option(h, CURLOPT_PROXY, "", "no proxy");
    set_option(h, CURLOPT_PROTOCOLS_STR, "http,https", "protocols_str");
    set_option(h, CURLOPT_NOSIGNAL, 1L, "nosignal");
    set_option(h, CURLOPT_ERRORBUFFER, transfer.error_buffer, "errorbuffer");
    set_option(h, CURLOPT_WRITEFUNCTION, on_body, "writefunction");
    set_option(h, CURLOPT_WRITEDATA, &transfer, "writedata");
    set_option(h, CURLOPT_HEADERFUNCTION, on_header, "headerfunction");
    set_option(h, CURLOPT_HEADERDATA, &transfer, "headerdata");
    set_option(h, CURLOPT_ACCEPT_ENCODING, "",
               "accept_encoding"); // gzip, deflate, br: whatever curl has
    set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()),
               "connecttimeout_ms");
    if (request.total_timeout.count() > 0) {
        set_option(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()),
                   "timeout_ms");
    }
    if (request.low_speed_time.count() > 0) {
        set_option(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes, "low_speed_limit");
        set_option(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()),
                   "low_speed_time");
    }
    if (request.reply_timeout.count() > 0) {
        set_option(h, CURLOPT_XFERINFOFUNCTION, on_progress, "xferinfofunction");
        set_option(h, CURLOPT_XFERINFODATA, &transfer, "xferinfodata");
        set_option(h, CURLOPT_NOPROGRESS, 0L, "noprogress");
    }

    for (const std::string& header : request.headers) add_header(transfer, header);
    add_header(transfer, "Expect:"); // no 100-continue round trip before a body

    if (request.method == "POST") {
        set_option(h, CURLOPT_POST, 1L, "post");
        if (request.upload_file) {
            transfer.upload = request.upload_file.get();
            try {
                transfer.upload->rewind(); // a retry sends the file from its start again
            } catch (const common::FileError& e) {
                throw TransportError(e.what(), TransportError::Kind::lasting);
            }
            transfer.upload_left = request.upload_size;
            set_option(h, CURLOPT_READFUNCTION, on_read, "readfunction");
            set_option(h, CURLOPT_READDATA, &transfer, "readdata");
            set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.upload_size),
                       "postfieldsize_large");
        } else {
            set_option(h, CURLOPT_POSTFIELDS, request.body.data(), "postfields");
            set_option(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()),
                       "postfieldsize_large");
        }
    }
    set_option(h, CURLOPT_HTTPHEADER, transfer.headers.get(), "httpheader");
    if (!request.ca_file.empty()) {
        set_option(h, CURLOPT_CAINFO, request.ca_file.c_str(), "the trusted certificates");
        set_option(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr), "no certificate folder");
    }
}

// How a failed transfer is classed: whether waiting may mend it.
TransportError::Kind transport_kind(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError::Kind::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
        return TransportError::Kind::may_pass;
    default:
        return TransportError::Kind::lasting;
    }
}

// The response of a finished transfer, or the failure that ended it.
Response finish(CURL* h, Transfer& transfer, CURLcode code) {
    if (transfer.reply_too_large) {
        const std::size_t limit = transfer.request.max_reply_bytes;
        constexpr std::size_t mb = std::size_t{1024} * 1024;
        throw TransportError("the service's reply is larger than " +
                                 (limit % mb == 0 ? std::to_string(limit / mb) + " MB"
                                                  : std::to_string(limit) + " bytes") +
                                 "; it was not read to its end",
                             TransportError::Kind::lasting);
    }
    if (!transfer.upload_failure.empty()) {
        throw TransportError("cannot upload: " + transfer.upload_failure,
                             TransportError::Kind::lasting);
    }
    if (transfer.reply_timed_out) {
        // The whole body has reached the service; sending it again would not make it answer.
        throw TransportError("the service's reply did not arrive within " +
                                 std::to_string(transfer.request.reply_timeout.count()) +
                                 " ms after the whole file was sent",
                             TransportError::Kind::lasting);
    }
    // libcurl refuses a header line past its bound: 7.88 as running out of memory, without a
    // word; from 8.6 on as too large.
    constexpr int k_curle_too_large = 100; // CURLE_TOO_LARGE, which older headers lack
    if (transfer.in_header &&
        (code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == k_curle_too_large)) {
        throw TransportError("the service sent a header line longer than " +
                                 std::to_string(k_max_header_line_bytes) + " bytes",
                             TransportError::Kind::lasting);
    }
    if (code != CURLE_OK) {
        std::string description = "cannot reach the service: ";
        description +=
            transfer.error_buffer[0] != '\0' ? transfer.error_buffer : curl_easy_strerror(code);
        throw TransportError(description, transport_kind(code));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

} // namespace

Response perform(Session& session, const Request& request, const BodySentHook& on_wait) {
    const Session::CancelOnExit cancel(session); // a throw from the hook ends the exchange
    session.start(0, request);
    for (;;) {
        for (Session::Finished& finished : session.wait(common::k_wait_slice)) {
            if (finished.response) return std::move(*finished.response);
            if (finished.failure) throw *finished.failure;
            throw TransportError("the exchange ended with neither a reply nor a failure",
                                 TransportError::Kind::lasting);
        }
        if (on_wait) on_wait(session.body_sent(0));
    }
}

struct Session::Impl {
    struct Running {
        Request request;
        std::unique_ptr<Transfer> transfer;
        std::unique_ptr<CURL, CurlDeleter> handle;
    };
    CURLM* multi = nullptr;
    std::map<CURL*, Running> running;
    std::vector<std::unique_ptr<CURL, CurlDeleter>> idle; // reused for the next exchanges

    void remove(std::map<CURL*, Running>::iterator it) {
        curl_multi_remove_handle(multi, it->first);
        idle.push_back(std::move(it->second.handle));
        running.erase(it);
    }
};

Session::Session() : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->multi = curl_multi_init();
    if (impl_->multi == nullptr) {
        throw TransportError("cannot start HTTP requests", TransportError::Kind::lasting);
    }
}

Session::~Session() {
    cancel_all();
    impl_->idle.clear(); // easy handles go before the multi handle that shares their connections
    curl_multi_cleanup(impl_->multi);
}

void Session::start(std::size_t tag, Request request) {
    std::unique_ptr<CURL, CurlDeleter> handle;
    if (!impl_->idle.empty()) {
        handle = std::move(impl_->idle.back());
        impl_->idle.pop_back();
        curl_easy_reset(handle.get());
    } else {
        handle.reset(curl_easy_init());
        if (!handle) {
            throw TransportError("cannot start an HTTP request", TransportError::Kind::lasting);
        }
    }
    CURL* h = handle.get();
    // The request lives in the map's node, which never moves; the transfer refers to it there.
    auto [it, inserted] =
        impl_->running.emplace(h, Impl::Running{std::move(request), nullptr, std::move(handle)});
    it->second.transfer = std::make_unique<Transfer>(it->second.request, tag);
    try {
        prepare(h, *it->second.transfer);
        // Over TLS the handshake tells whether HTTP/2 can carry every exchange on one
        // connection, so the others wait for it; plain HTTP (a local gateway, the tests' fake)
        // would only learn it from a reply, and opens a connection for each at once.
        if (it->second.request.url.starts_with("https://")) {
            set_option(h, CURLOPT_PIPEWAIT, 1L, "pipewait");
        }
        if (curl_multi_add_handle(impl_->multi, h) != CURLM_OK) {
            throw TransportError("cannot start an HTTP request", TransportError::Kind::lasting);
        }
    } catch (...) { // the handle goes back unused
        impl_->idle.push_back(std::move(it->second.handle));
        impl_->running.erase(it);
        throw;
    }
}

std::vector<Session::Finished> Session::wait(std::chrono::milliseconds at_most) {
    std::vector<Finished> finished;
    int still_running = 0;
    curl_multi_perform(impl_->multi, &still_running);
    if (static_cast<std::size_t>(still_running) == impl_->running.size() && still_running > 0) {
        curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(at_most.count()), nullptr);
        curl_multi_perform(impl_->multi, &still_running);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(impl_->multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto it = impl_->running.find(message->easy_handle);
        if (it == impl_->running.end()) continue;
        Transfer& transfer = *it->second.transfer;
        Finished done{transfer.tag, std::nullopt, std::nullopt};
        try {
            done.response = finish(message->easy_handle, transfer, message->data.result);
        } catch (const TransportError& e) {
            done.failure = e;
        }
        impl_->remove(it);
        finished.push_back(std::move(done));
    }
    return finished;
}

std::size_t Session::in_flight() const { return impl_->running.size(); }

std::uint64_t Session::body_sent(std::size_t tag) const {
    for (const auto& [handle, running] : impl_->running) {
        if (running.transfer->tag != tag) continue;
        curl_off_t sent = 0;
        if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return 0;
        return sent > 0 ? static_cast<std::uint64_t>(sent) : 0;
    }
    return 0;
}

void Session::cancel_all() {
    while (!impl_->running.empty()) impl_->remove(impl_->running.begin());
}

} // namespace net
