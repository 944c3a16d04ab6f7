// The service's replies: generated text and why it stopped, chat, error bodies, and the embedding
// replies' reader.

#include "common/utf8.h"
#include "support/client_fixture.h"
#include "support/failure.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace test_support::client_tests;

// A model id that already starts with "models/" must not get the prefix twice in the path. The
// part marked as thought is left out of the text, and the two other parts are joined with nothing
// between them.
TEST_F(ClientTest, GenerateSendsPromptThenFileAndJoinsTheReplyText) {
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"思考","thought":true},)"
                       R"({"text":"前半"},{"text":"後半"}]},"finishReason":"STOP"}]})"});
    // Of this reference, the request body carries the URI and the MIME type; the name and the
    // state do not appear in it.
    const gemini::FileRef ref{"files/f1", "https://x/v1beta/files/f1", "audio/mpeg", "ACTIVE", {}};
    EXPECT_EQ(client().generate("models/gemini-2.5-flash", "書き起こして", ref).text, "前半後半");

    const auto requests = fake_.requests(Route::generate);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The whole body is compared, so one extra field, such as a generationConfig, would fail the
    // test. The order of keys in an object does not matter, but "parts" is an array, so the prompt
    // must come before the file.
    const json expected = {
        {"contents",
         {{{"role", "user"},
           {"parts",
            {{{"text", "書き起こして"}},
             {{"fileData",
               {{"mimeType", "audio/mpeg"}, {"fileUri", "https://x/v1beta/files/f1"}}}}}}}}}};
    EXPECT_EQ(requests[0].json(), expected);
    expect_key_only_in_header();
}

// Replies of status 200 can still be failures. Where the service adds its own message it follows
// the reason after a colon, with a line break in it turned into a space; otherwise the reason
// stands alone.
TEST_F(ClientTest, ReplyWithoutTextIsAFailureNamingTheReason) {
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", "the prompt was blocked (SAFETY)"},
        {R"({"candidates":[{"finishReason":"RECITATION"}]})",
         "the reply holds no text (finish reason RECITATION)"},
        {R"({"candidates":[{"content":{"parts":[]},"finishReason":"MAX_TOKENS"}]})",
         "the reply holds no text (finish reason MAX_TOKENS)"},
        {R"({"candidates":[]})", "the reply holds no candidates"},
        {"{not json", "the service's generate reply is not valid JSON"},
        {"<html><title>Portal</title></html>", "the service's generate reply is not JSON: Portal"},
        // As the service writes them: its own explanation goes into the description.
        {R"({"candidates":[{"finishReason":"OTHER","index":0,"finishMessage":)"
         R"("Model failed to generate content due to internal error."}],)"
         R"("usageMetadata":{"promptTokenCount":8,"totalTokenCount":8},)"
         R"("modelVersion":"gemini-2.5-flash","responseId":"r1"})",
         "the reply holds no text (finish reason OTHER: Model failed to generate content due to "
         "internal error.)"},
        {R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT","blockReasonMessage":)"
         R"("The prompt was blocked.\nSee the policy."},"usageMetadata":{"promptTokenCount":3},)"
         R"("modelVersion":"gemini-2.5-flash","responseId":"r2"})",
         "the prompt was blocked (PROHIBITED_CONTENT: The prompt was blocked. See the policy.)"},
    };
    // The match is exact, so a description ending in "gave up after ..." would fail too: such a
    // reply is reported from its first attempt.
    for (const auto& [body, description] : cases) {
        fake_.script(Route::generate, {200, body});
        EXPECT_EQ(failure_of_client([&] { client().generate("m", "p", ref); }), description)
            << body;
    }
}

// A reply with text that the model ended for another reason than its natural end keeps its
// text and says why, whatever the reason is called.
TEST(GenerateReply, TextThatStoppedEarlySaysWhy) {
    // A null finish or message means the field is left out of the reply; the last two members are
    // what the parser must report.
    struct Case {
        const char* finish;
        const char* message;
        bool cut_at_limit;
        std::string stop_reason;
    };
    // A missing finishReason counts as a natural end, just as STOP does, and both give an empty
    // stop_reason. MAX_TOKENS is the one case here that sets cut_at_limit, and it keeps its name
    // as the stop reason as well.
    const std::vector<Case> cases = {
        {"SAFETY", nullptr, false, "SAFETY"},
        {"RECITATION", nullptr, false, "RECITATION"},
        {"OTHER", "Model failed to generate content due to internal error.", false, "OTHER"},
        {"A_REASON_ADDED_LATER", nullptr, false, "A_REASON_ADDED_LATER"},
        {"MAX_TOKENS", nullptr, true, "MAX_TOKENS"},
        {"STOP", "ignored", false, ""},
        {nullptr, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        // The text itself speaks of a safety error, yet the STOP case expects an empty reason: the
        // reason must come from finishReason and not from the words of the answer.
        json candidate = {
            {"content",
             {{"parts", {{{"text", "Safety error incoming in 5, 4"}}}}, {"role", "model"}}},
            {"index", 0}};
        // A JSON string cannot be made from a null pointer, and the last case needs the key to be
        // absent, not present with an empty value.
        if (c.finish != nullptr) candidate["finishReason"] = c.finish;
        if (c.message != nullptr) candidate["finishMessage"] = c.message;
        const json reply = {{"candidates", {candidate}},
                            {"usageMetadata", {{"promptTokenCount", 4}}},
                            {"modelVersion", "gemini-2.5-flash"},
                            {"responseId", "r"}};
        const gemini::ModelReply parsed = gemini::parse_generate_reply(reply.dump());
        EXPECT_EQ(parsed.text, "Safety error incoming in 5, 4");
        EXPECT_EQ(parsed.cut_at_limit, c.cut_at_limit) << c.stop_reason;
        EXPECT_EQ(parsed.stop_reason, c.stop_reason);
        // The message is kept only along with an early stop: OTHER keeps its sentence, while STOP
        // drops "ignored". The null test comes first because most cases have no message to compare
        // with.
        EXPECT_EQ(parsed.stop_message,
                  c.message != nullptr && !c.stop_reason.empty() ? c.message : "");
    }
}

// An answer up to the bound is taken whole, in parts or in one; one past it is refused.
TEST(GenerateReply, AnswerPastTheBoundIsRefused) {
    // Builds a reply with one candidate whose parts are the given texts in order, so that a test
    // can spread an answer over several parts.
    const auto reply_of = [](const std::vector<std::string>& parts) {
        json list = json::array();
        for (const std::string& text : parts) list.push_back({{"text", text}});
        return json{{"candidates", {{{"content", {{"parts", list}}}, {"finishReason", "STOP"}}}}}
            .dump();
    };
    // The bound is 4194304 bytes, so half is 2097152: two halves meet it exactly and must pass.
    const std::size_t half = gemini::k_max_answer_bytes / 2;
    EXPECT_EQ(
        gemini::parse_generate_reply(reply_of({std::string(half, 'a'), std::string(half, 'b')}))
            .text.size(),
        gemini::k_max_answer_bytes);
    // 2097152 + 2097153 = 4194305, one byte too many. Neither part is past the bound by itself, so
    // the check has to be on the sum of the parts.
    EXPECT_EQ(test_support::failure_text<gemini::ServiceError>([&] {
                  gemini::parse_generate_reply(
                      reply_of({std::string(half, 'a'), std::string(half + 1, 'b')}));
              }),
              "the model's answer is 4194305 bytes long, more than the 4194304 bytes a model "
              "sends; it is not shown");
}

// The temperature must be sent even though it is zero; left out, the service would use the model's
// own default.
TEST_F(ClientTest, ChatSendsTemperatureZeroAndOneUserMessage) {
    // The braces must reach the service as they are: the client sends the message without treating
    // {context} as a placeholder.
    EXPECT_EQ(client().chat("gemini-x", "質問 {context}", 0.0).text, "answer to: 質問 {context}");
    const auto requests = fake_.requests(Route::generate);
    ASSERT_EQ(requests.size(), 1U);
    const json body = requests[0].json();
    // Ends the test before the next line reads the key, since operator[] on a const json object
    // must not be given a key that is missing.
    ASSERT_TRUE(body["generationConfig"].contains("temperature"));
    EXPECT_EQ(body["generationConfig"]["temperature"], 0);
    EXPECT_EQ(body["contents"],
              (json{{{"role", "user"}, {"parts", {{{"text", "質問 {context}"}}}}}}));
}

TEST_F(ClientTest, ReplyCutAtTheOutputLimitIsMarked) {
    const auto reply = [](const char* reason) {
        return FakeGemini::Reply{200, std::string(R"({"candidates":[{"content":{"parts":[)") +
                                          R"({"text":"途中まで"}]},"finishReason":")" + reason +
                                          "\"}]}"};
    };
    // Scripted replies are used up in the order they were queued, so the three chats below must
    // keep this order: cut, natural end, safety stop.
    fake_.script(Route::generate, reply("MAX_TOKENS"));
    fake_.script(Route::generate, reply("STOP"));
    fake_.script(Route::generate, reply("SAFETY"));
    const gemini::ModelReply cut = client().chat("m", "q", 0);
    EXPECT_EQ(cut.text, "途中まで");
    EXPECT_TRUE(cut.cut_at_limit);
    EXPECT_FALSE(client().chat("m", "q", 0).cut_at_limit);
    // SAFETY also ends a reply early, but not at the output limit, so the flag stays false; the
    // reason is told through stop_reason instead.
    EXPECT_FALSE(client().chat("m", "q", 0).cut_at_limit);
}

// Tags are dropped and runs of white space and control characters become one space, so title and
// heading both remain. The status comes from the HTTP reply (403), not from the 502 the page
// mentions. An empty body leaves no colon behind.
TEST_F(ClientTest, ErrorBodiesThatAreNotJsonAreDescribedByTheirText) {
    // 300 characters are more than the 200 that are quoted from such a body; the cut is marked
    // with an ellipsis.
    const std::string long_text(300, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<html><head><title>502 Bad Gateway</title></head>\n<body><h1>Bad\tGateway</h1></body>"
         "</html>",
         "HTTP 403: 502 Bad Gateway Bad Gateway"},
        {"Forbidden by proxy\r\n\x1b[31m", "HTTP 403: Forbidden by proxy [31m"},
        {long_text, "HTTP 403: " + std::string(200, 'x') + "\u2026"},
        {"", "HTTP 403"},
    };
    for (const auto& [body, description] : cases) {
        fake_.script(Route::generate, {403, body});
        EXPECT_EQ(failure_of_client([&] { client().chat("m", "q", 0); }), description) << body;
    }
}

TEST_F(ClientTest, ServiceTextIsPrintedAsOneBoundedLine) {
    // Holds an escape sequence, a line break and a tab, each of which could disturb a terminal or
    // break the single line, and then 10 MiB of filler to go past the length limit.
    const std::string message = "bad\x1b[2J\nsecond\tline " + std::string(10 * 1024 * 1024, 'm');
    fake_.script(Route::generate, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", message)});
    const std::string report =
        ui::service_failure_report(failure_of_client([&] { client().chat("m", "q", 0); }));
    const std::string fixed =
        "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n ";
    // An assertion that ends the test, because substr below throws when the report is shorter than
    // the fixed part.
    ASSERT_TRUE(report.starts_with(fixed));
    const std::string line = report.substr(fixed.size());
    EXPECT_TRUE(line.starts_with("HTTP 400 INVALID_ARGUMENT: bad [2J second line mmm"))
        << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with("m\u2026\n"));
    EXPECT_EQ(line.find_first_of("\x1b\t\r"), std::string::npos);
    // The first line break found is also the last character, so the service's text has not added a
    // line of its own.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // 27 characters of prefix, 2000 of message, then the ellipsis and the final line break: 2029.
    // Code points are counted because the ellipsis is one character but three bytes in UTF-8.
    EXPECT_EQ(common::code_point_count(line),
              std::string("HTTP 400 INVALID_ARGUMENT: ").size() + 2000 + 2);
}

// These values fit a double but not a float, whose largest value is about 3.4e38. Narrowed without
// a check they would not stay finite, and such a vector would spoil similarity scores.
TEST_F(ClientTest, EmbeddingsBeyondTheRangeOfFloatsFail) {
    for (const char* value : {"1e300", "-1e300", "3.5e38"}) {
        fake_.script(Route::embed,
                     {200, std::string(R"({"embeddings":[{"values":[0.5,)") + value + "]}]}"});
        EXPECT_EQ(failure_of_client(
                      [&] { client().embed("e", {"a"}, gemini::TaskType::retrieval_document); }),
                  "an embedding value is not finite")
            << value;
    }
    // Just under the largest float, so it must be accepted: the check is on the range, not on a
    // value merely being large.
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[0.5,3.0e38]}]})"});
    EXPECT_EQ(client().embed("e", {"a"}, gemini::TaskType::retrieval_document).at(0).at(1),
              3.0e38F);
}

// Nesting that no reply of the service has: a failure with a description, never a crash.
TEST(Replies, NestedAMillionLevelsDeepAreFailures) {
    // A parser that calls itself once per level would run out of stack at this depth, which ends
    // the process and cannot be caught as an exception.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // The error reader does not throw on a body it cannot use: it quotes the start as plain text,
    // since the HTTP status is still worth reporting.
    const gemini::ErrorReply error = gemini::parse_error_reply(500, deep);
    EXPECT_TRUE(error.description.starts_with("HTTP 500: [[[")) << error.description.substr(0, 40);
    EXPECT_LE(error.description.size(), 300U);
    // The readers of successful replies have nothing to fall back on, so they must throw the
    // client's own error type, which callers can handle.
    for (const auto& parse :
         std::vector<std::function<void()>>{[&] { gemini::parse_generate_reply(deep); },
                                            [&] { gemini::parse_file_reply(deep, true); },
                                            [&] { gemini::parse_embed_reply(deep); }}) {
        EXPECT_THROW(parse(), gemini::ServiceError);
    }
    // Brackets inside a string are text, not nesting.
    const std::string brackets(200, '[');
    // The status and message are still picked out, which shows that the body was read as JSON and
    // not quoted raw as the deep one was.
    EXPECT_EQ(gemini::parse_error_reply(
                  400, R"({"error":{"status":"INVALID_ARGUMENT","message":")" + brackets + R"("}})")
                  .description,
              "HTTP 400 INVALID_ARGUMENT: " + brackets);
}

// A delay asked for only in the message's words is taken as RetryInfo's would be, bounded alike;
// RetryInfo wins where both say one.
TEST(Replies, ADelayInTheMessageIsTakenWhereNoRetryInfoSaysOne) {
    // The message is pasted into the JSON unescaped, so a case must not hold quotes or
    // backslashes. The default of empty details means that no RetryInfo is present.
    const auto delay_of = [](const std::string& message, const std::string& details = "[]") {
        return gemini::parse_error_reply(429,
                                         R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED",)"
                                         R"("message":")" +
                                             message + R"(","details":)" + details + "}}")
            .retry_delay;
    };
    using std::chrono::milliseconds;
    // Seconds may have a fraction (45.6s is 45600 ms), milliseconds are understood, and letter
    // case is ignored. A number with another unit, a unit with no number, or no delay at all gives
    // nullopt rather than zero.
    const std::vector<std::pair<std::string, std::optional<milliseconds>>> cases = {
        {"Quota exceeded. Please retry in 45.6s.", milliseconds(45600)},
        {"please Retry In 250ms", milliseconds(250)},
        {"Please retry in 2 days.", std::nullopt},
        {"Please retry in 100000s.", std::nullopt}, // past a day: no delay at all, as RetryInfo's
        {"Please retry in s.", std::nullopt},
        {"Please retry later.", std::nullopt},
    };
    for (const auto& [message, delay] : cases) EXPECT_EQ(delay_of(message), delay) << message;
    // RetryInfo's 3 seconds is taken although the message asks for 45.6, so the longer delay does
    // not win.
    EXPECT_EQ(
        delay_of("Please retry in 45.6s.",
                 R"([{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"3s"}])"),
        milliseconds(3000));
}

// A key of a type the service no longer takes is said to want a new key, after the service's
// own words; other 401s are left as they are.
TEST(Replies, AKeyOfARefusedTypeIsSaidToNeedANewKey) {
    const std::string hint =
        "; the service no longer accepts an API key of this type: create a new key in Google AI "
        "Studio (https://aistudio.google.com/apikey) and give it in GEMINI_API_KEY";
    // First sign of a refused key type: the wording of the message alone, with no details in the
    // body.
    const std::string oauth =
        R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"Request had invalid )"
        R"(authentication credentials. Expected OAuth 2 access token, login cookie or other )"
        R"(valid authentication credential."}})";
    EXPECT_EQ(gemini::parse_error_reply(401, oauth).description,
              "HTTP 401 UNAUTHENTICATED: Request had invalid authentication credentials. Expected "
              "OAuth 2 access token, login cookie or other valid authentication credential." +
                  hint);
    // Second sign: the reason in ErrorInfo, with a message that says nothing useful. Either sign
    // is enough for the hint.
    const std::string reason =
        R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"no","details":[{"@type":)"
        R"("type.googleapis.com/google.rpc.ErrorInfo","reason":"ACCESS_TOKEN_TYPE_UNSUPPORTED"}]}})";
    EXPECT_EQ(gemini::parse_error_reply(401, reason).description,
              "HTTP 401 UNAUTHENTICATED: no" + hint);
    EXPECT_EQ(gemini::parse_error_reply(
                  401, R"({"error":{"code":401,"status":"UNAUTHENTICATED","message":"bad key"}})")
                  .description,
              "HTTP 401 UNAUTHENTICATED: bad key");
    // The body is the same and still says 401 inside, but the HTTP status passed in is 403: that
    // status decides, so no hint is added.
    EXPECT_EQ(gemini::parse_error_reply(403, oauth).description.find("new key"), std::string::npos);
}

TEST(EmbedReply, FirstVectorLongerThanAnyModelsIsRefusedBeforeAnythingIsReserved) {
    std::string values;
    // The loop runs up to and including the limit, so the vector has one value more than is
    // allowed.
    for (std::size_t i = 0; i <= gemini::k_max_embedding_values; ++i) values += i ? ",1" : "1";
    std::string body = R"({"embeddings":[{"values":[)" + values + "]}]}";
    gemini::VectorsSink sink(1);
    EXPECT_THROW(gemini::EmbedReplyReader().read(body, 0, 1, sink), gemini::ServiceError);
    // A dimension still at zero shows that the sink was never told the vector's length, so the
    // refusal came before any room was set aside for it.
    EXPECT_EQ(sink.dimension(), 0U);
}

// Text after a complete JSON value is refused too. Of differing lengths, the offending one is
// named first and the expected one second, as in "3 and 2"; an empty first vector is refused in
// the same words. 1e400 is too large even for a double.
TEST(EmbedReply, MalformedRepliesFailWithTheirDescriptions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "the service's embedding reply is not valid JSON"},
        {"<html><body>Portal login</body></html>",
         "the service's embedding reply is not JSON: Portal login"},
        {R"({"embeddings":[{"values":[1]}]} x)", "the service's embedding reply is not valid JSON"},
        {R"([{"values":[1]}])", "the embedding reply holds no embeddings"},
        {R"({"other":1})", "the embedding reply holds no embeddings"},
        {R"({"embeddings":{"values":[1]}})", "the embedding reply holds no embeddings"},
        {R"({"embeddings":[{"vals":[1]}]})", "an embedding of the reply holds no values"},
        {R"({"embeddings":[7]})", "an embedding of the reply holds no values"},
        {R"({"embeddings":[{"values":[1,"2"]}]})", "an embedding value is not a number"},
        {R"({"embeddings":[{"values":[1e400]}]})", "an embedding value is not finite"},
        {R"({"embeddings":[{"values":[1,2]},{"values":[1,2,3]}]})",
         "the service returned embeddings of differing lengths (3 and 2)"},
        {R"({"embeddings":[{"values":[]}]})",
         "the service returned embeddings of differing lengths (0 and 0)"},
    };
    for (const auto& [body, description] : cases) {
        EXPECT_EQ(failure_of_client([&] { gemini::parse_embed_reply(body); }), description) << body;
    }
    // A trailing comma is refused in the words of whichever of our checks meets it first: the
    // reader's of the JSON, or the value's (JSON readers tell it apart at different points).
    const std::string trailing =
        failure_of_client([] { gemini::parse_embed_reply(R"({"embeddings":[{"values":[1,]}]})"); });
    EXPECT_TRUE(trailing == "the service's embedding reply is not valid JSON" ||
                trailing == "an embedding value is not a number")
        << trailing;
    // Unknown fields, nested or null, before and after the embeddings and inside one, are skipped,
    // and a whole number such as -2 is accepted as a value.
    EXPECT_EQ(gemini::parse_embed_reply(
                  R"({"x":[1,{"y":2}],"embeddings":[{"a":"b","values":[0.5,-2]}],"z":null})"),
              (std::vector<std::vector<float>>{{0.5F, -2.0F}}));
}

} // namespace
