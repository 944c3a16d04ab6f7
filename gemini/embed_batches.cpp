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

// Where one batch stands.
struct Batch {
    RetrySchedule schedule;
    TimePoint due{}; // of its next attempt
};

// What a batch's exchange that did not succeed ended with: its reply, or the transport's failure.
Failure failure_of_exchange(const net::Session::Finished& finished) {
    if (finished.response) return failure_of(*finished.response);
    if (finished.failure) return failure_of(*finished.failure, TimeOuts::retried);
    throw ServiceError("an exchange ended with neither a reply nor a failure");
}

} // namespace

void run_batches(net::Session& session, std::size_t batches, const ClientOptions& options,
                 Clock& clock, const std::function<net::Request(std::size_t batch)>& request_of,
                 const std::function<void(std::size_t batch, net::Response& reply)>& take_reply,
                 const ServiceWaitHook& on_wait) {
    std::vector<Batch> state;
    state.reserve(batches);
    for (std::size_t i = 0; i < batches; ++i) state.push_back({RetrySchedule(options, clock), {}});
    std::deque<std::size_t> ready; // batches to send, in order
    for (std::size_t i = 0; i < batches; ++i) ready.push_back(i);
    std::vector<std::size_t> waiting;   // batches waiting for their retry
    TimePoint held_until = clock.now(); // a per-minute quota holds back new batches until then
    const std::size_t in_flight_at_most = std::max<std::size_t>(1, options.embed_batches_in_flight);

    const net::Session::CancelOnExit cancel(session); // a failure ends what is in flight
    std::size_t done = 0;
    while (done < batches) {
        const TimePoint time = clock.now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (state[*it].due <= time) {
                ready.push_back(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        while (session.in_flight() < in_flight_at_most && !ready.empty() && time >= held_until) {
            const std::size_t index = ready.front();
            ready.pop_front();
            state[index].schedule.attempting();
            session.start(index, request_of(index));
        }
        // The next moment something is due: a retry, or the end of a hold.
        TimePoint next = TimePoint::max();
        for (const std::size_t index : waiting) next = std::min(next, state[index].due);
        if (!ready.empty() && session.in_flight() < in_flight_at_most) {
            next = std::min(next, std::max(held_until, time));
        }
        if (session.in_flight() == 0) {
            if (next == TimePoint::max()) {
                throw ServiceError("the embedding requests lost track of a batch");
            }
            clock.sleep(std::chrono::ceil<milliseconds>(next - time), on_wait);
            continue;
        }
        const milliseconds wait_for = next == TimePoint::max()
                                          ? common::k_wait_slice
                                          : std::clamp(std::chrono::ceil<milliseconds>(next - time),
                                                       milliseconds(0), common::k_wait_slice);
        std::vector<net::Session::Finished> ended = session.wait(wait_for);
        if (ended.empty() && on_wait) on_wait(milliseconds(0));
        for (net::Session::Finished& finished : ended) {
            Batch& batch = state[finished.tag];
            if (finished.response && finished.response->status >= 200 &&
                finished.response->status < 300) {
                take_reply(finished.tag, *finished.response);
                ++done;
                // Replies that end together are read one after another: tell between them.
                if (on_wait) on_wait(milliseconds(0));
                continue;
            }
            const Failure failure = failure_of_exchange(finished);
            const auto wait = batch.schedule.next_wait(failure);
            if (!wait) throw ServiceError(batch.schedule.give_up(failure));
            if (failure.holds_back_all && failure.server_delay) {
                held_until = std::max(held_until, clock.now() + std::min(*failure.server_delay,
                                                                         options.max_retry_delay));
            }
            batch.due = clock.now() + *wait;
            waiting.push_back(finished.tag);
        }
    }
}

} // namespace gemini
