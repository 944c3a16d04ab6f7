// Document questions: splitting a 10 MB Japanese text; setting up documents of 2,000 and 10,000
// chunks (vectors of 3,072) against the in-process fake service answering each embedding call
// after 400 ms, with 1 and with 4 batches in flight, and the growth of peak resident memory;
// parsing one reply of 100 vectors with the tree parser the client had, nlohmann's SAX
// interface and the streaming parser it has now; one question's search over 10,000 and 100,000
// vectors, beside FAISS's flat search and a vectorised scan that only measures them (the floor).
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
#include <faiss/IndexFlat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Goes round the five sentences and breaks the paragraph after each seventh, so the breaks fall
// after a different sentence each time until 35 have passed. Only whole sentences are added, so
// the text can run somewhat past `bytes`.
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
    // Made on the first call and then kept. The generator's seed is fixed, so the parsers are
    // compared on the same input.
    static const std::string body = [] {
        std::mt19937 random(7);
        std::normal_distribution<float> normal(0.0F, 0.02F);
        nlohmann::json embeddings = nlohmann::json::array();
        for (int i = 0; i < 100; ++i) {
            std::vector<float> values(3072);
            for (float& x : values) x = normal(random);
            // The json type holds numbers as doubles, so dump() writes each float with a double's
            // digits, more than a float needs.
            embeddings.push_back({{"values", values}});
        }
        return nlohmann::json{{"embeddings", embeddings}}.dump();
    }();
    return body;
}

// The tree parser the client had: the whole reply as nlohmann's DOM, then the numbers copied.
std::vector<std::vector<float>> parse_with_tree(std::string_view body) {
    // The tree and the vectors are both in memory until the return. A missing "embeddings" or
    // "values" throws from at().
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
    // Keeps a reference, so the vector must outlive the parse. Numbers are appended without a mark
    // between embeddings: one reply gives 100 * 3,072 = 307,200 floats in a row.
    explicit ValuesSax(std::vector<float>& out) : out_(out) {}
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    // The parser reports a number by its spelling: 0 comes as unsigned, -1 as integer, 0.5 as
    // float. All three must be added, or a whole number in a vector would be lost and the later
    // ones would shift.
    bool number_integer(number_integer_t v) override { return add(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return add(v); }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& name) override {
        // Set by each key, so the array after "embeddings" is passed over and only one that
        // follows "values" is collected.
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
        // clear() keeps the capacity, so after the first pass the vector no longer allocates;
        // without it each pass would add another 307,200 floats.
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
        // The copy of the reply and the new builder are made with the clock stopped: each pass
        // gets its own, and their cost is not the parser's.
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

// A question's search over `count` vectors of length 3,072 (the model's): the index's own search,
// FAISS's flat search over the same vectors (which the index used before), and the floor, a
// vectorised scan that only measures every vector and keeps the least distance.
struct SearchData {
    std::size_t count;
    std::unique_ptr<documents::VectorIndex> index;
    std::vector<float> vectors; // the same, for FAISS and the floor
    std::vector<float> query;
    std::unique_ptr<faiss::IndexFlatL2> faiss_index;
};

SearchData& search_data(std::size_t count) {
    static std::map<std::size_t, SearchData> made;
    const auto found = made.find(count);
    if (found != made.end()) return found->second;
    constexpr std::size_t dimension = 3072;
    SearchData& data = made[count];
    data.count = count;
    std::mt19937 random(42);
    std::normal_distribution<float> normal(0.0F, 0.02F);
    data.vectors.resize(count * dimension);
    for (float& x : data.vectors) x = normal(random);
    documents::VectorIndex::Builder builder{std::vector<documents::Chunk>(count)};
    for (std::size_t i = 0; i < count; ++i) {
        std::copy_n(data.vectors.data() + i * dimension, dimension, builder.row(i, dimension));
    }
    data.index = std::move(builder).finish();
    data.query.resize(dimension);
    for (float& x : data.query) x = normal(random);
    data.faiss_index = std::make_unique<faiss::IndexFlatL2>(static_cast<int>(dimension));
    data.faiss_index->add(static_cast<decltype(data.faiss_index->ntotal)>(count),
                          data.vectors.data());
    return data;
}

void BM_Search(benchmark::State& state) {
    const SearchData& data = search_data(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(data.index->nearest_measured(data.query, 10));
}
BENCHMARK(BM_Search)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchFaissFlat(benchmark::State& state) {
    const SearchData& data = search_data(static_cast<std::size_t>(state.range(0)));
    std::vector<float> distances(10);
    std::vector<decltype(data.faiss_index->ntotal)> labels(10);
    for (auto _ : state) {
        data.faiss_index->search(1, data.query.data(), 10, distances.data(), labels.data());
        benchmark::DoNotOptimize(labels.data());
    }
}
BENCHMARK(BM_SearchFaissFlat)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) float
least_distance(const float* rows, std::size_t count, std::size_t dimension, const float* query) {
    float least = FLT_MAX;
    for (std::size_t r = 0; r < count; ++r, rows += dimension) {
        __m256 s0 = _mm256_setzero_ps();
        __m256 s1 = _mm256_setzero_ps();
        __m256 s2 = _mm256_setzero_ps();
        __m256 s3 = _mm256_setzero_ps();
        for (std::size_t i = 0; i < dimension; i += 32) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(rows + i), _mm256_loadu_ps(query + i));
            const __m256 d1 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 8), _mm256_loadu_ps(query + i + 8));
            const __m256 d2 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 16), _mm256_loadu_ps(query + i + 16));
            const __m256 d3 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 24), _mm256_loadu_ps(query + i + 24));
            s0 = _mm256_fmadd_ps(d0, d0, s0);
            s1 = _mm256_fmadd_ps(d1, d1, s1);
            s2 = _mm256_fmadd_ps(d2, d2, s2);
            s3 = _mm256_fmadd_ps(d3, d3, s3);
        }
        alignas(32) float parts[8];
        _mm256_store_ps(parts, _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
        float sum = 0;
        for (const float part : parts) sum += part;
        least = std::min(least, sum);
    }
    return least;
}

void BM_SearchFloor(benchmark::State& state) {
    const SearchData& data = search_data(static_cast<std::size_t>(state.range(0)));
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            least_distance(data.vectors.data(), data.count, data.query.size(), data.query.data()));
    }
}
BENCHMARK(BM_SearchFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
