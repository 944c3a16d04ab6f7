#pragma once
// The one retry rule of the client, for single requests and embedding batches alike: which
// failures are worth another attempt, after how long, and when to give up.

#include "gemini/client_options.h"
#include "gemini/clock.h"
#include "net/http.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace gemini {

// What a failed attempt came to, as far as retrying goes.
struct Failure {
    std::string description;
    bool transient = false;                                // waiting may mend it
    std::optional<std::chrono::milliseconds> server_delay; // the service's retryDelay
    // A 429 of a per-minute quota that the request counts against: a wait the service asks for
    // (every request of the kind is held back, not only the one that met it), not a failed
    // attempt.
    bool per_minute_quota = false;
};

// The quota a request counts against: its kind as the service's quota names spell it ("embed",
// "generate") and its model ("gemini-embedding-001"). A 429 that names only quotas of another
// kind or model (a misrouted reply, a shared project's other work) is not taken for this one.
// Empty: every quota is.
struct QuotaScope {
    std::string kind;
    std::string model;
};

// Whether a request that timed out is sent again. A time-out is transient, but the request that
// asks for a transcript is billed for the work the service did before the reply was lost, so it
// is not repeated; every other request is.
enum class TimeOuts { retried, final };

// A reply that is not 2xx: 408, 429 (but for a per-day quota), 500, 502, 503 and 504 are transient.
// A 429 is a per-minute quota of `scope` when one of its QuotaFailure violations is of that kind
// and model and not per day, or when it names no quota at all but asks for a delay (RetryInfo,
// or the delay in its message).
Failure failure_of(const net::Response& response, const QuotaScope& scope = {});
// An exchange that did not complete: transient unless it lasts (unknown host, TLS, local
// failures); a time-out as `timeouts` says.
Failure failure_of(const net::TransportError& error, TimeOuts timeouts);

// The attempts of one request: at most max_attempts, waits doubling from first_retry_delay (or
// the server's retryDelay when longer), both capped at max_retry_delay, plus a random part so
// that clients that failed together do not come back together.
class RetrySchedule {
public:
    RetrySchedule(const ClientOptions& options, Clock& clock);

    // Counts an attempt that is about to be made.
    void attempting() { ++attempts_; }
    // The attempt just made met a per-minute quota: it is not counted.
    void not_an_attempt() { attempts_ = std::max(0, attempts_ - 1); }
    int attempts() const { return attempts_; }

    // After a failed attempt: the wait before the next one, or nothing when the failure lasts
    // or the attempts are used up; then give_up() is the description to fail with.
    std::optional<std::chrono::milliseconds> next_wait(const Failure& failure);
    std::string give_up(const Failure& failure) const;

private:
    const ClientOptions& options_;
    Clock& clock_;
    int attempts_ = 0;
    std::chrono::milliseconds backoff_;
};

} // namespace gemini
