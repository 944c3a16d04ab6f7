#pragma once
// The time of the client's waits: what time it is, how to wait, and the random part of a
// back-off. Every wait of the client between attempts and polls goes through one Clock, so that
// tests can run the waits without waiting.

#include <chrono>

namespace gemini {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // A random duration from 0 to `at_most`, both included.
    virtual std::chrono::milliseconds jitter(std::chrono::milliseconds at_most) = 0;
};

// The real clock: steady time, a real sleep, a uniform random jitter.
class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    void sleep(std::chrono::milliseconds duration) override;
    std::chrono::milliseconds jitter(std::chrono::milliseconds at_most) override;
};

// The one real clock of the program.
Clock& system_clock();

} // namespace gemini
