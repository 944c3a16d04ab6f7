#pragma once
// The time of the client's waits: what time it is, how to wait, and the random part of a
// back-off. Every wait of the client between attempts and polls goes through one Clock, so that
// tests can run the waits without waiting.

#include <chrono>
#include <functional>

namespace gemini {

class Clock {
public:
    // Told how much of a sleep is left, at its start and then at least every k_wait_slice.
    using TimeLeftHook = std::function<void(std::chrono::milliseconds left)>;

    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Sleeps for `duration`; `each_slice` (when set) may throw to end the sleep early.
    virtual void sleep(std::chrono::milliseconds duration, const TimeLeftHook& each_slice) = 0;
    // A random duration from 0 to `at_most`, both included.
    virtual std::chrono::milliseconds jitter(std::chrono::milliseconds at_most) = 0;
};

// The real clock: steady time, a real sleep in slices, a uniform random jitter.
class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    void sleep(std::chrono::milliseconds duration, const TimeLeftHook& each_slice) override;
    std::chrono::milliseconds jitter(std::chrono::milliseconds at_most) override;
};

// The one real clock of the program.
Clock& system_clock();

} // namespace gemini
