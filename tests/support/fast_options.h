#pragma once
// Client limits for tests: the same rules as the real ones, run in milliseconds.

#include "gemini/client.h"

namespace test_support {

inline gemini::ClientOptions fast_client_options(int max_attempts = 5) {
    using namespace std::chrono_literals;
    gemini::ClientOptions o;
    o.max_attempts = max_attempts;
    o.first_retry_delay = 1ms;
    o.max_retry_delay = 5ms;
    o.connect_timeout = 2000ms;
    o.request_timeout = 3000ms;
    o.generate_timeout = 3000ms;
    o.first_poll_interval = 1ms;
    o.max_poll_interval = 4ms;
    o.max_processing_wait = 3000ms;
    o.max_retry_jitter = 1ms;
    o.stall_time = std::chrono::seconds(2);
    o.quota_window = 61ms; // a test of the quota's pace on the fake clock sets the real one
    return o;
}

} // namespace test_support
