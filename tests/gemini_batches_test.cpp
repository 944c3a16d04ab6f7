// The embedding batches: in flight together, each vector to its text, retried alone, paced by the
// service's per-minute quota, cancelled by a lasting failure.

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

// A client on the fake clock whose fake service counts the texts of each minute by that clock,
// as a free key's quota does, with the client's own limits.
struct QuotaRun {
    // Before the fake service: it goes first, its requests still in hand read the clock.
    test_support::FakeClock clock;
    test_support::FakeGemini fake;
    std::vector<common::WorkState> told;
    std::vector<std::size_t> sent_when_told; // requests made by then

    explicit QuotaRun(std::size_t texts_per_minute = 100) {
        fake.embed_quota.emplace();
        fake.embed_quota->texts = texts_per_minute;
        fake.embed_quota->now = [this] { return clock.now(); };
    }
    gemini::GeminiClient client() {
        gemini::ClientOptions options = test_support::fast_client_options();
        options.quota_window = gemini::ClientOptions{}.quota_window;
        return gemini::GeminiClient(
            test_support::k_key,
            {fake.base_url(), options, &clock, [this](const common::WorkState& s) {
                 told.push_back(s);
                 sent_when_told.push_back(fake.requests(Route::embed).size());
             }});
    }
};

TEST(QuotaPacing, ADocumentPastTheMinutesQuotaIsPacedToItAndSetUp) {
    for (const int chunks : {400, 800, 1200, 2000}) {
        QuotaRun run;
        const auto started = run.clock.now();
        const auto texts = numbered_texts(chunks);
        const auto vectors =
            run.client().embed("gemini-embedding-001", texts, gemini::TaskType::retrieval_document);
        ASSERT_EQ(vectors.size(), texts.size()) << chunks;
        for (std::size_t i = 0; i < texts.size(); i += 97) {
            ASSERT_EQ(vectors[i], run.fake.embedding(texts[i])) << chunks << " " << i;
        }
        const int batches = (chunks + 99) / 100;
        // Only batches sent before the first refusal was read were refused: the four in flight
        // at the start, one of which went through, and the one sent when its reply came first.
        // Each was sent once more, and nothing else was sent again.
        EXPECT_GE(run.fake.quota_refusals(), 3) << chunks;
        EXPECT_LE(run.fake.quota_refusals(), 4) << chunks;
        EXPECT_EQ(run.fake.requests(Route::embed).size(),
                  static_cast<std::size_t>(batches + run.fake.quota_refusals()))
            << chunks;
        // A batch a minute, as the quota allows: the set-up takes the minutes it needs.
        const auto took =
            std::chrono::duration_cast<std::chrono::seconds>(run.clock.now() - started);
        EXPECT_GE(took, std::chrono::seconds(60 * (batches - 1))) << chunks;
        EXPECT_LE(took, std::chrono::seconds(61 * batches + 5)) << chunks;

        // The progress names the quota's wait, counted down in whole seconds that only go down
        // until the next batch goes.
        bool quota_told = false;
        for (std::size_t i = 0; i < run.told.size(); ++i) {
            const common::WorkState& state = run.told[i];
            if (!state.for_quota) continue;
            quota_told = true;
            EXPECT_EQ(state.work, common::Work::embedding);
            EXPECT_LE(state.service_wait, 61000ms);
            for (std::size_t j = i + 1;
                 j < run.told.size() && run.sent_when_told[j] == run.sent_when_told[i]; ++j) {
                if (run.told[j].for_quota) {
                    EXPECT_LE((run.told[j].service_wait.count() + 999) / 1000,
                              (state.service_wait.count() + 999) / 1000)
                        << chunks << ": the countdown went up";
                }
            }
        }
        EXPECT_TRUE(quota_told) << chunks;
    }
}

// A back-off's wait says which attempt it ends in, for a set-up's batch as for one request: two
// failures, then the second and the third of five attempts are told while waited for.
TEST(RetryWaits, TellWhichAttemptComesNext) {
    for (const bool batches : {true, false}) {
        test_support::FakeClock clock;
        test_support::FakeGemini fake;
        std::vector<common::WorkState> told;
        const auto busy = FakeGemini::error_body(503, "UNAVAILABLE", "busy");
        const Route route = batches ? Route::embed : Route::generate;
        fake.script(route, {503, busy});
        fake.script(route, {503, busy});
        gemini::GeminiClient client(test_support::k_key,
                                    {fake.base_url(), test_support::fast_client_options(), &clock,
                                     [&](const common::WorkState& s) { told.push_back(s); }});
        if (batches) {
            // One batch: its back-off is waited with nothing in flight.
            client.embed("e", numbered_texts(50), gemini::TaskType::retrieval_document);
        } else {
            client.chat("gemini-test", "prompt", 0.0);
        }
        std::vector<int> attempts; // each back-off's, once
        for (const common::WorkState& state : told) {
            if (state.service_wait.count() == 0) continue;
            EXPECT_FALSE(state.for_quota);
            EXPECT_EQ(state.attempts, 5);
            if (attempts.empty() || attempts.back() != state.attempt) {
                attempts.push_back(state.attempt);
            }
        }
        EXPECT_EQ(attempts, (std::vector<int>{2, 3})) << (batches ? "batches" : "one request");
    }
}

TEST(QuotaPacing, AQuotaThatLetsNothingThroughEndsAtItsBoundAndSaysHowFarItCame) {
    QuotaRun run(/*texts_per_minute=*/50); // no batch of 100 ever goes through
    const auto started = run.clock.now();
    const std::string failure = failure_of_client([&] {
        run.client().embed("gemini-embedding-001", numbered_texts(300),
                           gemini::TaskType::retrieval_document);
    });
    EXPECT_TRUE(failure.starts_with("0 of 300 chunks were embedded when the set-up failed: HTTP "
                                    "429 RESOURCE_EXHAUSTED"))
        << failure;
    EXPECT_NE(failure.find("(the per-minute quota still refused requests after 366 s of waiting"),
              std::string::npos)
        << failure;
    // (3 batches + 3) windows of 61 s, a batch in each after the first three.
    const auto took = run.clock.now() - started;
    EXPECT_GE(took, 366s);
    EXPECT_LE(took, 366s + 2 * 61s);
    EXPECT_LE(run.fake.requests(Route::embed).size(), 3U + 9U) << "more requests than one a minute";
}

TEST(QuotaPacing, ACancelDuringTheQuotasWaitEndsTheSetUpAtOnce) {
    struct Cancelled {};
    QuotaRun run;
    gemini::ClientOptions options = test_support::fast_client_options();
    options.quota_window = gemini::ClientOptions{}.quota_window;
    gemini::GeminiClient client(
        k_key, {run.fake.base_url(), options, &run.clock, [](const common::WorkState& state) {
                    if (state.for_quota) throw Cancelled{};
                }});
    const auto started = run.clock.now();
    EXPECT_THROW(client.embed("gemini-embedding-001", numbered_texts(800),
                              gemini::TaskType::retrieval_document),
                 Cancelled);
    // At most the four in flight at the start, and one more where the first success was read
    // before any refusal; none once the hold began. The cancel ends those still on their way,
    // so the service may have seen as few as the two that a refusal needs: the one that used
    // the minute's texts and the one refused.
    const std::size_t sent = run.fake.requests(Route::embed).size();
    EXPECT_GE(sent, 2U) << "no refusal was seen";
    EXPECT_LE(sent, 5U) << "a batch went out during the hold";
    EXPECT_LT(run.clock.now() - started, 1s) << "the wait was slept before the hook was told";
}

TEST_F(ClientTest, LastingFailureCancelsTheBatchesInFlight) {
    fake_.embed_delay = [](const std::string& first) {
        return first == "t0" ? 0ms : 20000ms; // the others would be answered far later
    };
    fake_.script(Route::embed, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "too long")});
    const auto started = std::chrono::steady_clock::now();
    // The refusal goes to whichever batch reaches the fake first: t0's, answered at once, may be
    // in by then.
    const std::string failure = failure_of_client(
        [&] { client().embed("e", numbered_texts(1000), gemini::TaskType::retrieval_document); });
    const std::string refused = " of 1000 chunks were embedded when the set-up failed: HTTP 400 "
                                "INVALID_ARGUMENT: too long";
    EXPECT_TRUE(failure == "0" + refused || failure == "100" + refused) << failure;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10000ms)
        << "waited for the batches in flight";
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
TEST(BatchQueue, SendsInOrderAndPutsEachRetryAtTheEndOnceItIsDue) {
    using TimePoint = gemini::BatchQueue::TimePoint;
    const TimePoint t0{};
    gemini::BatchQueue queue(3);
    std::vector<std::size_t> sent;
    const auto send_all = [&](TimePoint now) {
        queue.release_due(now);
        while (const auto batch = queue.next()) {
            sent.push_back(*batch);
            queue.pop();
        }
    };
    send_all(t0);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(queue.next_release(), std::nullopt) << "nothing waits";

    // 2 fails first, then 0: each comes back when its retry is due, in the order they failed.
    queue.retry_at(2, t0 + 3s);
    queue.retry_at(0, t0 + 3s);
    queue.retry_at(1, t0 + 5s);
    EXPECT_EQ(queue.next_release(), t0 + 3s);
    send_all(t0 + 2s);
    EXPECT_EQ(sent.size(), 3U) << "sent before its retry was due";
    send_all(t0 + 3s);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 2, 2, 0}));
    EXPECT_EQ(queue.next_release(), t0 + 5s);
}

// The quota's pace on its own: the hold that a refusal asks for, bounded, and the allowance
// learned from what went through.
TEST(QuotaPacer, HoldsForTheDelayAskedWithinTheWindow) {
    using TimePoint = gemini::QuotaPacer::TimePoint;
    const TimePoint t0{};
    const std::chrono::milliseconds window = 61000ms;
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> delay;
        std::chrono::milliseconds hold;
    };
    const std::vector<Case> cases = {
        {"as asked", 30000ms, 30000ms},
        {"no delay: the window, as nothing went through in it", std::nullopt, window},
        {"0 s", 0ms, window},
        {"a day", 86400000ms, window},
        {"a few milliseconds: a sixtieth of the window", 10ms, window / 60},
    };
    for (const Case& c : cases) {
        gemini::QuotaPacer pacer(window);
        EXPECT_EQ(pacer.free_at(100, t0), t0) << "held before any refusal: " << c.name;
        pacer.sent(0, 100, t0);
        ASSERT_TRUE(pacer.refused(0, t0, c.delay, 100)) << c.name;
        EXPECT_EQ(pacer.free_at(100, t0), t0 + c.hold) << c.name;
        EXPECT_EQ(pacer.free_at(100, t0 + c.hold + 1s), t0 + c.hold + 1s) << c.name;
    }
    // Without a delay, until the oldest text that went through leaves the window.
    gemini::QuotaPacer pacer(window);
    pacer.sent(0, 40, t0);
    pacer.accepted(0);
    pacer.sent(1, 100, t0 + 20s);
    ASSERT_TRUE(pacer.refused(1, t0 + 20s, std::nullopt, 100));
    EXPECT_EQ(pacer.free_at(40, t0 + 20s), t0 + window);
}

TEST(QuotaPacer, PacesToWhatWentThroughAndKeepsItsBound) {
    using TimePoint = gemini::QuotaPacer::TimePoint;
    const TimePoint t0{};
    gemini::QuotaPacer pacer(61s);
    for (std::size_t batch = 0; batch < 4; ++batch) pacer.sent(batch, 100, t0);
    pacer.accepted(0);
    // Refused out of order: what was sent before the refused batch counts as gone through until
    // its own reply comes.
    ASSERT_TRUE(pacer.refused(2, t0 + 1s, 59000ms, 400));
    EXPECT_EQ(pacer.allowance(), 200U);
    ASSERT_TRUE(pacer.refused(1, t0 + 1100ms, 65000ms, 400));
    ASSERT_TRUE(pacer.refused(3, t0 + 1200ms, 65000ms, 400));
    EXPECT_EQ(pacer.allowance(), 100U);
    // The later refusals of the batches sent together did not move the hold (t0 + 60 s); what
    // went through leaves the window a second after it.
    EXPECT_EQ(pacer.free_at(100, t0 + 2s), t0 + 61s);
    pacer.sent(1, 100, t0 + 61s);
    pacer.accepted(1);
    EXPECT_EQ(pacer.free_at(100, t0 + 61s), t0 + 122s) << "two batches in one window";
    EXPECT_EQ(pacer.free_at(100, t0 + 200s), t0 + 200s);
    // 400 texts at 100 a window, and three windows more.
    EXPECT_EQ(pacer.bound(), 7 * 61s);
    pacer.sent(2, 100, t0 + 300s);
    EXPECT_TRUE(pacer.refused(2, t0 + 1s + 7 * 61s, std::nullopt, 300));
    pacer.sent(2, 100, t0 + 500s);
    EXPECT_FALSE(pacer.refused(2, t0 + 2s + 7 * 61s, std::nullopt, 300)) << "past the bound";
}

} // namespace
