// Setting up a document with a free key: the in-process fake service counts each text of an
// embedding call as one request against a quota of 100 a minute (its window 60 s, as the
// service's), refuses what goes past it with the service's own 429 reply and answers every
// other call after 300 ms. Documents of 400, 800, 1,200 and 2,000 chunks, with the client's
// own limits (4 batches in flight): the time, the calls, the refusals, and the longest time the
// progress was told of a wait for the quota. The whole run takes some 45 minutes, as the
// quota asks; BRACKENFOLD_QUOTA_WINDOW_MS shortens the fake's window (and the client's with it)
// for a quick look.
//
//   build/release/bench/quota_bench

#include "documents/question_pipeline.h"
#include "support/fake_gemini.h"
#include "support/paragraph_document.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using std::chrono::milliseconds;

milliseconds quota_window() {
    const char* set = std::getenv("BRACKENFOLD_QUOTA_WINDOW_MS");
    return set != nullptr ? milliseconds(std::stoll(set)) : milliseconds(60000);
}

void BM_SetUpUnderAFreeKeysQuota(benchmark::State& state) {
    const int chunks = static_cast<int>(state.range(0));
    const milliseconds window = quota_window();
    test_support::FakeGemini fake;
    fake.embed_quota.emplace();
    fake.embed_quota->window = window;
    fake.embed_delay = [](const std::string&) { return milliseconds(300); };
    gemini::ServiceConfig service{fake.base_url()};
    // The client's margin over the service's minute, in proportion.
    service.options.quota_window = window + window / 60;
    milliseconds longest_quota_wait{0};
    bool quota_told = false;
    service.on_wait = [&](const common::WorkState& told) {
        if (!told.for_quota) return;
        quota_told = true;
        longest_quota_wait = std::max(longest_quota_wait, told.service_wait);
    };
    const auto path = test_support::paragraph_document(chunks);
    std::size_t embedded = 0;
    for (auto _ : state) {
        auto pipeline =
            documents::QuestionPipeline::build(path.string(), "bench-key", "chat-model", service);
        embedded = pipeline->index().size();
    }
    std::filesystem::remove(path);
    state.counters["chunks"] = static_cast<double>(embedded);
    state.counters["embed_calls"] =
        static_cast<double>(fake.requests(test_support::FakeGemini::Route::embed).size());
    state.counters["quota_refusals"] = fake.quota_refusals();
    state.counters["quota_wait_told"] = quota_told ? 1 : 0;
    state.counters["longest_quota_wait_s"] =
        std::chrono::duration<double>(longest_quota_wait).count();
}
BENCHMARK(BM_SetUpUnderAFreeKeysQuota)
    ->ArgName("chunks")
    ->Arg(400)
    ->Arg(800)
    ->Arg(1200)
    ->Arg(2000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
