#pragma once
// The scheduler of an embedding set-up's batches.

#include "gemini/client_options.h"
#include "gemini/clock.h"
#include "gemini/retry.h"
#include "net/http.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace gemini {

// Which batch goes next: the batches not yet sent in their order, each batch to be sent again
// back at the end once its time is due. It knows nothing of requests; time is what the caller
// says it is.
class BatchQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit BatchQueue(std::size_t batches);

    // Puts the batches due again at `now` at the end of the ready ones, in the order they came.
    void release_due(TimePoint now);
    // The next ready batch, if there is one; pop() takes it from the queue.
    std::optional<std::size_t> next() const;
    void pop();
    // Batch `batch` is to be sent again once `due` has come.
    void retry_at(std::size_t batch, TimePoint due);
    // When the next batch not yet released becomes due; nothing when none waits.
    std::optional<TimePoint> next_release() const;

private:
    std::deque<std::size_t> ready_;                          // to send, in order
    std::vector<std::pair<std::size_t, TimePoint>> waiting_; // batches and when they are due
};

// The pace of the requests under the service's per-minute quota. Until the service first
// refuses a request for that quota, every batch goes as soon as it is ready. From then on:
// - what the quota allows is learned from the replies: the texts that went through in the
//   window (ClientOptions::quota_window) before the refusal, and at least the refused batch;
// - no batch goes before the hold that the refusal asks for ends: its delay, from a sixtieth of
//   the window (one second) to the whole window; without a delay (or one of 0 s), until the
//   oldest text of the window leaves it, or the whole window when none is in it;
// - and no window ever holds more texts than the quota allows.
// A refusal of a batch sent before the last hold began only teaches the allowance: the hold was
// set already, so that a countdown that is shown only goes down. The pacing has a bound: from
// the first refusal, the time that the texts left then need at the lowest allowance learned,
// plus three windows.
class QuotaPacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit QuotaPacer(std::chrono::milliseconds window);

    // Batch `batch`, of `texts` texts, goes at `now`.
    void sent(std::size_t batch, std::size_t texts, TimePoint now);
    // Its reply came back with its embeddings.
    void accepted(std::size_t batch);
    // Its reply was a refusal of the per-minute quota, asking for `delay`; `texts_left` texts
    // are not embedded yet. False: the pacing's bound has passed.
    bool refused(std::size_t batch, TimePoint now, std::optional<std::chrono::milliseconds> delay,
                 std::size_t texts_left);
    // The earliest moment, `now` at the soonest, when a batch of `texts` texts may go.
    TimePoint free_at(std::size_t texts, TimePoint now) const;

    // What the quota was last learned to allow in a window; nothing before the first refusal.
    std::optional<std::size_t> allowance() const { return allowance_; }
    // How long the pacing may last in all (from its first refusal); zero before it.
    std::chrono::milliseconds bound() const { return bound_; }

private:
    struct Send {
        std::uint64_t order; // the sends in the order they were made
        std::size_t batch;
        TimePoint at;
        std::size_t texts;
        bool accepted;
    };

    std::chrono::milliseconds window_;
    std::deque<Send> sends_; // those of the last window (older ones are dropped), in order
    std::uint64_t sends_made_ = 0;
    std::optional<std::size_t> allowance_;
    std::optional<TimePoint> held_until_;
    TimePoint hold_set_at_{};
    std::optional<TimePoint> pacing_began_;
    std::size_t texts_left_then_ = 0;
    std::size_t lowest_allowance_ = 0;
    std::chrono::milliseconds bound_{0};
};

// Called at least every common::k_wait_slice while the batches wait, with how much longer
// nothing can be sent (a retry's back-off, the quota's hold or pace; zero while replies are
// awaited), whether it is the quota that holds them back, and, for a retry's back-off, the
// attempt that the batch let go next will make (0 otherwise).
using ServiceWaitHook =
    std::function<void(std::chrono::milliseconds service_wait, bool for_quota, int attempt)>;

// What run_batches runs.
struct BatchRun {
    std::vector<std::size_t> texts; // how many texts each batch holds
    QuotaScope quota;               // the quota the requests count against
    // Makes batch i's request (again for each attempt).
    std::function<net::Request(std::size_t batch)> request_of;
    // Gets each successful reply, once per batch; may throw.
    std::function<void(std::size_t batch, net::Response& reply)> take_reply;
    // A throw from it cancels what is in flight and propagates.
    ServiceWaitHook on_wait;
};

// Runs the batches to their end on the calling thread: up to embed_batches_in_flight at once
// over `session` (connections kept alive between them and for whatever comes next), each batch
// retried on its own schedule by the client's retry rule while the others go on, and all of them
// paced by a QuotaPacer, whose refusals are not failed attempts. Any failure that is not retried,
// and the end of the pacing's bound, cancel what is in flight and are thrown as ServiceError.
void run_batches(net::Session& session, const ClientOptions& options, Clock& clock,
                 const BatchRun& run);

} // namespace gemini
