#pragma once
// One HTTP exchange over libcurl: TLS verified, no redirects followed, every wait bounded.

#include "common/read_file.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace net {

// Far above any real reply (a batch of 100 embeddings is about 7 MB).
inline constexpr std::size_t k_max_reply_bytes = std::size_t{64} * 1024 * 1024;

// The longest header line libcurl takes (its CURL_MAX_HTTP_HEADER); a longer one ends the
// exchange.
inline constexpr std::size_t k_max_header_line_bytes = std::size_t{100} * 1024;

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;                 // sent with POST unless upload_file is set
    // POST body streamed from this open file, from its first byte: the very file whose size was
    // announced, whatever its path names by then.
    std::shared_ptr<common::RegularFile> upload_file;
    std::uint64_t upload_size = 0;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{0}; // 0: no total limit
    long low_speed_bytes = 0;                   // abort below this many bytes a second ...
    std::chrono::seconds low_speed_time{0};     // ... kept up for this long (0: never)
    // Once the whole body is sent, the reply must be complete within this (0: no limit).
    std::chrono::milliseconds reply_timeout{0};
    std::size_t max_reply_bytes = k_max_reply_bytes; // a longer reply body ends the exchange
    // The only certificates trusted for TLS, in place of the system's store (tests); empty: the
    // system's store.
    std::string ca_file;
    // Straight to the address, past any proxy that the environment names.
    bool direct = false;
};

struct Response {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

// The exchange did not complete: no connection, a broken or stalled transfer, a time-out, or
// a failure that waiting cannot mend (an unknown host, a refused certificate, a request that
// cannot even be formed).
class TransportError : public std::runtime_error {
public:
    enum class Kind {
        may_pass,  // refused, reset, cut short: the network or the service may recover
        timed_out, // a time-out, the resolver's included
        lasting,   // unknown host, TLS, unsupported protocol, local failures
    };
    TransportError(const std::string& what, Kind kind) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool timed_out() const { return kind_ == Kind::timed_out; }

private:
    Kind kind_;
};

// Called while an exchange waits, at least every common::k_wait_slice, with the bytes of its
// body sent so far. It may throw to abandon the exchange.
using BodySentHook = std::function<void(std::uint64_t body_sent)>;

class Session;

// One exchange, to its end, over `session` (whose kept-alive connections it may reuse; nothing
// else may be in flight on it). Replies are asked for compressed (every encoding curl supports).
Response perform(Session& session, const Request& request, const BodySentHook& on_wait = {});

// Several exchanges in flight at once, driven on the calling thread by one curl multi handle.
// Connections are kept alive between the exchanges of one session (and HTTP/2 multiplexes them
// over one), so a session pays for one TLS handshake, not one per exchange.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts `request`; its outcome comes back from wait() under `tag`.
    void start(std::size_t tag, Request request);

    struct Finished {
        std::size_t tag;
        std::optional<Response> response; // or else
        std::optional<TransportError> failure;
    };
    // Waits up to `at_most` for exchanges to end and gives those that ended, in any order.
    std::vector<Finished> wait(std::chrono::milliseconds at_most);

    std::size_t in_flight() const;
    // Ends every exchange in flight when it goes out of scope, a throw included, so that a
    // session kept for later exchanges is left with none.
    class CancelOnExit {
    public:
        explicit CancelOnExit(Session& session) : session_(session) {}
        ~CancelOnExit() { session_.cancel_all(); }
        CancelOnExit(const CancelOnExit&) = delete;
        CancelOnExit& operator=(const CancelOnExit&) = delete;

    private:
        Session& session_;
    };
    // The bytes of the body of exchange `tag` sent so far (0 for one not in flight).
    std::uint64_t body_sent(std::size_t tag) const;
    // Ends every exchange in flight; nothing of them comes back.
    void cancel_all();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace net
