// The embedding batches: in flight together, each vector to its text, retried alone, held back by a
// quota, cancelled by a lasting failure.

#include "gemini/embed_batches.h"
#include "support/client_fixture.h"
#include "support/fast_options.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace test_support::client_tests;

// The 750 texts make seven batches of a hundred and one of fifty. Because the answers come back in
// a different order from the sending, a client that appended vectors as they arrived would fail
// the comparison with each text's own embedding.
TEST_F(ClientTest, BatchesAreInFlightTogetherAndEachVectorFindsItsText) {
    // Later batches answer first: the first waits longest.
    fake_.embed_delay = [](const std::string& first) {
        // The number behind the leading letter, divided by a hundred, is the batch's index: t0
        // waits 40 * 8 = 320 ms and t700 waits 40 * 1 = 40 ms.
        return std::chrono::milliseconds(40 * (8 - std::stoi(first.substr(1)) / 100));
    };
    const auto texts = numbered_texts(750);
    const auto vectors =
        client().embed("gemini-embedding-001", texts, gemini::TaskType::retrieval_document);
    // A wrong count has to end the test here, since the loop below indexes both vectors by the
    // same i.
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(vectors[i], fake_.embedding(texts[i])) << i;
    EXPECT_EQ(fake_.requests(Route::embed).size(), 8U);
    EXPECT_GE(fake_.max_concurrent(), 2) << "the batches went one after another";
    EXPECT_LE(fake_.max_concurrent(), 4) << "more batches in flight than allowed";
    // The connections are kept for the whole set-up: no more of them than batches at once.
    std::set<int> connections;
    // The client's port tells one TCP connection from another, so requests that reuse a connection
    // collapse into one entry of the set.
    for (const auto& r : fake_.requests(Route::embed)) connections.insert(r.remote_port);
    EXPECT_LE(connections.size(), 4U);
    EXPECT_NE(fake_.requests(Route::embed)[0].header("Accept-Encoding").find("gzip"),
              std::string::npos);
}

TEST_F(ClientTest, OneBatchInFlightKeepsTheOrder) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // With a single batch in flight the arrival order is fixed, which lets the test read the
    // requests as recorded instead of sorting them first.
    options.embed_batches_in_flight = 1;
    const auto texts = numbered_texts(350);
    const auto vectors = client(options).embed("e", texts, gemini::TaskType::retrieval_document);
    // t349 is the last of the fifty texts in the fourth batch, so a short final batch also has to
    // land at the end of the result.
    EXPECT_EQ(vectors.back(), fake_.embedding("t349"));
    EXPECT_EQ(fake_.max_concurrent(), 1);
    std::vector<std::string> firsts;
    for (const auto& r : fake_.requests(Route::embed)) {
        firsts.push_back(r.json()["requests"][0]["content"]["parts"][0]["text"]);
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"t0", "t100", "t200", "t300"}));
}

TEST_F(ClientTest, FailedBatchIsRetriedAloneWhileTheOthersGoOn) {
    // One reply is scripted, so one of the four batches gets the 503, and its second attempt is
    // answered by the fake itself.
    fake_.script(Route::embed, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    const auto texts = numbered_texts(400);
    const auto vectors = client().embed("e", texts, gemini::TaskType::retrieval_document);
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(vectors[i], fake_.embedding(texts[i]));
    EXPECT_EQ(fake_.requests(Route::embed).size(), 5U) << "four batches and one retry";
}

TEST_F(ClientTest, PerMinuteQuotaHoldsBackEveryBatch) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // The service will ask for a wait of 30 s, and a ceiling of 60 s leaves room for it.
    options.max_retry_delay = 60000ms;
    std::vector<std::pair<std::chrono::milliseconds, std::size_t>> pauses; // length, sent so far
    // The hook notes how many requests had arrived when each sleep began. That count shows later
    // whether a batch slipped out between two sleeps.
    clock_.on_sleep = [&](std::chrono::milliseconds d) {
        pauses.emplace_back(d, fake_.requests(Route::embed).size());
    };
    const json retry_info = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", "30s"}}});
    // The two batches share these two replies: one meets the quota, the other a passing 503. Which
    // batch gets which does not matter to the checks.
    fake_.script(Route::embed,
                 {429, FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "slow down", retry_info)});
    fake_.script(Route::embed, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    const auto texts = numbered_texts(200);
    client(options, &clock_).embed("e", texts, gemini::TaskType::retrieval_document);
    // Two first attempts and two retries.
    EXPECT_EQ(fake_.requests(Route::embed).size(), 4U);
    // The busy batch would be due again after a millisecond, but the quota holds it back too.
    std::chrono::milliseconds held{0};
    for (const auto& [length, sent] : pauses) {
        EXPECT_EQ(sent, 2U) << "a batch went out during the hold";
        // The hold may be slept in several pieces, so the total is compared with the 30 s and not
        // a single pause.
        held += length;
    }
    EXPECT_GE(held, 29000ms);
    EXPECT_LE(held, 31500ms);
}

TEST_F(ClientTest, LastingFailureCancelsTheBatchesInFlight) {
    fake_.embed_delay = [](const std::string& first) {
        return first == "t0" ? 0ms : 20000ms; // the others would be answered far later
    };
    // A 400 is lasting: the call must throw at once instead of retrying or waiting for the
    // remaining answers.
    fake_.script(Route::embed, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "too long")});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of_client([&] {
                  client().embed("e", numbered_texts(1000), gemini::TaskType::retrieval_document);
              }),
              "HTTP 400 INVALID_ARGUMENT: too long");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10000ms)
        << "waited for the batches in flight";
    // The thousand texts would make ten batches. With at most four in flight when the failure
    // comes, the other six must stay unsent.
    EXPECT_LE(fake_.requests(Route::embed).size(), 4U) << "new batches were sent after the failure";
}

TEST_F(ClientTest, EmbedBatchesByHundredInOrder) {
    std::vector<std::string> texts;
    for (int i = 0; i < 250; ++i) texts.push_back("chunk " + std::to_string(i));
    const auto vectors =
        client().embed("gemini-embedding-001", texts, gemini::TaskType::retrieval_document);
    ASSERT_EQ(vectors.size(), 250U);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(vectors[i], fake_.embedding(texts[i]));

    // Batches in flight together can arrive in any order, so they are sorted by their texts before
    // the sizes are compared by position.
    const auto requests = FakeGemini::in_text_order(fake_.requests(Route::embed));
    ASSERT_EQ(requests.size(), 3U);
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/v1beta/models/gemini-embedding-001:batchEmbedContents");
        const json body = r.json();
        sizes.push_back(body["requests"].size());
        EXPECT_EQ(body["requests"][0]["model"], "models/gemini-embedding-001");
        EXPECT_EQ(body["requests"][0]["taskType"], "RETRIEVAL_DOCUMENT");
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    // Two full batches take texts 0 to 199, so text 249 is entry 249 - 200 = 49 of the third.
    EXPECT_EQ(requests[2].json()["requests"][49]["content"],
              (json{{"parts", {{{"text", "chunk 249"}}}}}));

    client().embed("gemini-embedding-001", {"q"}, gemini::TaskType::retrieval_query);
    EXPECT_EQ(fake_.requests(Route::embed).back().json()["requests"][0]["taskType"],
              "RETRIEVAL_QUERY");
}

TEST_F(ClientTest, EmbedChecksCountAndLengths) {
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[1,2]}]})"});
    // Each call takes the next scripted reply, so the same lambda serves both the wrong count and
    // the unequal lengths.
    const auto embed_two = [&] {
        client().embed("e", {"a", "b"}, gemini::TaskType::retrieval_document);
    };
    EXPECT_EQ(failure_of_client(embed_two), "the service returned 1 embeddings for 2 texts");
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[1,2]},{"values":[1,2,3]}]})"});
    EXPECT_NE(failure_of_client(embed_two).find("differing lengths"), std::string::npos);
}

// The batch queue on its own, with time as the test says it is.
TEST(BatchQueue, SendsInOrderRetriesAtTheEndAndHoldsWhileAQuotaLasts) {
    using TimePoint = gemini::BatchQueue::TimePoint;
    const TimePoint t0{};
    // Three batches, known by their indices 0 to 2, are all ready from the start.
    gemini::BatchQueue queue(3, t0);
    std::vector<std::size_t> sent;
    // Due retries must be released before batches are taken; take then hands out ready batches
    // until it returns nothing, which it also does during a hold.
    const auto send_all = [&](TimePoint now) {
        queue.release_due(now);
        while (const auto batch = queue.take(now)) sent.push_back(*batch);
    };
    // The flag says whether a batch could be sent now. With it set, ready work is due at the
    // present moment.
    EXPECT_EQ(queue.next_due(t0, true), t0) << "ready batches are due at once";
    send_all(t0);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(queue.next_due(t0, true), std::nullopt) << "nothing waits";

    // 2 fails first, then 0: each comes back when its retry is due, in the order they failed.
    queue.retry_at(2, t0 + 3s);
    // Both retries fall due at the same instant, so the order of failure decides: 2 goes before 0
    // although its index is higher.
    queue.retry_at(0, t0 + 3s);
    // Nothing is ready at 1 s, so the next moment of interest is the earliest retry.
    EXPECT_EQ(queue.next_due(t0 + 1s, true), t0 + 3s);
    send_all(t0 + 2s);
    EXPECT_EQ(sent.size(), 3U) << "sent before its retry was due";
    send_all(t0 + 3s);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 2, 2, 0}));

    // A quota holds every batch back until it ends; a shorter hold does not shorten it.
    queue.retry_at(1, t0 + 4s);
    queue.hold_until(t0 + 10s);
    // Holds combine to the later end: 10 s stands although 6 s was asked for last.
    queue.hold_until(t0 + 6s);
    send_all(t0 + 5s);
    EXPECT_EQ(sent.size(), 5U) << "sent during the hold";
    // Batch 1 has been due since 4 s, yet the answer is the end of the hold, because waking
    // earlier could send nothing.
    EXPECT_EQ(queue.next_due(t0 + 5s, true), t0 + 10s);
    EXPECT_EQ(queue.next_due(t0 + 5s, false), std::nullopt)
        << "a hold's end means nothing while nothing can be sent";
    send_all(t0 + 10s);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 2, 2, 0, 1}));
}

} // namespace
