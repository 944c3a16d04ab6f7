/*
 * Implements the client's waits on steady time, cutting each sleep into slices so that a hook can
 * report the time left or throw to end it.
 */
#include "gemini/clock.h"

#include "common/waiting.h"

#include <algorithm>
#include <random>
#include <thread>

namespace gemini {

std::chrono::steady_clock::time_point SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep(std::chrono::milliseconds duration, const TimeLeftHook& each_slice) {
    const auto end = now() + duration;
    // The time left is measured against a fixed end, so slow hooks do not lengthen the sleep;
    // rounding up avoids waking a fraction early.
    for (auto left = duration; left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(end - now())) {
        if (each_slice) each_slice(left);
        std::this_thread::sleep_for(std::min(left, common::k_wait_slice));
    }
}

std::chrono::milliseconds SystemClock::jitter(std::chrono::milliseconds at_most) {
    if (at_most.count() <= 0) return std::chrono::milliseconds(0);
    static std::minstd_rand random(std::random_device{}());
    std::uniform_int_distribution<long long> spread(0, at_most.count());
    return std::chrono::milliseconds(spread(random));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

} // namespace gemini
