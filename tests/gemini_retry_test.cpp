// The client's one retry rule on its own: which failures are worth another attempt, how long
// each wait is, and when it gives up.

#include "gemini/retry.h"
#include "support/fake_clock.h"
#include "support/fake_gemini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeGemini;

// Builds fake error replies and transport errors, and checks how the client sorts them and how
// long it then waits. The first half feeds tables of cases to failure_of and compares the
// resulting Failure field by field. The second half hands ready-made Failures to a RetrySchedule
// and collects the waits it returns, so a fault in sorting cannot disturb the schedule tests. The
// schedule tests run on a FakeClock and no real time needs to pass.
json retry_info(const char* delay) {
    return {{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", delay}};
}
// Makes a QuotaFailure detail with a single violation. The model and metric are left out of the
// JSON when null, so a case can offer the quota id as the only evidence.
json quota(const char* id, const char* model = nullptr, const char* metric = nullptr) {
    json violation = {{"quotaId", id}};
    if (model != nullptr) violation["quotaDimensions"] = {{"location", "global"}, {"model", model}};
    if (metric != nullptr) violation["quotaMetric"] = metric;
    return {{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
            {"violations", json::array({violation})}};
}

struct ReplyCase {
    const char* name;
    long status;
    json details;
    bool transient;
    // Empty means that the reply named no delay, which differs from a delay of zero: the last row
    // expects 0ms.
    std::optional<std::chrono::milliseconds> server_delay;
    bool per_minute_quota;
    // Rows that omit it are judged with a default scope; the rows ending in embed are judged as an
    // embedding request.
    gemini::QuotaScope scope = {};
};

TEST(RetryRule, ClassesEachReplyOfTheService) {
    const json none = json::array();
    // With this scope a quota counts by its kind as well as its model: a generate quota is
    // expected not to count as the per-minute quota even when its dimensions name the embedding
    // model.
    const gemini::QuotaScope embed{"embed", "gemini-embedding-001"};
    const char* embed_minute = "EmbedContentRequestsPerMinutePerUserPerProjectPerModel-FreeTier";
    const char* generate_minute = "GenerateRequestsPerMinutePerProjectPerModel-FreeTier";
    const std::vector<ReplyCase> cases = {
        {"bad request", 400, none, false, std::nullopt, false},
        {"forbidden", 403, none, false, std::nullopt, false},
        {"no such model", 404, none, false, std::nullopt, false},
        {"request time-out", 408, none, true, std::nullopt, false},
        {"too many, no delay", 429, none, true, std::nullopt, false},
        {"per-minute quota", 429,
         json::array({quota("GenerateRequestsPerMinutePerProjectPerModel"), retry_info("7s")}),
         true, 7000ms, true},
        {"per-day quota", 429,
         json::array({quota("GenerateRequestsPerDayPerProjectPerModel"), retry_info("7s")}), false,
         7000ms, false},
        {"internal", 500, none, true, std::nullopt, false},
        {"not implemented", 501, none, false, std::nullopt, false},
        {"bad gateway", 502, none, true, std::nullopt, false},
        {"unavailable, with a delay", 503, json::array({retry_info("1.5s")}), true, 1500ms, false},
        {"gateway time-out", 504, none, true, std::nullopt, false},
        // What an embedding request counts against, and what it does not.
        {"embedding quota of the model", 429,
         json::array({quota(embed_minute, "gemini-embedding-001",
                            "generativelanguage.googleapis.com/embed_content_free_tier_requests"),
                      retry_info("59s")}),
         true, 59000ms, true, embed},
        {"embedding quota under another name of an embedding model", 429,
         json::array({quota(embed_minute, "models/gemini-embedding-1.0")}), true, std::nullopt,
         true, embed},
        {"a quota of generate requests", 429,
         json::array({quota(generate_minute, "gemini-embedding-001"), retry_info("20s")}), true,
         20000ms, false, embed},
        {"a quota of a chat model", 429,
         json::array(
             {quota("RequestsPerMinutePerProjectPerModel", "gemini-2.5-flash"), retry_info("20s")}),
         true, 20000ms, false, embed},
        {"a daily quota of another kind does not stop the embeddings", 429,
         json::array({quota("GenerateRequestsPerDayPerProjectPerModel-FreeTier")}), true,
         std::nullopt, false, embed},
        {"the embeddings' daily quota stops them", 429,
         json::array({quota("EmbedContentRequestsPerDayPerUserPerProjectPerModel-FreeTier",
                            "gemini-embedding-001"),
                      retry_info("45s")}),
         false, 45000ms, false, embed},
        {"a delay only in RetryInfo", 429, json::array({retry_info("0s")}), true, 0ms, true, embed},
    };
    for (const auto& c : cases) {
        net::Response reply;
        reply.status = c.status;
        // The row's name becomes the message, so it must not contain words that read as a retry
        // delay. The status text is the same for every row, which leaves the code and the details
        // to decide the outcome.
        reply.body =
            FakeGemini::error_body(static_cast<int>(c.status), "STATUS", c.name, c.details);
        const gemini::Failure failure = gemini::failure_of(reply, c.scope);
        EXPECT_EQ(failure.transient, c.transient) << c.name;
        EXPECT_EQ(failure.server_delay, c.server_delay) << c.name;
        EXPECT_EQ(failure.per_minute_quota, c.per_minute_quota) << c.name;
        // The wording is left free, but the number, such as 429, must appear in it.
        EXPECT_NE(failure.description.find(std::to_string(c.status)), std::string::npos)
            << c.name << ": " << failure.description;
    }
    // The delay that only the message gives makes it a per-minute quota too.
    net::Response worded;
    worded.status = 429;
    // No details are passed here, so the message is the only source of the delay: 45.6s becomes
    // 45600ms.
    worded.body = FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "Please retry in 45.6s.");
    const gemini::Failure failure = gemini::failure_of(worded, embed);
    EXPECT_TRUE(failure.per_minute_quota);
    EXPECT_EQ(failure.server_delay, 45600ms);
}

struct TransportCase {
    net::TransportError::Kind kind;
    gemini::TimeOuts timeouts;
    bool transient;
};

TEST(RetryRule, ClassesEachTransportFailureAndTimeOutsAsTheRequestSays) {
    using Kind = net::TransportError::Kind;
    using gemini::TimeOuts;
    // Every kind is paired with both settings, and only timed_out changes its result between them.
    const std::vector<TransportCase> cases = {
        {Kind::may_pass, TimeOuts::retried, true},  {Kind::may_pass, TimeOuts::final, true},
        {Kind::timed_out, TimeOuts::retried, true}, {Kind::timed_out, TimeOuts::final, false},
        {Kind::lasting, TimeOuts::retried, false},  {Kind::lasting, TimeOuts::final, false},
    };
    for (const auto& c : cases) {
        const gemini::Failure failure =
            gemini::failure_of(net::TransportError("cannot reach the service", c.kind), c.timeouts);
        EXPECT_EQ(failure.transient, c.transient)
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.timeouts);
        EXPECT_EQ(failure.description, "cannot reach the service");
        // No reply arrived, so there is no server delay to report.
        EXPECT_FALSE(failure.server_delay);
    }
}

gemini::ClientOptions schedule_options() {
    gemini::ClientOptions options;
    // Five attempts leave room for four waits between them.
    options.max_attempts = 5;
    options.first_retry_delay = 1000ms;
    options.max_retry_delay = 5000ms;
    // Zero jitter lets the tests compare exact waits.
    options.max_retry_jitter = 0ms;
    return options;
}

gemini::Failure transient(std::optional<std::chrono::milliseconds> server_delay = std::nullopt) {
    return {"HTTP 503 UNAVAILABLE", true, server_delay, false};
}

// Runs the schedule as a request does: an attempt, then its wait, until it says stop.
std::vector<std::chrono::milliseconds> waits_of(gemini::RetrySchedule& schedule,
                                                const gemini::Failure& failure) {
    std::vector<std::chrono::milliseconds> waits;
    for (;;) {
        // The attempt is counted before the wait is asked for, because the schedule stops by the
        // number of attempts. The loop has no limit of its own and relies on next_wait returning
        // empty.
        schedule.attempting();
        const auto wait = schedule.next_wait(failure);
        if (!wait) return waits;
        waits.push_back(*wait);
    }
}

TEST(RetrySchedule, DoublesUpToItsCapAndGivesUpAfterTheLastAttempt) {
    const gemini::ClientOptions options = schedule_options();
    test_support::FakeClock clock;
    gemini::RetrySchedule schedule(options, clock);
    // The wait doubles from 1000ms: 1000, 2000, 4000, then 8000 held to the cap of 5000.
    EXPECT_EQ(waits_of(schedule, transient()),
              (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 5000ms}));
    EXPECT_EQ(schedule.attempts(), 5);
    EXPECT_EQ(schedule.give_up(transient()), "HTTP 503 UNAVAILABLE (gave up after 5 attempts)");
}

TEST(RetrySchedule, TakesTheServersDelayWhenLongerWithinTheCap) {
    const gemini::ClientOptions options = schedule_options();
    test_support::FakeClock clock;
    gemini::RetrySchedule longer(options, clock);
    // Each wait is the larger of the doubling delay and the server's 3000ms, then capped. The
    // doubling carries on underneath, so the third wait is 4000ms and not 6000ms.
    EXPECT_EQ(waits_of(longer, transient(3000ms)),
              (std::vector<std::chrono::milliseconds>{3000ms, 3000ms, 4000ms, 5000ms}));
    gemini::RetrySchedule beyond_the_cap(options, clock);
    // A server delay past the cap is cut to 5000ms; it does not end the retries.
    EXPECT_EQ(waits_of(beyond_the_cap, transient(60000ms)),
              (std::vector<std::chrono::milliseconds>(4, 5000ms)));
}

TEST(RetrySchedule, ALastingFailureIsNotRetriedAndKeepsItsDescription) {
    const gemini::ClientOptions options = schedule_options();
    test_support::FakeClock clock;
    gemini::RetrySchedule schedule(options, clock);
    const gemini::Failure lasting{"HTTP 400 INVALID_ARGUMENT: bad", false, std::nullopt, false};
    // The first next_wait already returns empty, so just one attempt is counted.
    EXPECT_TRUE(waits_of(schedule, lasting).empty());
    // Without any retry the description stays bare, with no note about giving up.
    EXPECT_EQ(schedule.give_up(lasting), "HTTP 400 INVALID_ARGUMENT: bad");
}

TEST(RetrySchedule, AddsTheClocksJitterWithinItsBound) {
    gemini::ClientOptions options = schedule_options();
    options.max_retry_jitter = 300ms;
    test_support::FakeClock clock;
    // One value within the bound, one above it and one below zero.
    std::vector<std::chrono::milliseconds> drawn = {120ms, 5000ms, -50ms};
    clock.jitter_source = [&](std::chrono::milliseconds at_most) {
        EXPECT_EQ(at_most, 300ms);
        const auto next = drawn.front();
        // Each call uses up a value, and front() on an empty vector is undefined, so the test must
        // not draw more than three times.
        drawn.erase(drawn.begin());
        return next;
    };
    gemini::RetrySchedule schedule(options, clock);
    std::vector<std::chrono::milliseconds> waits;
    // Three fixed turns match the three drawn values; waits_of would go on to a fourth wait.
    for (int i = 0; i < 3; ++i) {
        schedule.attempting();
        // An early stop shows up as -1ms in the comparison below.
        waits.push_back(schedule.next_wait(transient()).value_or(-1ms));
    }
    // A source that strays beyond the bound is held to it.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1120ms, 2300ms, 4000ms}));
}

} // namespace
