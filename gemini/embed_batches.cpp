/*
 * Drives the embedding batches on one thread: BatchQueue decides which batch may go and when, and
 * run_batches starts requests, waits on the session and sorts out what ended. A batch moves from
 * ready to in flight, and then either counts as done or returns through the waiting list. The
 * caller passes the time in, so one pass of the loop releases, takes and plans with the same
 * moment.
 */
#include "gemini/embed_batches.h"

#include "common/waiting.h"
#include "gemini/retry.h"
#include "gemini/service_error.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace gemini {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// What a batch's exchange that did not succeed ended with: its reply, or the transport's failure.
Failure failure_of_exchange(const net::Session::Finished& finished) {
    if (finished.response) return failure_of(*finished.response);
    if (finished.failure) return failure_of(*finished.failure, TimeOuts::retried);
    throw ServiceError("an exchange ended with neither a reply nor a failure");
}

} // namespace

BatchQueue::BatchQueue(std::size_t batches, TimePoint now) : held_until_(now) {
    for (std::size_t i = 0; i < batches; ++i) ready_.push_back(i);
}

// Due retries must be released before take, which looks only at the ready batches.
void BatchQueue::release_due(TimePoint now) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second <= now) {
            ready_.push_back(it->first);
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<std::size_t> BatchQueue::take(TimePoint now) {
    if (ready_.empty() || now < held_until_) return std::nullopt;
    const std::size_t batch = ready_.front();
    ready_.pop_front();
    return batch;
}

void BatchQueue::retry_at(std::size_t batch, TimePoint due) { waiting_.emplace_back(batch, due); }

void BatchQueue::hold_until(TimePoint until) { held_until_ = std::max(held_until_, until); }

// A ready batch counts only when a slot is free. Otherwise, with four of four in flight and a
// fifth ready, the answer would be `now` and the caller would loop without waiting.
std::optional<BatchQueue::TimePoint> BatchQueue::next_due(TimePoint now, bool can_send) const {
    std::optional<TimePoint> next;
    for (const auto& [batch, due] : waiting_) next = std::min(next.value_or(due), due);
    if (!ready_.empty() && can_send) {
        const TimePoint end_of_hold = std::max(held_until_, now);
        next = std::min(next.value_or(end_of_hold), end_of_hold);
    }
    return next;
}

void run_batches(net::Session& session, std::size_t batches, const ClientOptions& options,
                 Clock& clock, const std::function<net::Request(std::size_t batch)>& request_of,
                 const std::function<void(std::size_t batch, net::Response& reply)>& take_reply,
                 const ServiceWaitHook& on_wait) {
    std::vector<RetrySchedule> schedules(batches, RetrySchedule(options, clock));
    BatchQueue queue(batches, clock.now());
    // At least one slot, since with zero nothing would ever be sent.
    const std::size_t in_flight_at_most = std::max<std::size_t>(1, options.embed_batches_in_flight);

    const net::Session::CancelOnExit cancel(session); // a failure ends what is in flight
    std::size_t done = 0;
    while (done < batches) {
        const TimePoint time = clock.now();
        queue.release_due(time);
        while (session.in_flight() < in_flight_at_most) {
            const std::optional<std::size_t> index = queue.take(time);
            if (!index) break;
            schedules[*index].attempting();
            session.start(*index, request_of(*index));
        }
        const std::optional<TimePoint> next =
            queue.next_due(time, session.in_flight() < in_flight_at_most);
        // With nothing in flight there is no reply to wait for, so the clock sleeps until the next
        // retry or the end of the hold. No such moment while batches are still missing means that
        // one was lost.
        if (session.in_flight() == 0) {
            if (!next) throw ServiceError("the embedding requests lost track of a batch");
            clock.sleep(std::chrono::ceil<milliseconds>(*next - time), on_wait);
            continue;
        }
        // Wakes for the next due batch, but after one slice at the latest, so on_wait is still
        // called while replies are slow.
        const milliseconds wait_for =
            next ? std::clamp(std::chrono::ceil<milliseconds>(*next - time), milliseconds(0),
                              common::k_wait_slice)
                 : common::k_wait_slice;
        std::vector<net::Session::Finished> ended = session.wait(wait_for);
        if (ended.empty() && on_wait) on_wait(milliseconds(0));
        for (net::Session::Finished& finished : ended) {
            RetrySchedule& schedule = schedules[finished.tag];
            if (finished.response && finished.response->status >= 200 &&
                finished.response->status < 300) {
                take_reply(finished.tag, *finished.response);
                // Only successes count, so the loop ends once every batch has delivered its reply.
                ++done;
                // Replies that end together are read one after another: tell between them.
                if (on_wait) on_wait(milliseconds(0));
                continue;
            }
            const Failure failure = failure_of_exchange(finished);
            const auto wait = schedule.next_wait(failure);
            if (!wait) throw ServiceError(schedule.give_up(failure));
            // The hold stops new sends of every batch, while requests in flight go on. It is
            // capped: a server delay of 90 s with the default maximum holds for 60 s.
            if (failure.holds_back_all && failure.server_delay) {
                queue.hold_until(clock.now() +
                                 std::min(*failure.server_delay, options.max_retry_delay));
            }
            // This batch waits for its own back-off and also for any hold, as take checks both.
            queue.retry_at(finished.tag, clock.now() + *wait);
        }
    }
}

} // namespace gemini
