/*
 * Drives a set of embedding batches to completion over one HTTP session, several at once on the
 * calling thread. run_batches takes ready batches from a BatchQueue, asks a QuotaPacer when each
 * may go, starts them, and hands successful replies on as they end, in whatever order that is. A
 * batch that fails goes back to the queue with a due time: its own RetrySchedule sets that time
 * for a passing failure, while after a per-minute refusal the pacer alone decides when it leaves.
 * The queue and pacer hold no clock, so the caller passes them the time, which must not run
 * backwards.
 */
#include "gemini/embed_batches.h"

#include "common/waiting.h"
#include "gemini/service_error.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace gemini {
namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// What a batch's exchange that did not succeed ended with: its reply, or the transport's failure.
Failure failure_of_exchange(const net::Session::Finished& finished, const QuotaScope& scope) {
    if (finished.response) return failure_of(*finished.response, scope);
    if (finished.failure) return failure_of(*finished.failure, TimeOuts::retried);
    throw ServiceError("an exchange ended with neither a reply nor a failure");
}

// Rounds up, so 250 texts at 100 per window need 3 windows; per_window must not be zero.
std::size_t windows_for(std::size_t texts, std::size_t per_window) {
    return (texts + per_window - 1) / per_window;
}

} // namespace

BatchQueue::BatchQueue(std::size_t batches) {
    for (std::size_t i = 0; i < batches; ++i) ready_.push_back(i);
}

// Released batches join the back of the ready line, behind those that have not been tried yet. A
// batch due exactly now is released, because the loop sleeps just until the due time.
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

// Only looks at the front: a batch the quota holds back keeps its place until pop is called, which
// needs a non-empty queue.
std::optional<std::size_t> BatchQueue::next() const {
    if (ready_.empty()) return std::nullopt;
    return ready_.front();
}

void BatchQueue::pop() { ready_.pop_front(); }

void BatchQueue::retry_at(std::size_t batch, TimePoint due) { waiting_.emplace_back(batch, due); }

std::optional<BatchQueue::TimePoint> BatchQueue::next_release() const {
    std::optional<TimePoint> next;
    for (const auto& [batch, due] : waiting_) next = std::min(next.value_or(due), due);
    return next;
}

// The window is at least 1 ms so that the shortest hold in refused never exceeds it, as std::clamp
// requires.
QuotaPacer::QuotaPacer(milliseconds window) : window_(std::max(window, milliseconds(1))) {}

// Sends are appended in time order, so the expired ones are all at the front. The order number
// tells apart sends made at the same instant.
void QuotaPacer::sent(std::size_t batch, std::size_t texts, TimePoint now) {
    while (!sends_.empty() && sends_.front().at + window_ <= now) sends_.pop_front();
    sends_.push_back({sends_made_++, batch, now, texts, false});
}

// Searches from the newest send, since an earlier try that failed for another reason may still be
// recorded for the same batch. Nothing happens if the send has already been dropped.
void QuotaPacer::accepted(std::size_t batch) {
    const auto last = std::find_if(sends_.rbegin(), sends_.rend(),
                                   [&](const Send& send) { return send.batch == batch; });
    if (last != sends_.rend()) last->accepted = true;
}

// Learns the allowance from a refusal, sets the hold and returns false once refusals have gone on
// longer than the bound.
bool QuotaPacer::refused(std::size_t batch, TimePoint now, std::optional<milliseconds> delay,
                         std::size_t texts_left) {
    // The refused send: the batch's last one, unless it already left the window.
    auto refused_send = sends_.end();
    for (auto it = sends_.begin(); it != sends_.end(); ++it) {
        if (it->batch == batch) refused_send = it;
    }
    const bool known = refused_send != sends_.end();
    // With no record of the send, every recorded one counts as earlier, and a size of 1 keeps the
    // allowance above zero for the division in windows_for.
    const std::uint64_t order = known ? refused_send->order : sends_made_;
    const TimePoint sent_at = known ? refused_send->at : now;
    const std::size_t texts = known ? refused_send->texts : 1;
    if (known) sends_.erase(refused_send);

    // What went through in the window: the texts accepted, and those sent before the refused
    // one that are still awaited (the service counted them first).
    std::size_t through = 0;
    std::optional<TimePoint> oldest;
    for (const Send& send : sends_) {
        if (send.at + window_ <= now || (!send.accepted && send.order > order)) continue;
        through += send.texts;
        oldest = std::min(oldest.value_or(send.at), send.at);
    }
    // Never below the refused batch's own size, so that this batch can still fit into an empty
    // window.
    allowance_ = std::max(through, texts);

    // Batches already in flight when a hold was set may be refused too; those refusals don't
    // lengthen it. Only a send made at or after that moment shows that the hold was too short.
    if (!held_until_ || sent_at >= hold_set_at_) {
        const milliseconds shortest = std::max(window_ / 60, milliseconds(1));
        milliseconds hold = window_;
        if (delay && delay->count() > 0) {
            hold = *delay;
        } else if (oldest) {
            // Wait until the oldest counted send leaves the window: sent at 10 s, with a window of
            // 61 s and now at 30 s, that is 41 s.
            hold = std::chrono::ceil<milliseconds>(*oldest + window_ - now);
        }
        hold = std::clamp(hold, shortest, window_);
        held_until_ = std::max(held_until_.value_or(now), now + hold);
        hold_set_at_ = now;
    }

    if (!pacing_began_) {
        pacing_began_ = now;
        texts_left_then_ = texts_left;
        lowest_allowance_ = *allowance_;
    }
    // The bound uses the lowest allowance seen and the texts left at the first refusal, so it can
    // grow but never shrink. With 950 texts left and an allowance of 100, it is 10 + 3 windows, or
    // 793 s at 61 s each.
    lowest_allowance_ = std::min(lowest_allowance_, *allowance_);
    const auto windows =
        static_cast<milliseconds::rep>(windows_for(texts_left_then_, lowest_allowance_) + 3);
    bound_ = window_ * windows;
    return now - *pacing_began_ <= bound_;
}

// Until a first refusal there is no allowance and nothing is delayed. Afterwards, with an
// allowance of 200, a window of 61 s and 100 texts sent at 0 s and 100 more at 5 s, another 100
// asked for at 20 s may go at 61 s, if no hold lasts longer.
TimePoint QuotaPacer::free_at(std::size_t texts, TimePoint now) const {
    if (!allowance_) return now;
    TimePoint at = std::max(now, held_until_.value_or(now));
    std::size_t in_window = 0;
    for (const Send& send : sends_) {
        if (send.at + window_ > at) in_window += send.texts;
    }
    // The oldest texts leave the window first, until the batch fits (or the window is empty).
    for (const Send& send : sends_) {
        if (in_window == 0 || in_window + texts <= *allowance_) break;
        if (send.at + window_ <= at) continue;
        at = send.at + window_;
        in_window -= send.texts;
    }
    return at;
}

void run_batches(net::Session& session, const ClientOptions& options, Clock& clock,
                 const BatchRun& run) {
    const std::size_t batches = run.texts.size();
    std::vector<RetrySchedule> schedules(batches, RetrySchedule(options, clock));
    BatchQueue queue(batches);
    QuotaPacer pacer(options.quota_window);
    // At least one, or no batch would ever be started.
    const std::size_t in_flight_at_most = std::max<std::size_t>(1, options.embed_batches_in_flight);
    std::size_t texts_left = std::accumulate(run.texts.begin(), run.texts.end(), std::size_t{0});
    // The attempt that each batch's retry will be (0: none waits for one).
    std::vector<int> retry_attempt(batches, 0);
    // A wait for the quota is reported as attempt 0, as is a wait of zero; otherwise the highest
    // attempt number among the batches waiting for a retry is given.
    const auto tell = [&](milliseconds wait, bool for_quota) {
        if (!run.on_wait) return;
        const int attempt = wait.count() > 0 && !for_quota
                                ? *std::max_element(retry_attempt.begin(), retry_attempt.end())
                                : 0;
        run.on_wait(wait, for_quota, attempt);
    };

    const net::Session::CancelOnExit cancel(session); // a failure ends what is in flight
    std::size_t done = 0;
    while (done < batches) {
        const TimePoint time = clock.now();
        queue.release_due(time);
        std::optional<TimePoint> quota_free; // when the quota lets the next ready batch go
        while (session.in_flight() < in_flight_at_most) {
            const std::optional<std::size_t> batch = queue.next();
            if (!batch) break;
            const TimePoint free = pacer.free_at(run.texts[*batch], time);
            // The batch stays at the front and the ones behind it wait as well, so a smaller batch
            // does not overtake it.
            if (free > time) {
                quota_free = free;
                break;
            }
            queue.pop();
            retry_attempt[*batch] = 0;
            schedules[*batch].attempting();
            pacer.sent(*batch, run.texts[*batch], time);
            session.start(*batch, run.request_of(*batch));
        }
        std::optional<TimePoint> next = queue.next_release();
        if (quota_free) next = std::min(next.value_or(*quota_free), *quota_free);
        const bool quota_next = quota_free && next == quota_free;
        // With nothing in flight there is no reply to wait for, so the thread sleeps until the
        // next retry or quota release. If neither is pending while batches remain, the loop could
        // never finish, hence the throw.
        if (session.in_flight() == 0) {
            if (!next) throw ServiceError("the embedding requests lost track of a batch");
            clock.sleep(std::chrono::ceil<milliseconds>(*next - time),
                        [&](milliseconds left) { tell(left, quota_next); });
            continue;
        }
        const milliseconds until_next =
            next ? std::max(std::chrono::ceil<milliseconds>(*next - time), milliseconds(0))
                 : milliseconds(0);
        // Waits one slice at most, so that on_wait is still called regularly during a long
        // exchange, and less if a batch becomes free sooner.
        std::vector<net::Session::Finished> ended =
            session.wait(next ? std::min(until_next, common::k_wait_slice) : common::k_wait_slice);
        // The replies are awaited; the quota's wait, if it holds a batch back, is still told.
        if (ended.empty()) tell(quota_next ? until_next : milliseconds(0), quota_next);
        for (net::Session::Finished& finished : ended) {
            RetrySchedule& schedule = schedules[finished.tag];
            if (finished.response && finished.response->status >= 200 &&
                finished.response->status < 300) {
                // The reply is taken before the batch counts as done; if take_reply throws, the
                // cancel guard ends the other requests.
                run.take_reply(finished.tag, *finished.response);
                pacer.accepted(finished.tag);
                texts_left -= run.texts[finished.tag];
                ++done;
                // Replies that end together are read one after another: tell between them.
                tell(milliseconds(0), false);
                continue;
            }
            const Failure failure = failure_of_exchange(finished, run.quota);
            // Read afresh, because the wait and the handling of earlier replies took time since
            // the pass began.
            const TimePoint now = clock.now();
            if (failure.per_minute_quota) {
                schedule.not_an_attempt();
                if (!pacer.refused(finished.tag, now, failure.server_delay, texts_left)) {
                    throw ServiceError(
                        failure.description +
                        " (the per-minute quota still refused requests after " +
                        std::to_string(
                            std::chrono::ceil<std::chrono::seconds>(pacer.bound()).count()) +
                        " s of waiting at the pace it allowed)");
                }
                // Due at once, as the pacer's hold does the delaying; retry_attempt stays 0, so
                // this wait is not told as a retry.
                queue.retry_at(finished.tag, now);
                continue;
            }
            // No wait means that the schedule allows no further try, and the whole run ends with
            // this batch's failure.
            const auto wait = schedule.next_wait(failure);
            if (!wait) throw ServiceError(schedule.give_up(failure));
            retry_attempt[finished.tag] = schedule.attempts() + 1;
            queue.retry_at(finished.tag, now + *wait);
        }
    }
}

} // namespace gemini
