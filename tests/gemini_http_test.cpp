// The client over its HTTP session: retries and back-off, stalls and time-outs, reply limits, TLS,
// kept connections, and failures that reach no service.

#include "support/client_fixture.h"
#include "support/env_guard.h"
#include "support/fast_options.h"
#include "support/raw_server.h"
#include "support/tls_h2_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using namespace test_support::client_tests;

TEST_F(ClientTest, FailuresThatWaitingCannotMendAreNotRetried) {
    // TLS spoken to a plain HTTP server: the handshake fails; an unknown host name.
    const test_support::PlainHttpRefuser plain;
    for (const std::string& base :
         {plain.https_url(), std::string("https://no-such-host.invalid")}) {
        base_ = base;
        const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
        EXPECT_NE(description.find("cannot reach the service"), std::string::npos) << description;
        EXPECT_EQ(description.find("gave up"), std::string::npos) << description;
    }
}

TEST_F(ClientTest, BackOffDoublesAndAddsAJitterOfUpToOneSecond) {
    gemini::ClientOptions options = test_support::fast_client_options();
    options.first_retry_delay = 1000ms;
    options.max_retry_delay = 60000ms;
    options.max_retry_jitter = 1000ms;
    std::vector<std::chrono::milliseconds> slept;
    std::vector<std::chrono::milliseconds> asked;
    clock_.on_sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };
    clock_.jitter_source = [&](std::chrono::milliseconds most) {
        asked.push_back(most);
        return 250ms;
    };
    for (int i = 0; i < 3; ++i) {
        fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    }
    EXPECT_EQ(client(options, &clock_).chat("m", "q", 0).text, "answer to: q");
    EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{1250ms, 2250ms, 4250ms}));
    EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>(3, 1000ms)));

    // Without an injected source the jitter stays within its bound.
    clock_.jitter_source = nullptr;
    slept.clear();
    fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    client(options, &clock_).chat("m", "q", 0);
    ASSERT_EQ(slept.size(), 1U);
    EXPECT_GE(slept[0], 1000ms);
    EXPECT_LE(slept[0], 2000ms);
}

TEST_F(ClientTest, ReplyLongerThanTheLimitEndsTheRequest) {
    gemini::ClientOptions options = test_support::fast_client_options();
    options.max_reply_bytes = 4096;
    fake_.script(Route::embed,
                 {200, R"({"embeddings":[{"values":[)" + std::string(8000, '1') + "]}]}"});
    const std::string description = failure_of_client(
        [&] { client(options).embed("e", {"a"}, gemini::TaskType::retrieval_document); });
    EXPECT_EQ(description,
              "the service's reply is larger than 4096 bytes; it was not read to its end");
    EXPECT_EQ(fake_.requests(Route::embed).size(), 1U);
    EXPECT_EQ(gemini::ClientOptions{}.max_reply_bytes, 64U * 1024 * 1024);
}

// A model id too long for an address: the request cannot be formed, and says so (not "No URL
// set", as libcurl describes the transfer it then lacks an address for).
TEST_F(ClientTest, RequestThatCannotBeFormedIsNotRetried) {
    const std::string description =
        failure_of_client([&] { client().chat(std::string(20 * 1024 * 1024, 'm'), "q", 0); });
    EXPECT_TRUE(description.starts_with("cannot form the HTTP request: the address refused"))
        << description;
    EXPECT_EQ(description.find("gave up"), std::string::npos) << description;
    EXPECT_TRUE(fake_.requests().empty());
}

// A server that sends part of a reply and then nothing, the connection left open: the batch
// is given up as stalled and retried, and the set-up does not wait for the request's limit.
TEST_F(ClientTest, StalledReplyIsRetriedAfterTheStallTime) {
    gemini::ClientOptions options = test_support::fast_client_options();
    options.stall_time = std::chrono::seconds(1);
    options.request_timeout = 60000ms;
    const auto texts = numbered_texts(400);
    std::string body = R"({"embeddings":[)";
    for (std::size_t i = 0; i < 100; ++i) body += (i ? "," : "") + std::string(R"({"values":[1]})");
    fake_.script(Route::embed, {200, body + "]}"});
    fake_.script(Route::embed, {200, body + "]}"});
    FakeGemini::Reply stalled{200, body + "]}"};
    stalled.stall_after = 40;
    fake_.script(Route::embed, stalled);
    fake_.dimension = 1;
    const auto started = std::chrono::steady_clock::now();
    const auto vectors = client(options).embed("e", texts, gemini::TaskType::retrieval_document);
    EXPECT_EQ(vectors.size(), texts.size());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30000ms) << "waited for the stall";
    EXPECT_EQ(fake_.requests(Route::embed).size(), 5U) << "four batches and one retry";
}

// Over HTTP/2 the four batches share one TLS connection. The server ends TLS (close_notify) in
// the middle of one reply and keeps TCP open: that batch fails at once, the three others get
// nothing more on that connection, and each is given up as stalled and sent again on a new one.
std::string embeddings_for(const test_support::TlsH2Server::Request& request) {
    return FakeGemini::embeddings_body(json::parse(request.body), [](const std::string& text) {
        return std::vector<float>{static_cast<float>(text.size()), 1.0F};
    });
}

TEST(ClientOverTls, BatchesOfAConnectionThatStalledAfterCloseNotifyAreSentAgain) {
    test_support::TlsH2Server server(embeddings_for, {.hold_until = 4, .sent_bytes = 40});
    gemini::ClientOptions options = test_support::fast_client_options();
    options.stall_time = std::chrono::seconds(1);
    // Far beyond the test's own limit (CTest's TIMEOUT): only the stall limit can end the wait.
    options.request_timeout = 600000ms;
    options.ca_file = server.ca_file();
    gemini::GeminiClient client(k_key, {server.base_url(), options, nullptr});
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) texts.push_back(std::string(1 + i % 37, 'a') + "テキスト");
    const auto vectors = client.embed("e", texts, gemini::TaskType::retrieval_document);
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(vectors[i], (std::vector<float>{static_cast<float>(texts[i].size()), 1.0F}));
    }
    const auto requests = server.requests();
    const auto on_first = std::count_if(requests.begin(), requests.end(),
                                        [](const auto& r) { return r.connection == 0; });
    EXPECT_EQ(on_first, 4) << "the four batches were not in flight on one connection";
    EXPECT_EQ(requests.size(), 8U) << "each batch of the stalled connection is sent once more";
    for (const auto& r : requests) EXPECT_TRUE(r.path.ends_with(":batchEmbedContents")) << r.path;
}

// The test certificate is trusted only through the option: without it the system's store refuses
// the server, and the failure is not retried.
TEST(ClientOverTls, AServerOutsideTheTrustedCertificatesIsRefused) {
    test_support::TlsH2Server server(embeddings_for);
    gemini::GeminiClient client(k_key, {server.base_url(), test_support::fast_client_options()});
    EXPECT_THROW(client.embed("e", {"x"}, gemini::TaskType::retrieval_query), gemini::ServiceError);
    EXPECT_TRUE(server.requests().empty());
}

// One client, one connection: the requests of a transcription, and those of questions, reuse it.
TEST_F(ClientTest, AClientsRequestsShareOneConnection) {
    fake_.polls_until_active = 2;
    auto transcribing = client();
    transcribing.generate("m", "p", transcribing.upload(audio_file()));
    auto asking = client();
    for (int i = 0; i < 2; ++i) {
        asking.embed("e", {"question"}, gemini::TaskType::retrieval_query);
        asking.chat("m", "question", 0);
    }
    std::set<int> transcription_ports;
    std::set<int> question_ports;
    for (const auto& r : fake_.requests()) {
        (r.route == "embed" || r.body.find("question") != std::string::npos ? question_ports
                                                                            : transcription_ports)
            .insert(r.remote_port);
    }
    EXPECT_EQ(fake_.requests().size(), 9U); // start, bytes, 2 polls, generate; 2 x (embed, chat)
    EXPECT_EQ(transcription_ports.size(), 1U);
    EXPECT_EQ(question_ports.size(), 1U);
}

TEST_F(ClientTest, TransientFailuresAreRetriedWithinLimits) {
    const json retry_info = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", "0.005s"}}});
    fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "overloaded")});
    fake_.script(Route::generate,
                 {429, FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "slow down", retry_info)});
    fake_.script(Route::generate, {502, "<html><body>Bad Gateway</body></html>"});
    EXPECT_EQ(client().chat("m", "q", 0).text, "answer to: q");
    EXPECT_EQ(fake_.requests(Route::generate).size(), 4U);
}

TEST_F(ClientTest, FailuresAreDescribedAndOnlyTransientOnesRetried) {
    const json per_day = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
          {"violations", {{{"quotaId", "GenerateRequestsPerDayPerProjectPerModel-FreeTier"}}}}}});
    struct Case {
        FakeGemini::Reply reply;
        std::size_t attempts;
        std::string description;
    };
    const std::vector<Case> cases = {
        {{400, FakeGemini::error_body(400, "INVALID_ARGUMENT",
                                      "API key not valid. Please pass a valid API key.")},
         1,
         "HTTP 400 INVALID_ARGUMENT: API key not valid. Please pass a valid API key."},
        {{404, "[" + FakeGemini::error_body(404, "NOT_FOUND", "models/x is not found") + "]"},
         1,
         "HTTP 404 NOT_FOUND: models/x is not found"},
        {{429, FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "quota", per_day)},
         1,
         "HTTP 429 RESOURCE_EXHAUSTED: quota (daily quota "
         "GenerateRequestsPerDayPerProjectPerModel-FreeTier used up: it renews the next day, and "
         "a key of a paid plan goes on today)"},
        {{500, "<html>oops</html>"}, 5, "HTTP 500: oops (gave up after 5 attempts)"},
    };
    for (const Case& c : cases) {
        FakeGemini fake;
        base_ = fake.base_url();
        for (std::size_t i = 0; i < c.attempts; ++i) fake.script(Route::generate, c.reply);
        EXPECT_EQ(failure_of_client([&] { client().chat("m", "q", 0); }), c.description);
        EXPECT_EQ(fake.requests(Route::generate).size(), c.attempts) << c.description;
    }
}

TEST_F(ClientTest, StalledGenerateTimesOutOnceWhileStalledChatIsRetried) {
    gemini::ClientOptions options = test_support::fast_client_options();
    options.generate_timeout = 100ms;
    options.request_timeout = 100ms;
    options.max_attempts = 3;
    for (int i = 0; i < 4; ++i) fake_.script(Route::generate, {200, "{}", 5000ms});
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    EXPECT_NE(failure_of_client([&] {
                  client(options).generate("m", "p", ref);
              }).find("cannot reach the service"),
              std::string::npos);
    EXPECT_EQ(fake_.requests(Route::generate).size(), 1U) << "a timed-out generate was sent again";

    EXPECT_NE(failure_of_client([&] {
                  client(options).chat("m", "p", 0);
              }).find("gave up after 3 attempts"),
              std::string::npos);
    EXPECT_EQ(fake_.requests(Route::generate).size(), 4U);
}

TEST_F(ClientTest, ConnectionRefusedIsRetriedThenDescribed) {
    std::string closed_base;
    {
        FakeGemini gone;
        closed_base = gone.base_url();
    }
    base_ = closed_base;
    const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
    EXPECT_NE(description.find("cannot reach the service"), std::string::npos) << description;
    EXPECT_NE(description.find("gave up after 5 attempts"), std::string::npos) << description;
}

// A base of plain http is this machine: its requests go there directly, whatever proxy the
// environment names (the proxy would see the key in the clear).
TEST_F(ClientTest, RequestsToAPlainHttpBaseNeverGoThroughAProxy) {
    test_support::RawCapture proxy("{}");
    test_support::EnvGuard env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, proxy.base_url());
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) env.set(name, std::nullopt);
    const std::string upper_case_scheme = "HTTP" + base_.substr(4);
    for (const std::string& base : {base_, upper_case_scheme}) {
        base_ = base;
        EXPECT_EQ(client().chat("m", "q", 0).text, "answer to: q") << base;
    }
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().size() << " went to the proxy";
    EXPECT_EQ(fake_.requests(Route::generate).size(), 2U);
}

} // namespace
