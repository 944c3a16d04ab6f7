#pragma once
// The scheduler of an embedding set-up's batches.

#include "gemini/client_options.h"
#include "gemini/clock.h"
#include "net/http.h"

#include <cstddef>
#include <functional>

namespace gemini {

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
