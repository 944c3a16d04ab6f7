// The four-batch set-up (400 texts) over HTTP/2 with TLS against a server that ends TLS
// (close_notify) in the middle of one reply and leaves TCP open, with the client's own limits:
// the cut batch is sent again at once, the three others on the same connection once they have
// stalled for the stall time.
//
//   build/release/bench/tls_stall_bench

#include "gemini/client.h"
#include "support/fake_gemini.h"
#include "support/tls_h2_server.h"

#include <benchmark/benchmark.h>

namespace {

std::string embeddings_for(const test_support::TlsH2Server::Request& request) {
    const auto vector_of = [](const std::string&) { return std::vector<float>{1.0F, 2.0F}; };
    return test_support::FakeGemini::embeddings_body(nlohmann::json::parse(request.body),
                                                     vector_of);
}

void set_up_over_a_stalled_connection(benchmark::State& state) {
    std::vector<std::string> texts(400, "テキスト");
    std::size_t requests = 0;
    for (auto _ : state) {
        test_support::TlsH2Server server(embeddings_for, {.hold_until = 4, .sent_bytes = 40});
        gemini::ClientOptions options; // the program's own limits
        options.ca_file = server.ca_file();
        gemini::GeminiClient client("bench-key", {server.base_url(), options, nullptr});
        const auto vectors = client.embed("e", texts, gemini::TaskType::retrieval_document);
        if (vectors.size() != texts.size()) state.SkipWithError("the set-up lost vectors");
        requests = server.requests().size();
    }
    state.counters["requests"] = static_cast<double>(requests);
}

} // namespace

BENCHMARK(set_up_over_a_stalled_connection)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
