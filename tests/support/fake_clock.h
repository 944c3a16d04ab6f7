#pragma once
// A clock for tests of the client's waits: they return at once and are recorded.

#include "gemini/clock.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace test_support {

// Each sleep is handed to on_sleep (and, once, to its slice hook) and moves the clock's time on
// by its length, so that what the client schedules by the clock runs as if the time had passed. The
// jitter comes from jitter_source when it is set, from the real clock's random source otherwise.
class FakeClock final : public gemini::Clock {
public:
    // May be read from another thread (a fake service that counts by this clock).
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now() +
               std::chrono::steady_clock::duration(ahead_.load());
    }
    void sleep(std::chrono::milliseconds duration, const TimeLeftHook& each_slice) override {
        if (on_sleep) on_sleep(duration);
        if (each_slice) each_slice(duration);
        ahead_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration).count();
    }
    std::chrono::milliseconds jitter(std::chrono::milliseconds at_most) override {
        return jitter_source ? jitter_source(at_most) : gemini::system_clock().jitter(at_most);
    }

    std::function<void(std::chrono::milliseconds)> on_sleep;
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> jitter_source;

private:
    std::atomic<std::chrono::steady_clock::rep> ahead_{0};
};

} // namespace test_support
