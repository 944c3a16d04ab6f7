#pragma once
// What a Gemini client is made from: its limits, and where the service is.

#include "common/waiting.h"
#include "net/http.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace gemini {

class Clock;

// Limits of the client. Tests shrink them to milliseconds.
struct ClientOptions {
    int max_attempts = 5;
    std::chrono::milliseconds first_retry_delay{1000}; // doubled after each failed attempt
    std::chrono::milliseconds max_retry_delay{60000};  // also caps the server's retryDelay
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds request_timeout{120000};  // embed, chat and the small requests
    std::chrono::milliseconds generate_timeout{600000}; // the reply comes only when all is written
    // A transfer that moves less than a byte a second for this long has stalled (a connection
    // the server left open without sending): it ends as timed out, and is retried as one.
    std::chrono::seconds stall_time{30};
    long upload_low_speed_bytes = 1024;             // an upload slower than this per second ...
    std::chrono::seconds upload_low_speed_time{60}; // ... for this long is given up
    std::chrono::milliseconds first_poll_interval{1000}; // waiting for an upload to be ACTIVE
    std::chrono::milliseconds max_poll_interval{5000};
    std::chrono::milliseconds max_processing_wait{600000};
    std::chrono::milliseconds max_retry_jitter{1000};     // a random part added to every back-off
    std::size_t max_reply_bytes = net::k_max_reply_bytes; // a longer reply is a failure
    std::size_t embed_batches_in_flight = 4; // embedding requests at once; 1: one after another
    // A per-minute quota's minute, and a second for the time a request takes to arrive: the texts
    // that went through in this long are what the quota allows, and no hold that a quota reply
    // asks for is longer.
    std::chrono::milliseconds quota_window{61000};
    // Tests only: the one certificate file trusted for TLS instead of the system's store.
    std::string ca_file;
};

// Where and how the program's clients talk to the service, read once at start-up.
struct ServiceConfig {
    // GOOGLE_GEMINI_BASE_URL as it was set; empty: the service's own address. Checked when a
    // client is made, so that a refused address fails the press that needs it.
    std::string base_url;
    ClientOptions options{};
    Clock* clock = nullptr; // nullptr: the system clock
    // Called by every wait of the client's requests (common/waiting.h); empty: none.
    common::WaitHook on_wait{};
};

} // namespace gemini
