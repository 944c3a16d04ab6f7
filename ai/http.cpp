/*
 * Carries out one blocking HTTP exchange with libcurl. perform sets up a fresh handle from the
 * Request, and libcurl then calls on_body, on_header and on_read during the transfer to fill the
 * Response and to stream an upload from disk. A transfer that breaks down becomes a TransportError
 * sorted by transport_kind, whereas an HTTP error status counts as a completed exchange. Handle,
 * header list and file are owned by smart pointers, so they are released on the throwing paths
 * too.
 */
#include "ai/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ai::http {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libcurl takes a return value other than the number of bytes offered as an error and aborts the
// transfer. The data has no terminating zero, hence the explicit length.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line, with the line end included. "Content-Type: text/html" is stored as
// "content-type" with the value "text/html"; only the first colon splits, so a URL in a value
// stays whole. When a name repeats, the last value wins.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        headers.clear(); // a new response (after "100 Continue") starts afresh
        return size * count;
    }
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // std::tolower is undefined for negative values, which a plain char may hold, hence the
        // cast to unsigned char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        headers[name] =
            first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    // fread counts items while libcurl expects bytes, hence the multiplication; 0 tells libcurl
    // that the data has ended.
    return std::fread(buffer, size, count, static_cast<std::FILE*>(user)) * size;
}

// The global set-up has to be finished before a handle is used, and call_once makes threads that
// arrive together wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// Separates time-outs and broken connections, which another attempt may get past, from failures
// such as a bad URL or a refused certificate, which fall to the default.
TransportError::Kind transport_kind(int code) {
    switch (static_cast<CURLcode>(code)) {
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

Response perform(const Request& request) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw TransportError("cannot start an HTTP request", TransportError::Kind::lasting);
    CURL* h = curl.get();

    Response response;
    // Starts out empty so that the code after the transfer can tell whether libcurl wrote a
    // detailed message. The handle keeps pointers to this buffer and to response, so both must
    // live until the transfer ends.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // Left unset, libcurl has no total limit, so a long upload can be bounded by the low-speed
    // rule alone.
    if (request.total_timeout.count() > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    }
    if (request.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.low_speed_time.count()));
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& header) {
        curl_slist* list = curl_slist_append(headers.get(), header.c_str());
        if (list == nullptr) {
            throw TransportError("cannot build an HTTP request", TransportError::Kind::lasting);
        }
        // Appending to an empty list creates the head, which is taken over here. Later calls
        // return that same head, and resetting to it would free the list still in use.
        if (!headers) headers.reset(list); // later appends keep the same head
    };
    for (const std::string& header : request.headers) add_header(header);
    add_header("Expect:"); // no 100-continue round trip before a body

    std::unique_ptr<std::FILE, FileDeleter> upload;
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (!request.upload_path.empty()) {
            upload.reset(std::fopen(request.upload_path.c_str(), "rb"));
            if (!upload) {
                throw TransportError("cannot open " + request.upload_path + " for the upload",
                                     TransportError::Kind::lasting);
            }
            curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(h, CURLOPT_READDATA, upload.get());
            // Announced as the length of the body, so upload_size must match the file's size.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.upload_size));
        } else {
            // libcurl does not copy the body, so request must stay unchanged until the transfer
            // ends. The explicit size lets a body with zero bytes in it go out whole.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
    }
    // Set only after the last add_header, because the list has no head before the first one.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(h);
    // Statuses such as 404 or 503 also give CURLE_OK and reach the caller in response.status.
    if (code != CURLE_OK) {
        std::string description = "cannot reach the service: ";
        description += error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        throw TransportError(description, transport_kind(code));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

} // namespace ai::http
