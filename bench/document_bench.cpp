// Document questions: splitting a 10 MB Japanese text, setting up a 2,000-chunk document
// against the in-process fake service, and one question's search over 10,000 vectors of
// length 3072.
//
//   build/bench/document_bench

#include "ai/question_pipeline.h"
#include "ai/splitter.h"
#include "ai/vector_index.h"
#include "common/utf8.h"
#include "support/fake_gemini.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

std::string japanese_text(std::size_t bytes) {
    const std::vector<std::string> sentences = {
        "当社の掃除機は軽くて静かで、毎日の掃除がとても楽になります。",
        "バッテリーは約四十分間の連続運転ができます。",
        "吸込口には回転ブラシが付いており、じゅうたんでもごみをよく取ります！",
        "保証期間はお買い上げの日から二年間です。",
        "フィルターは三か月に一度の交換が目安です？",
    };
    std::string text;
    std::size_t i = 0;
    while (text.size() < bytes) {
        text += sentences[i % sentences.size()];
        if (++i % 7 == 0) text += "\n\n";
    }
    return text;
}

void BM_SplitJapanese10MB(benchmark::State& state) {
    const std::string text = japanese_text(10 << 20);
    std::size_t chunks = 0;
    for (auto _ : state) chunks = ai::split_text(text).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SplitJapanese10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetUp2000Chunks(benchmark::State& state) {
    test_support::FakeGemini fake;
    fake.dimension = 3072;
    ::setenv("GOOGLE_GEMINI_BASE_URL", fake.base_url().c_str(), 1);
    const auto path = std::filesystem::temp_directory_path() /
                      ("brackenfold-setup-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary);
        for (int n = 0; n < 2000; ++n) {
            std::string paragraph = "第" + std::to_string(n) + "項 ";
            while (common::code_point_count(paragraph) < 200) paragraph += "部品の説明です。";
            out << paragraph << "\n\n";
        }
    }
    std::size_t chunks = 0;
    for (auto _ : state) {
        chunks =
            ai::QuestionPipeline::build(path.string(), "bench-key", "chat-model")->index().size();
    }
    std::filesystem::remove(path);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["embed_calls_per_setup"] =
        static_cast<double>(fake.requests(test_support::FakeGemini::Route::embed).size()) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_SetUp2000Chunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Search10000x3072(benchmark::State& state) {
    constexpr std::size_t count = 10000;
    constexpr std::size_t dimension = 3072;
    std::mt19937 random(42);
    std::normal_distribution<float> normal(0.0F, 0.02F);
    std::vector<std::vector<float>> vectors(count, std::vector<float>(dimension));
    for (auto& v : vectors) {
        for (float& x : v) x = normal(random);
    }
    std::vector<ai::Chunk> chunks(count);
    const ai::VectorIndex index(vectors, std::move(chunks));
    std::vector<float> query(dimension);
    for (float& x : query) x = normal(random);
    for (auto _ : state) benchmark::DoNotOptimize(index.nearest(query, 10));
}
BENCHMARK(BM_Search10000x3072)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
