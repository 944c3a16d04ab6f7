#pragma once
// A small HTTP/2 server over TLS on 127.0.0.1 (an ephemeral port), for what only a real TLS
// connection shows: its certificate is made for the run and trusted by the client only through
// ca_file(), never through the system's store. Every POST is answered 200 with the JSON body that
// `answer` makes of it. One fault can be scripted: the first connection, once it carries
// `hold_until` requests, sends the headers and the first `sent_bytes` of the first one's reply,
// then ends TLS (close_notify) and leaves the TCP connection open without another byte.

#include "support/temp_dir.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class TlsH2Server {
public:
    struct Request {
        std::string path;
        std::string body;
        int connection = 0; // the connections are counted from 0 in the order they came
    };
    using Answer = std::function<std::string(const Request&)>;
    struct Stall {
        std::size_t hold_until = 0; // 0: no stall
        std::size_t sent_bytes = 40;
    };

    explicit TlsH2Server(Answer answer);
    TlsH2Server(Answer answer, Stall stall);
    ~TlsH2Server();
    TlsH2Server(const TlsH2Server&) = delete;
    TlsH2Server& operator=(const TlsH2Server&) = delete;

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca_file() const { return ca_file_; }
    std::vector<Request> requests() const;

private:
    struct Tls; // the certificate, its key and the TLS context
    void accept_loop();
    void serve(int fd, int connection);
    void record(Request request);

    Answer answer_;
    Stall stall_;
    TempDir dir_;
    std::string ca_file_;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<int> connection_fds_;
    std::vector<std::thread> connection_threads_;
    std::thread acceptor_;
};

} // namespace test_support
