#pragma once
// The scheduler of an embedding set-up's batches.

#include "gemini/client_options.h"
#include "gemini/clock.h"
#include "net/http.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace gemini {

// Which batch goes next, and when: the batches not yet sent in their order, each failed batch
// back at the end once its retry is due, nothing sent while a quota holds every batch back. It
// knows nothing of requests; time is what the caller says it is.
class BatchQueue {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    BatchQueue(std::size_t batches, TimePoint now);

    // Puts the retries due at `now` at the end of the ready batches, in the order they failed.
    void release_due(TimePoint now);
    // The next ready batch to send at `now`, if there is one and no hold lasts; it leaves the
    // queue.
    std::optional<std::size_t> take(TimePoint now);
    // Batch `batch` is to be sent again once `due` has come.
    void retry_at(std::size_t batch, TimePoint due);
    // No batch is sent before `until` (a per-minute quota); a shorter hold changes nothing.
    void hold_until(TimePoint until);
    // The next moment something becomes due: a retry not yet released, or, where a batch is
    // ready and `can_send`, the end of the hold (`now` when no hold lasts). Nothing: no batch
    // waits to be sent.
    std::optional<TimePoint> next_due(TimePoint now, bool can_send) const;

private:
    std::deque<std::size_t> ready_;                          // to send, in order
    std::vector<std::pair<std::size_t, TimePoint>> waiting_; // retries and when they are due
    TimePoint held_until_;
};

// Runs `batches` requests to their end on the calling thread: up to embed_batches_in_flight at
// once over one session (connections kept alive between them), each batch retried on its own
// schedule by the client's retry rule while the others go on, and a per-minute quota reply
// holding back every new batch for its retryDelay. `request_of` makes batch i's request (again
// for each attempt); `take_reply` gets each successful reply, once per batch, and may throw.
// Any failure that is not retried cancels what is in flight and is thrown as ServiceError.
// `on_wait` is called at least every common::k_wait_slice while the batches wait, with how much
// longer nothing can be sent (a retry's back-off, a quota's hold; zero while replies are awaited);
// a throw from it cancels what is in flight and propagates.
// The requests go over `session`, whose connections stay open for whatever comes next.
using ServiceWaitHook = std::function<void(std::chrono::milliseconds service_wait)>;
void run_batches(net::Session& session, std::size_t batches, const ClientOptions& options,
                 Clock& clock, const std::function<net::Request(std::size_t batch)>& request_of,
                 const std::function<void(std::size_t batch, net::Response& reply)>& take_reply,
                 const ServiceWaitHook& on_wait);

} // namespace gemini
