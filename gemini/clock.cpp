#include "gemini/clock.h"

#include <random>
#include <thread>

namespace gemini {

std::chrono::steady_clock::time_point SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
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
