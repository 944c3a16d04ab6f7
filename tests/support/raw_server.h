#pragma once
// Bare TCP servers on 127.0.0.1 for what an HTTP library will not do: one drops the connection
// that carries an upload's bytes, one keeps the raw bytes of every request it gets, one answers
// in plain HTTP at once whatever it is sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Accepts connections on 127.0.0.1 (a port of the system's choice) on a thread of its own and
// hands each to handle(); a derived class calls start() once it is ready and stop() in its
// destructor, before its members go.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("a test server cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
    }
    virtual ~LoopbackServer() { ::close(listener_); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

protected:
    void start() {
        thread_ = std::thread([this] {
            while (!stopping_) {
                pollfd waiting{listener_, POLLIN, 0};
                if (::poll(&waiting, 1, 20) <= 0) continue;
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) continue;
                handle(connection);
                ::close(connection);
            }
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    virtual void handle(int connection) = 0;

    static void send_all(int connection, const std::string& reply) {
        [[maybe_unused]] auto sent = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Answers the upload's start request properly and then drops the connection that carries the
// bytes after reading a little of them.
class UploadDropper final : public LoopbackServer {
public:
    UploadDropper() { start(); }
    ~UploadDropper() override { stop(); }
    int dropped() const { return dropped_; }

private:
    void handle(int connection) override {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        if (head.find("X-Goog-Upload-Command: start") != std::string::npos) {
            send_all(connection, "HTTP/1.1 200 OK\r\nX-Goog-Upload-URL: " + base_url() +
                                     "/upload/v1beta/files?upload_id=drop\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            ++dropped_; // some of the bytes have arrived: hang up in the middle
        }
    }

    std::atomic<int> dropped_{0};
};

// A strict witness of the wire: keeps the raw bytes of each request (head and body, as far as
// Content-Length says), and answers each with `reply_body` as JSON, so that a test can check
// what a strict server would refuse.
class RawCapture final : public LoopbackServer {
public:
    explicit RawCapture(std::string reply_body) : reply_body_(std::move(reply_body)) { start(); }
    ~RawCapture() override { stop(); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void handle(int connection) override {
        std::string raw;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        while (head_end == std::string::npos || raw.size() < wanted) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, 2000) <= 0) break;
            const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            raw.append(buffer, static_cast<std::size_t>(got));
            if (head_end == std::string::npos) {
                head_end = raw.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                wanted = head_end + 4 + content_length(raw.substr(0, head_end));
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(raw);
        }
        send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                                 std::to_string(reply_body_.size()) +
                                 "\r\nConnection: close\r\n\r\n" + reply_body_);
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (const char c : head) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    }

    std::string reply_body_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A plain HTTP server that answers whatever it is sent with a 400 at once and hangs up: what a
// TLS client meets when it is pointed at plain HTTP, whichever HTTP library a test would
// otherwise have used (some say nothing to bytes they cannot read, and close only after a
// time-out of their own).
class PlainHttpRefuser final : public LoopbackServer {
public:
    PlainHttpRefuser() { start(); }
    ~PlainHttpRefuser() override { stop(); }
    std::string https_url() const { return "https" + base_url().substr(4); }

private:
    void handle(int connection) override {
        // The client's first bytes are read, so that the hang-up is an orderly close.
        char buffer[4096];
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) > 0) {
            [[maybe_unused]] auto got = ::recv(connection, buffer, sizeof(buffer), 0);
        }
        send_all(connection, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             "Connection: close\r\n\r\n");
    }
};

} // namespace test_support
