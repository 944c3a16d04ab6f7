#pragma once
// This process's memory as Linux tells it, for the benchmarks that measure a peak.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace test_support {

// A figure of /proc/self/status in KiB: "VmHWM:" the peak since the last reset, "VmRSS:" now;
// 0 where the file does not give it.
inline std::uint64_t status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
    }
    return 0;
}

// Starts a new peak ("VmHWM:") from now.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

} // namespace test_support
