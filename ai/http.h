#pragma once
// One HTTP exchange over libcurl: TLS verified, no redirects followed, every wait bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai::http {

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;                 // sent with POST unless upload_path is set
    std::string upload_path;          // POST body streamed from this file
    std::uint64_t upload_size = 0;
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{0}; // 0: no total limit
    long low_speed_bytes = 0;                   // abort below this many bytes a second ...
    std::chrono::seconds low_speed_time{0};     // ... kept up for this long (0: never)
};

struct Response {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};

// The exchange did not complete: no connection, a broken or stalled transfer, a time-out.
class TransportError : public std::runtime_error {
public:
    TransportError(const std::string& what, bool timed_out)
        : std::runtime_error(what), timed_out_(timed_out) {}
    bool timed_out() const { return timed_out_; }

private:
    bool timed_out_;
};

Response perform(const Request& request);

} // namespace ai::http
