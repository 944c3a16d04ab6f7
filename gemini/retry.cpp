/*
 * Reduces a failed reply or transport error to a Failure and decides from it whether to try again
 * and after what wait. The caller counts each try with attempting(), asks next_wait() after a
 * failure, and takes the text from give_up() once that gives nothing.
 */
#include "gemini/retry.h"

#include "gemini/replies.h"

#include <algorithm>

namespace gemini {
namespace {

bool is_transient_status(long status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

} // namespace

Failure failure_of(const net::Response& response) {
    const ErrorReply error = parse_error_reply(response.status, response.body);
    Failure failure;
    failure.description = error.description;
    failure.transient = is_transient_status(response.status) && !error.per_day_quota;
    failure.server_delay = error.retry_delay;
    failure.holds_back_all = response.status == 429 && failure.transient && error.retry_delay;
    return failure;
}

Failure failure_of(const net::TransportError& error, TimeOuts timeouts) {
    Failure failure;
    failure.description = error.what();
    switch (error.kind()) {
    case net::TransportError::Kind::may_pass:
        failure.transient = true;
        break;
    case net::TransportError::Kind::timed_out:
        failure.transient = timeouts == TimeOuts::retried;
        break;
    case net::TransportError::Kind::lasting:
        failure.transient = false;
        break;
    }
    return failure;
}

RetrySchedule::RetrySchedule(const ClientOptions& options, Clock& clock)
    : options_(options), clock_(clock), backoff_(options.first_retry_delay) {}

std::optional<std::chrono::milliseconds> RetrySchedule::next_wait(const Failure& failure) {
    // The attempt that just failed is already counted, so max_attempts of 3 allows two waits.
    if (!failure.transient || attempts_ >= options_.max_attempts) return std::nullopt;
    std::chrono::milliseconds wait = std::min(backoff_, options_.max_retry_delay);
    if (failure.server_delay) {
        // The server can lengthen the wait but not beyond the cap: backoff 1 s, retryDelay 10 s
        // and cap 8 s give 8 s.
        wait = std::max(wait, std::min(*failure.server_delay, options_.max_retry_delay));
    }
    if (options_.max_retry_jitter.count() > 0) {
        // Added after the cap, so the wait can exceed max_retry_delay by up to max_retry_jitter.
        wait += std::clamp(clock_.jitter(options_.max_retry_jitter), std::chrono::milliseconds(0),
                           options_.max_retry_jitter);
    }
    backoff_ *= 2;
    return wait;
}

std::string RetrySchedule::give_up(const Failure& failure) const {
    if (!failure.transient) return failure.description;
    return failure.description + " (gave up after " + std::to_string(attempts_) + " attempts)";
}

} // namespace gemini
