// Document questions: splitting a 10 MB Japanese text; setting up documents of 2,000 and 10,000
// chunks (vectors of 3,072) against the in-process fake service answering each embedding call
// after 400 ms, with 1 and with 4 batches in flight, and the growth of peak resident memory;
// parsing one reply of 100 vectors with the tree parser the client had, nlohmann's SAX
// interface and the streaming parser it has now; one question's search over 10,000 vectors.
//
//   build/release/bench/document_bench

#include "documents/question_pipeline.h"
#include "documents/splitter.h"
#include "documents/vector_index.h"
#include "support/fake_gemini.h"
#include "support/index_of.h"
#include "support/paragraph_document.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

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
    for (auto _ : state) chunks = documents::split_text(text).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_SplitJapanese10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// This process's memory in bytes: its peak since the last reset, and now.
std::size_t peak_rss() { return test_support::status_kib("VmHWM:") * 1024; }
std::size_t current_rss() { return test_support::status_kib("VmRSS:") * 1024; }

// range(0): chunks; range(1): batches in flight. The fake answers each call after 400 ms.
void BM_SetUp(benchmark::State& state) {
    const int paragraphs = static_cast<int>(state.range(0));
    test_support::FakeGemini fake;
    fake.dimension = 3072;
    fake.embed_delay = [](const std::string&) { return std::chrono::milliseconds(400); };
    gemini::ServiceConfig service{fake.base_url()};
    service.options.embed_batches_in_flight = static_cast<std::size_t>(state.range(1));
    const auto path = test_support::paragraph_document(paragraphs);
    const auto file_bytes = static_cast<double>(std::filesystem::file_size(path));
    std::size_t chunks = 0;
    std::size_t growth = 0;
    for (auto _ : state) {
        const std::size_t before = current_rss();
        test_support::reset_peak_memory();
        auto pipeline =
            documents::QuestionPipeline::build(path.string(), "bench-key", "chat-model", service);
        growth = std::max(growth, peak_rss() - before);
        chunks = pipeline->index().size();
    }
    std::filesystem::remove(path);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["embed_calls_per_setup"] =
        static_cast<double>(fake.requests(test_support::FakeGemini::Route::embed).size()) /
        static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_MB"] = static_cast<double>(growth) / 1e6;
    state.counters["vectors_MB"] = static_cast<double>(chunks * 3072 * sizeof(float)) / 1e6;
    state.counters["file_MB"] = file_bytes / 1e6;
    state.counters["peak_growth_per_file_byte"] = static_cast<double>(growth) / file_bytes;
}
BENCHMARK(BM_SetUp)
    ->ArgNames({"chunks", "in_flight"})
    ->Args({2000, 1})
    ->Args({2000, 4})
    // 4.0 MiB of Japanese: just within the largest document that is set up
    ->Args({6800, 1})
    ->Args({6800, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One batchEmbedContents reply of 100 vectors of 3,072, as the service writes it.
const std::string& embed_reply_body() {
    static const std::string body = [] {
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0F, 0.02F);
        nlohmann::json embeddings = nlohmann::json::array();
        for (int i = 0; i < 100; ++i) {
            std::vector<float> values(3072);
            for (float& x : values) x = normal(random);
            embeddings.push_back({{"values", values}});
        }
        return nlohmann::json{{"embeddings", embeddings}}.dump();
    }();
    return body;
}

// The tree parser the client had: the whole reply as nlohmann's DOM, then the numbers copied.
std::vector<std::vector<float>> parse_with_tree(std::string_view body) {
    const nlohmann::json reply = nlohmann::json::parse(body);
    std::vector<std::vector<float>> vectors;
    for (const auto& embedding : reply.at("embeddings")) {
        std::vector<float> vector;
        for (const auto& value : embedding.at("values")) vector.push_back(value.get<float>());
        vectors.push_back(std::move(vector));
    }
    return vectors;
}

// nlohmann's SAX interface, the other candidate: numbers of "values" arrays into one vector.
class ValuesSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ValuesSax(std::vector<float>& out) : out_(out) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t v) override { return add(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        values_next_ = name == "values";
        return true;
    }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override {
        in_values_ = values_next_;
        return true;
    }
    bool end_array() override {
        in_values_ = false;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool add(double v) {
        if (in_values_) out_.push_back(static_cast<float>(v));
        return true;
    }
    std::vector<float>& out_;
    bool values_next_ = false;
    bool in_values_ = false;
};

void BM_ParseReply_Tree(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_with_tree(embed_reply_body()));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * embed_reply_body().size()));
}
BENCHMARK(BM_ParseReply_Tree)->Unit(benchmark::kMillisecond);

void BM_ParseReply_NlohmannSax(benchmark::State& state) {
    std::vector<float> out;
    for (auto _ : state) {
        out.clear();
        ValuesSax sax(out);
        nlohmann::json::sax_parse(embed_reply_body(), &sax);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * embed_reply_body().size()));
}
BENCHMARK(BM_ParseReply_NlohmannSax)->Unit(benchmark::kMillisecond);

void BM_ParseReply_Streaming(benchmark::State& state) {
    std::vector<documents::Chunk> chunks(100);
    gemini::EmbedReplyReader reader; // as the client keeps one for a set-up
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = embed_reply_body(); // the client parses the reply's own buffer
        documents::VectorIndex::Builder builder(chunks);
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.read(body, 0, 100, builder));
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * embed_reply_body().size()));
}
BENCHMARK(BM_ParseReply_Streaming)->Unit(benchmark::kMillisecond);

void BM_Search10000x3072(benchmark::State& state) {
    constexpr std::size_t count = 10000;
    constexpr std::size_t dimension = 3072;
    std::mt19937 random(42);
    std::normal_distribution<float> normal(0.0F, 0.02F);
    std::vector<std::vector<float>> vectors(count, std::vector<float>(dimension));
    for (auto& v : vectors) {
        for (float& x : v) x = normal(random);
    }
    std::vector<documents::Chunk> chunks(count);
    const auto built = test_support::index_of(vectors, std::move(chunks));
    const documents::VectorIndex& index = *built;
    std::vector<float> query(dimension);
    for (float& x : query) x = normal(random);
    for (auto _ : state) benchmark::DoNotOptimize(index.nearest(query, 10));
}
BENCHMARK(BM_Search10000x3072)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
