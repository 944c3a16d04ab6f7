// Upload of a 20 MB and a 200 MB file to the in-process fake service, which counts the bytes
// and throws them away: throughput, and how far the process's peak resident memory grows.
//
//   build/release/bench/upload_bench

#include "gemini/client.h"
#include "support/fake_gemini.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void BM_Upload(benchmark::State& state) {
    const std::size_t megabytes = static_cast<std::size_t>(state.range(0));
    test_support::FakeGemini fake;
    // The process id in the name keeps two runs at the same time from writing to each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("brackenfold-upload-" + std::to_string(::getpid()) + ".mp3");
    {
        // The inner block closes the stream, so every buffered byte is in the file before the
        // upload opens it.
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'a');
        for (std::size_t i = 0; i < megabytes; ++i) out << block;
    }
    gemini::GeminiClient client("bench-key", {fake.base_url()});
    long growth_kib = 0;
    for (auto _ : state) {
        // Reset in each round, so that the peak of an earlier round or of writing the file is not
        // counted as growth.
        test_support::reset_peak_memory();
        const long before = static_cast<long>(test_support::status_kib("VmRSS:"));
        benchmark::DoNotOptimize(client.upload(path.string()));
        // The largest growth of the rounds is kept; the fake's own memory counts too, as it shares
        // the process.
        growth_kib =
            std::max(growth_kib, static_cast<long>(test_support::status_kib("VmHWM:")) - before);
    }
    std::filesystem::remove(path);
    // Checks the last upload only; for 20 the size must be 20 << 20 = 20,971,520 bytes.
    if (fake.requests(test_support::FakeGemini::Route::upload_bytes).back().body_size !=
        megabytes << 20) {
        state.SkipWithError("the fake did not receive the whole file");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (megabytes << 20)));
    state.counters["peak_rss_growth_MB"] = static_cast<double>(growth_kib) / 1024.0;
}

// Wall-clock time, because the throughput must include the time this thread spends waiting on the
// socket.
BENCHMARK(BM_Upload)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
