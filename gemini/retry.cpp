/*
 * Decides what follows a failed request: whether sending it again can help, and after how long.
 * The two forms of failure_of reduce an HTTP error reply or a transport error to a Failure, and
 * for a 429 they settle whether a quota within the request's own scope was met. A RetrySchedule
 * takes that Failure: next_wait gives the wait or nothing, and give_up words the final error. The
 * schedule's back-off grows with each wait it grants, so its state belongs to one run of attempts.
 */
#include "gemini/retry.h"

#include "common/utf8.h"
#include "gemini/replies.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace gemini {
namespace {

// Timeouts, rate limits and passing server faults. Any other status, such as 400 or 501, is taken
// to come back the same however often it is sent.
bool is_transient_status(long status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

// The kinds of request that the service's quota names tell apart.
constexpr std::string_view k_quota_kinds[] = {"embed", "generate"};

// A plain substring search, so both arguments must already be in lower case.
bool names_kind(const std::string& lower, std::string_view kind) {
    return lower.find(kind) != std::string::npos;
}

// Whether a violation is of the quota that `scope` counts against: of its kind where it names
// a kind, and of its model where it names a model. A model of the same kind under another name
// is taken for the request's own, as the service may name a model by another of its names.
bool in_scope(const QuotaViolation& violation, const QuotaScope& scope) {
    // Both names are searched as one text, so the kind may stand in either. With the kind
    // "generate", a quota id "EmbedContentRequestsPerMinute..." names "embed" but not "generate"
    // and is out of scope; an id that names neither kind goes on to the model check.
    const std::string names = common::ascii_lower(violation.quota_id + " " + violation.metric);
    const std::string kind = common::ascii_lower(scope.kind);
    if (!kind.empty()) {
        const bool some_kind =
            std::any_of(std::begin(k_quota_kinds), std::end(k_quota_kinds),
                        [&](std::string_view k) { return names_kind(names, k); });
        if (some_kind && !names_kind(names, kind)) return false;
    }
    const auto bare = [](std::string_view model) {
        return model.starts_with("models/") ? model.substr(7) : model;
    };
    if (scope.model.empty() || violation.model.empty()) return true;
    if (bare(violation.model) == bare(scope.model)) return true;
    // For the kind "embed", a violation for "gemini-embedding-001" counts even when the request
    // used another name.
    return !kind.empty() && names_kind(common::ascii_lower(violation.model), kind);
}

} // namespace

Failure failure_of(const net::Response& response, const QuotaScope& scope) {
    const ErrorReply error = parse_error_reply(response.status, response.body);
    Failure failure;
    failure.description = error.description;
    const auto ours = [&](const QuotaViolation& v) { return in_scope(v, scope); };
    const auto ours_per_day = [&](const QuotaViolation& v) {
        return is_per_day(v.quota_id) && in_scope(v, scope);
    };
    // Only a daily quota in the request's own scope rules out a retry; one spent by another model
    // or kind does not.
    const bool per_day = std::any_of(error.quotas.begin(), error.quotas.end(), ours_per_day);
    failure.transient = is_transient_status(response.status) && !per_day;
    failure.server_delay = error.retry_delay;
    if (response.status == 429 && failure.transient) {
        // Without violations, a delay in the reply is the sign of a per-minute quota; a 429 with
        // neither is an ordinary transient failure. With violations, one in scope is enough, and a
        // daily one in scope has already been excluded by `transient`.
        failure.per_minute_quota =
            error.quotas.empty() ? error.retry_delay.has_value()
                                 : std::any_of(error.quotas.begin(), error.quotas.end(), ours);
    }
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
        // A request that timed out may have been carried out, so the caller chooses whether to
        // send it again.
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

// Reads the number of attempts but does not raise it; at max_attempts it gives nothing, as it does
// for a lasting failure.
std::optional<std::chrono::milliseconds> RetrySchedule::next_wait(const Failure& failure) {
    if (!failure.transient || attempts_ >= options_.max_attempts) return std::nullopt;
    std::chrono::milliseconds wait = std::min(backoff_, options_.max_retry_delay);
    if (failure.server_delay) {
        // The service's delay can lengthen the back-off but not shorten it, and is capped too.
        // With a back-off of 2 s and a cap of 30 s, a request for 26 s gives 26 s and one for 90 s
        // gives 30 s.
        wait = std::max(wait, std::min(*failure.server_delay, options_.max_retry_delay));
    }
    if (options_.max_retry_jitter.count() > 0) {
        // Added after the cap, so a wait can exceed max_retry_delay by up to max_retry_jitter.
        wait += std::clamp(clock_.jitter(options_.max_retry_jitter), std::chrono::milliseconds(0),
                           options_.max_retry_jitter);
    }
    // Doubled after use, so the first wait starts from first_retry_delay itself: 1 s, 2 s, 4 s.
    backoff_ *= 2;
    return wait;
}

std::string RetrySchedule::give_up(const Failure& failure) const {
    // A lasting failure was not given up for lack of attempts, so their number is left out.
    if (!failure.transient) return failure.description;
    return failure.description + " (gave up after " + std::to_string(attempts_) + " attempts)";
}

} // namespace gemini
