/*
 * Runs the Gemini client against local HTTP and TLS servers and checks both what it sends and what
 * it makes of the answers. A test usually scripts replies on the fake service, calls the client,
 * and then inspects the requests the fake recorded; scripted replies are used up in order, after
 * which the fake answers by itself. The fixture's base address decides where a new client
 * connects, so tests that need another server change it before building the client. Delays are
 * watched through an injected clock, while stalls and time-outs run in actual time. The reply
 * parsers and the path helpers are also called directly, without a server.
 */
#include "common/file_kind.h"
#include "common/utf8.h"
#include "gemini/client.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "support/tls_h2_server.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include <sys/stat.h>

namespace {

using nlohmann::json;
using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

// A distinctive value, so that finding it in a path, a body or a description cannot be a
// coincidence.
constexpr const char* k_key = "SECRET-KEY-0123456789";

// The description of the ServiceError that `operation` throws.
template <typename Fn> std::string failure_of_client(Fn&& operation) {
    return test_support::failure_text<gemini::ServiceError>(std::forward<Fn>(operation));
}

// GoogleTest builds a new fixture for each test, so scripted replies, recorded requests, clock
// hooks and files do not carry over from one test to the next.
class ClientTest : public ::testing::Test {
protected:
    // The address comes from the running fake, so fake_ has to stay declared before base_: members
    // are initialised in the order of their declaration, not of this list.
    ClientTest() : base_(fake_.base_url()) {}

    // Each call builds a separate client from the current value of base_. A test that counts
    // connections therefore has to keep one client in a variable, and a test that redirects base_
    // must do so before calling this.
    gemini::GeminiClient client(gemini::ClientOptions options = test_support::fast_client_options(),
                                gemini::Clock* clock = nullptr) {
        return gemini::GeminiClient(k_key, {base_, options, clock});
    }

    std::string audio_file(std::size_t size = 3000) {
        std::string bytes;
        // The bytes step by seven and wrap at 256 (0, 7, 14, ... 252, 3, ...), a pattern in which
        // a shifted or reordered upload shows. The file name is fixed, so a second call replaces
        // the first recording.
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7 % 256);
        test_support::write_file(dir_ / "talk.mp3", bytes);
        return (dir_ / "talk.mp3").string();
    }

    // Looks at each request recorded by fake_: the key must be the whole header value and appear
    // in neither path nor body, nor may a key= query parameter exist. With no recorded requests it
    // passes without checking anything, so tests also check that requests arrived.
    void expect_key_only_in_header() {
        for (const auto& r : fake_.requests()) {
            EXPECT_EQ(r.header("x-goog-api-key"), k_key) << r.path;
            EXPECT_EQ(r.path.find(k_key), std::string::npos) << r.path;
            EXPECT_EQ(r.path.find("key="), std::string::npos) << r.path;
            EXPECT_EQ(r.body.find(k_key), std::string::npos) << r.path;
        }
    }

    FakeGemini fake_;
    std::string base_; // where the clients are sent
    // Used only by clients that are given its address. Its on_sleep hook sees each wait, and
    // jitter_source can replace the random part of a delay.
    test_support::FakeClock clock_;
    test_support::TempDir dir_;
};

// An upload takes two requests: the first announces size and type and is answered with an upload
// address, the second sends the bytes there.
TEST_F(ClientTest, UploadSpeaksTheResumableProtocolAndReachesTheBaseHost) {
    const std::string path = audio_file();
    const gemini::FileRef ref = client().upload(path);
    EXPECT_EQ(ref.uri, "https://generativelanguage.googleapis.com/v1beta/files/f1");
    EXPECT_EQ(ref.mime_type, "audio/mpeg");
    EXPECT_EQ(ref.state, "ACTIVE");

    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2U);
    const auto& start = requests[0];
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.path, "/upload/v1beta/files");
    EXPECT_EQ(start.header("X-Goog-Upload-Protocol"), "resumable");
    EXPECT_EQ(start.header("X-Goog-Upload-Command"), "start");
    // The size is announced before any byte is sent, which binds the second request to exactly
    // this length.
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), "3000");
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "audio/mpeg");
    EXPECT_EQ(start.json(), (json{{"file", {{"displayName", "talk.mp3"}}}}));

    // The upload address named another host; its path and query went to the base's host.
    const auto& bytes = requests[1];
    EXPECT_EQ(bytes.path, "/upload/v1beta/files?upload_id=u1&upload_protocol=resumable");
    // Upload and finalize in one command at offset 0 mean that the whole file goes in a single
    // request, not in chunks.
    EXPECT_EQ(bytes.header("X-Goog-Upload-Command"), "upload, finalize");
    EXPECT_EQ(bytes.header("X-Goog-Upload-Offset"), "0");
    EXPECT_EQ(bytes.header("Content-Length"), "3000");
    EXPECT_EQ(bytes.body_size, 3000U);
    // Built from a list because the first byte is zero: a string made from a C string would end
    // there.
    EXPECT_EQ(bytes.body.substr(0, 3), std::string({0, 7, 14}));
    expect_key_only_in_header();
}

TEST_F(ClientTest, UploadWaitsUntilTheFileIsActive) {
    // The fake reports the file as still processing until it has been asked three times, so upload
    // must keep polling and return only then.
    fake_.polls_until_active = 3;
    const gemini::FileRef ref = client().upload(audio_file());
    EXPECT_EQ(ref.state, "ACTIVE");
    const auto polls = fake_.requests(Route::file_get);
    ASSERT_EQ(polls.size(), 3U);
    for (const auto& poll : polls) EXPECT_EQ(poll.path, "/v1beta/files/f1");
    expect_key_only_in_header();
}

TEST_F(ClientTest, UploadFailsOnFailedStateOnTimeOutAndOnMissingFile) {
    // The HTTP status is 200 here; the failure lies in the file's state, and its message must
    // reach the description.
    FakeGemini::Reply failed{200, R"({"file":{"name":"files/f1","uri":"u","state":"FAILED",)"
                                  R"("error":{"message":"unsupported audio"}}})"};
    // Without this header the reply would be refused for its upload status before the file's state
    // counted.
    failed.headers["X-Goog-Upload-Status"] = "final";
    fake_.script(Route::upload_bytes, failed);
    EXPECT_EQ(failure_of_client([&] { client().upload(audio_file()); }),
              "the service could not process talk.mp3: unsupported audio");

    // So many polls cannot be reached within the 30 ms set below, so the waiting limit is what
    // ends this upload.
    fake_.polls_until_active = 1000000;
    gemini::ClientOptions options = test_support::fast_client_options();
    options.max_processing_wait = 30ms;
    EXPECT_NE(failure_of_client([&] {
                  client(options).upload(audio_file());
              }).find("did not finish processing"),
              std::string::npos);

    EXPECT_NE(
        failure_of_client([&] { client().upload((dir_ / "gone.mp3").string()); }).find("gone.mp3"),
        std::string::npos);
}

TEST_F(ClientTest, RetriedUploadStartsAgainFromTheStartRequest) {
    // Only the step that sends bytes fails. The retry must not reuse the old upload address: the
    // expected routes show a new start request before the bytes are sent again.
    fake_.script(Route::upload_bytes, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    client().upload(audio_file());
    std::vector<std::string> routes;
    for (const auto& r : fake_.requests()) routes.push_back(r.route);
    EXPECT_EQ(routes, (std::vector<std::string>{"upload_start", "upload_bytes", "upload_start",
                                                "upload_bytes"}));
}

TEST_F(ClientTest, GenerateSendsPromptThenFileAndJoinsTheReplyText) {
    // The first part is marked as a thought and must be left out; the two others are joined with
    // nothing between them.
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"思考","thought":true},)"
                       R"({"text":"前半"},{"text":"後半"}]},"finishReason":"STOP"}]})"});
    // The file address names a host of its own, which shows that generate passes the address on
    // unchanged in the body instead of contacting it.
    const gemini::FileRef ref{"files/f1", "https://x/v1beta/files/f1", "audio/mpeg", "ACTIVE", {}};
    EXPECT_EQ(client().generate("models/gemini-2.5-flash", "書き起こして", ref).text, "前半後半");

    const auto requests = fake_.requests(Route::generate);
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The prompt comes before the file in the array of parts, and JSON arrays compare in order.
    // The nested braces follow nlohmann's rule: a list made only of pairs that start with a string
    // becomes an object, other lists become arrays.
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

TEST_F(ClientTest, ReplyWithoutTextIsAFailureNamingTheReason) {
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    // These replies all come with HTTP 200, so the failure must be found in the body. A blocked
    // prompt, a candidate without text, a missing candidate and a body that is no JSON each get
    // their own wording. A line break in the service's explanation becomes a space.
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
    for (const auto& [body, description] : cases) {
        // One reply per case is enough only while such failures are not retried: a second attempt
        // would be answered normally by the fake, and no failure would come out.
        fake_.script(Route::generate, {200, body});
        EXPECT_EQ(failure_of_client([&] { client().generate("m", "p", ref); }), description)
            << body;
    }
}

// A reply with text that the model ended for another reason than its natural end keeps its
// text and says why, whatever the reason is called.
TEST(GenerateReply, TextThatStoppedEarlySaysWhy) {
    // A null finish or message means that the field is absent from the reply, not that it is
    // present and empty.
    struct Case {
        const char* finish;
        const char* message;
        bool cut_at_limit;
        std::string stop_reason;
    };
    // Reasons are passed on by name, including one the client cannot know. STOP and a missing
    // reason both give an empty stop_reason, and MAX_TOKENS alone also sets cut_at_limit.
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
        json candidate = {
            {"content",
             {{"parts", {{{"text", "Safety error incoming in 5, 4"}}}}, {"role", "model"}}},
            {"index", 0}};
        // The field is added only when there is a value, because a JSON string cannot be built
        // from a null pointer.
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
        // A message is kept only next to a stop reason: the one sent with STOP is dropped, the one
        // sent with OTHER stays.
        EXPECT_EQ(parsed.stop_message,
                  c.message != nullptr && !c.stop_reason.empty() ? c.message : "");
    }
}

TEST_F(ClientTest, ChatSendsTemperatureZeroAndOneUserMessage) {
    // The braces in the question must arrive as written; chat fills in no placeholders.
    EXPECT_EQ(client().chat("gemini-x", "質問 {context}", 0.0).text, "answer to: 質問 {context}");
    const auto requests = fake_.requests(Route::generate);
    ASSERT_EQ(requests.size(), 1U);
    const json body = requests[0].json();
    // Temperature 0 has to be sent explicitly, since leaving it out would let the service choose.
    // The presence check must stop the test, because nlohmann's operator[] on a const object
    // requires the key to exist.
    ASSERT_TRUE(body["generationConfig"].contains("temperature"));
    EXPECT_EQ(body["generationConfig"]["temperature"], 0);
    EXPECT_EQ(body["contents"],
              (json{{{"role", "user"}, {"parts", {{{"text", "質問 {context}"}}}}}}));
}

TEST_F(ClientTest, KeyIsSentWithoutSurroundingBlanksAndTheBodyArrivesWhole) {
    for (const std::string& key :
         {std::string(k_key) + "\n", "\t " + std::string(k_key) + "\r\n"}) {
        // Each key gets a server of its own, so the count of one request below holds per key.
        // base_ is redirected before the client is built.
        FakeGemini fake;
        base_ = fake.base_url();
        EXPECT_EQ(gemini::GeminiClient(key, {base_, test_support::fast_client_options()})
                      .chat("m", "q", 0)
                      .text,
                  "answer to: q");
        const auto requests = fake.requests(Route::generate);
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].header("x-goog-api-key"), k_key);
        EXPECT_EQ(requests[0].json()["contents"][0]["parts"][0]["text"], "q");
    }
}

TEST_F(ClientTest, KeyFromAQuotedDotenvValueKeepsTheRequestWellFormed) {
    // What a strict server reads: every header line ends in CR LF, the key header holds the
    // key alone, and the body that Content-Length announces follows the blank line.
    test_support::RawCapture capture(
        R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})");
    // The capturing server keeps the raw bytes of a request, which a parsing server would already
    // have normalised.
    base_ = capture.base_url();
    EXPECT_EQ(gemini::GeminiClient(std::string(k_key) + "\n",
                                   {base_, test_support::fast_client_options()})
                  .chat("m", "q", 0)
                  .text,
              "ok");
    const auto requests = capture.requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& raw = requests[0];
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // The two extra characters keep the CR LF of the last header line, so the key is found even if
    // its header comes last.
    const std::string head = raw.substr(0, head_end + 2);
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') {
            EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    // Line ends on both sides of the match prove that nothing precedes the name or follows the key
    // on that line.
    EXPECT_NE(head.find("\r\nx-goog-api-key: " + std::string(k_key) + "\r\n"), std::string::npos)
        << head;
    // The body starts four characters after the head's end, behind the blank line. A truncated
    // body would make the parse throw.
    EXPECT_EQ(json::parse(raw.substr(head_end + 4))["contents"][0]["parts"][0]["text"], "q");
}

TEST_F(ClientTest, KeyWithAControlCharacterIsRefusedBeforeAnyRequest) {
    // Only blanks around the key are trimmed. A line feed inside it would end the header line
    // early, so such a key is refused together with other control characters.
    for (const std::string key : {"SECRET\nX-Evil: 1", "SECRET\x01KEY", "SECRET\x7FKEY"}) {
        const auto make = [&] {
            // The constructor itself must throw; no request is made here to trigger the check.
            gemini::GeminiClient(key, {base_, test_support::fast_client_options()});
        };
        const std::string description = failure_of_client(make);
        EXPECT_NE(description.find("control character"), std::string::npos) << description;
        // The message may say what is wrong with the key but must not quote any of it.
        EXPECT_EQ(description.find("SECRET"), std::string::npos) << description;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, ModelIdsNameTheirCollection) {
    // A bare id is placed in the models collection, while an id that names its collection keeps
    // it. Only the first slash separates the two: in tunedModels/a/b the rest is the id a/b, whose
    // slash is sent as %2F.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
        {"models/gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
        {"tunedModels/my-model-1", "/v1beta/tunedModels/my-model-1:generateContent"},
        {"tunedModels/a/b", "/v1beta/tunedModels/a%2Fb:generateContent"},
    };
    for (const auto& [model, path] : cases) {
        client().chat(model, "q", 0);
        EXPECT_EQ(fake_.requests(Route::generate).back().path, path) << model;
    }
}

TEST_F(ClientTest, EmptyModelIdFailsWithoutARequest) {
    // An empty id would give a path without a model, so generate, chat and embed each have to
    // refuse it before connecting.
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { client().generate("", "p", ref); }, [&] { client().chat("", "q", 0); },
             [&] { client().embed("", {"t"}, gemini::TaskType::retrieval_query); }}) {
        EXPECT_NE(failure_of_client(operation).find("no model"), std::string::npos);
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, ReplyCutAtTheOutputLimitIsMarked) {
    // The three replies scripted below differ only in the finish reason and are used up in order
    // by the three chat calls.
    const auto reply = [](const char* reason) {
        return FakeGemini::Reply{200, std::string(R"({"candidates":[{"content":{"parts":[)") +
                                          R"({"text":"途中まで"}]},"finishReason":")" + reason +
                                          "\"}]}"};
    };
    fake_.script(Route::generate, reply("MAX_TOKENS"));
    fake_.script(Route::generate, reply("STOP"));
    fake_.script(Route::generate, reply("SAFETY"));
    const gemini::ModelReply cut = client().chat("m", "q", 0);
    EXPECT_EQ(cut.text, "途中まで");
    EXPECT_TRUE(cut.cut_at_limit);
    EXPECT_FALSE(client().chat("m", "q", 0).cut_at_limit);
    // SAFETY also ends a reply early, but not at the output limit, so the mark must stay unset.
    EXPECT_FALSE(client().chat("m", "q", 0).cut_at_limit);
}

TEST_F(ClientTest, ErrorBodiesThatAreNotJsonAreDescribedByTheirText) {
    const std::string long_text(300, 'x');
    // Markup is stripped, with title and heading texts both kept, and a run of white space or
    // control characters becomes one space. Text of 300 characters is cut to 200 plus an ellipsis,
    // and an empty body leaves the status without a colon.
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

TEST_F(ClientTest, FailuresThatWaitingCannotMendAreNotRetried) {
    // TLS spoken to a plain HTTP server: the handshake fails; an unknown host name.
    const test_support::PlainHttpRefuser plain;
    // The top-level domain invalid is reserved and never resolves, so the second address fails at
    // the name lookup.
    for (const std::string& base :
         {plain.https_url(), std::string("https://no-such-host.invalid")}) {
        base_ = base;
        const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
        EXPECT_NE(description.find("cannot reach the service"), std::string::npos) << description;
        // A failure that was retried ends in the number of attempts after which the client gave
        // up; the absence of those words shows that there was one attempt.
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
    // The source receives the largest jitter allowed and returns the one to use, here a fixed 250
    // ms.
    clock_.jitter_source = [&](std::chrono::milliseconds most) {
        asked.push_back(most);
        return 250ms;
    };
    for (int i = 0; i < 3; ++i) {
        fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    }
    EXPECT_EQ(client(options, &clock_).chat("m", "q", 0).text, "answer to: q");
    // The delays before jitter are 1000, 2000 and 4000 ms; 250 ms is added to each. The jitter is
    // not doubled along with them.
    EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{1250ms, 2250ms, 4250ms}));
    EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>(3, 1000ms)));

    // Without an injected source the jitter stays within its bound.
    clock_.jitter_source = nullptr;
    slept.clear();
    fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    client(options, &clock_).chat("m", "q", 0);
    ASSERT_EQ(slept.size(), 1U);
    // The new client starts again at its first delay of 1000 ms, and the random part may add at
    // most another 1000 ms.
    EXPECT_GE(slept[0], 1000ms);
    EXPECT_LE(slept[0], 2000ms);
}

TEST_F(ClientTest, UploadIsAcceptedOnlyWhenTheServiceSaysFinal) {
    // The element type is spelled out because a braced list that mixes string literals with
    // nullptr has no type the loop could deduce.
    for (const char* status : std::initializer_list<const char*>{"active", "cancelled", nullptr}) {
        // The body claims success in each round. Only the status header differs, so the header
        // must be what decides.
        FakeGemini::Reply reply{200, R"({"file":{"name":"files/f1","uri":"u","state":"ACTIVE"}})"};
        if (status != nullptr) reply.headers["X-Goog-Upload-Status"] = status;
        fake_.script(Route::upload_bytes, reply);
        const std::string description = failure_of_client([&] { client().upload(audio_file()); });
        EXPECT_NE(description.find(status != nullptr ? status : "missing"), std::string::npos)
            << description;
    }
    EXPECT_EQ(fake_.requests(Route::upload_bytes).size(), 3U) << "such a reply is not retried";
}

TEST_F(ClientTest, RecordingThatIsNotAFileFailsWithoutARequest) {
    // Opening a pipe for reading blocks until a writer comes, and /dev/zero below never ends. The
    // kind of file must therefore be checked before any reading, or this test would hang.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.mp3");
    for (const char* name : {"pipe.mp3", "zero.mp3"}) {
        const std::string description =
            failure_of_client([&] { client().upload((dir_ / name).string()); });
        EXPECT_NE(description.find("not a regular file"), std::string::npos) << description;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, RecordingThatChangesDuringTheUploadIsSentAsAnnouncedOrFailsOnce) {
    const std::string path = audio_file(3000);
    // Grown after the start request: the announced 3,000 bytes are sent, not more.
    fake_.on_request = [&](Route route) {
        // At the start request the size is already announced, so rewriting the file now puts it at
        // odds with that announcement.
        if (route == Route::upload_start) test_support::write_file(path, std::string(9000, 'g'));
    };
    client().upload(path);
    EXPECT_EQ(fake_.requests(Route::upload_bytes).at(0).body_size, 3000U);

    // Shrunk after the start request: a local failure, not retried.
    audio_file(3000);
    fake_.on_request = [&](Route route) {
        // With 100 of the announced 3,000 bytes left, the body cannot be completed. Sending again
        // would not help, so the failure is reported as local.
        if (route == Route::upload_start) test_support::write_file(path, std::string(100, 's'));
    };
    const std::string description = failure_of_client([&] { client().upload(path); });
    EXPECT_NE(description.find("became shorter"), std::string::npos) << description;
    EXPECT_EQ(description.find("gave up"), std::string::npos) << description;
    // One start request belongs to the grown file above and one to the shrunk file.
    EXPECT_EQ(fake_.requests(Route::upload_start).size(), 2U) << "a shrunk file is not retried";
}

// The path made to name another file during the upload: the bytes sent are those of the file
// whose size was announced.
TEST_F(ClientTest, UploadSendsTheFileItMeasuredWhateverThePathNamesLater) {
    // Both files have the same length, so a size check could not tell them apart; only the
    // contents show which one was sent.
    test_support::write_file(dir_ / "a.mp3", std::string(3000, 'a'));
    test_support::write_file(dir_ / "b.mp3", std::string(3000, 'b'));
    const auto link = dir_ / "talk.mp3";
    std::filesystem::create_symlink(dir_ / "a.mp3", link);
    fake_.on_request = [&](Route route) {
        if (route != Route::upload_start) return;
        // The link is replaced between announcement and sending. Opening the path a second time
        // would read the other file, so measuring and sending have to use the same opened file.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(dir_ / "b.mp3", link);
    };
    client().upload(link.string());
    const auto bytes = fake_.requests(Route::upload_bytes);
    ASSERT_EQ(bytes.size(), 1U);
    EXPECT_EQ(bytes[0].body, std::string(3000, 'a'));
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
    // A reply that is too large is not retried, since the service would probably send the same
    // again.
    EXPECT_EQ(fake_.requests(Route::embed).size(), 1U);
    EXPECT_EQ(gemini::ClientOptions{}.max_reply_bytes, 64U * 1024 * 1024);
}

TEST_F(ClientTest, FinalizeReplyDribbledPastTheRequestTimeOutFails) {
    gemini::ClientOptions options = test_support::fast_client_options();
    options.request_timeout = 400ms;
    FakeGemini::Reply slow{200, R"({"file":{"name":"files/f1","uri":"u","state":"ACTIVE"}})"};
    // The reply would be accepted if it arrived whole, so nothing but its slowness can fail this
    // upload.
    slow.headers["X-Goog-Upload-Status"] = "final";
    slow.dribble = 200ms; // about 14 s for the whole body, each byte well within the low-speed time
    fake_.script(Route::upload_bytes, slow);
    const auto started = std::chrono::steady_clock::now();
    const std::string description =
        failure_of_client([&] { client(options).upload(audio_file()); });
    EXPECT_NE(description.find("did not arrive within 400 ms"), std::string::npos) << description;
    // The service may already hold the finished file, and the time-out of the last step does not
    // start the upload again.
    EXPECT_EQ(fake_.requests(Route::upload_bytes).size(), 1U);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8000ms) << "the reply was waited for";
}

// A model id too long for an address: the request cannot be formed, and says so (not "No URL
// set", as libcurl describes the transfer it then lacks an address for).
TEST_F(ClientTest, RequestThatCannotBeFormedIsNotRetried) {
    // Twenty mebibytes are more than libcurl accepts in an address, so the failure comes before
    // any connection.
    const std::string description =
        failure_of_client([&] { client().chat(std::string(20 * 1024 * 1024, 'm'), "q", 0); });
    EXPECT_TRUE(description.starts_with("cannot form the HTTP request: the address refused"))
        << description;
    EXPECT_EQ(description.find("gave up"), std::string::npos) << description;
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, ServiceTextIsPrintedAsOneBoundedLine) {
    // The message mixes an escape character, a line feed and a tab with ten mebibytes of text, to
    // test both the cleaning and the cutting of what is printed.
    const std::string message = "bad\x1b[2J\nsecond\tline " + std::string(10 * 1024 * 1024, 'm');
    fake_.script(Route::generate, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", message)});
    const std::string report =
        ui::service_failure_report(failure_of_client([&] { client().chat("m", "q", 0); }));
    const std::string fixed =
        "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n ";
    // This check must stop the test, because the next line takes the part of the report behind the
    // fixed text.
    ASSERT_TRUE(report.starts_with(fixed));
    const std::string line = report.substr(fixed.size());
    EXPECT_TRUE(line.starts_with("HTTP 400 INVALID_ARGUMENT: bad [2J second line mmm"))
        << line.substr(0, 80);
    EXPECT_TRUE(line.ends_with("m\u2026\n"));
    EXPECT_EQ(line.find_first_of("\x1b\t\r"), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // The limit counts code points, not bytes: 27 for the status prefix, 2000 of the message, then
    // one for the ellipsis and one for the line feed, 2029 in all. The ellipsis alone takes three
    // bytes in UTF-8.
    EXPECT_EQ(common::code_point_count(line),
              std::string("HTTP 400 INVALID_ARGUMENT: ").size() + 2000 + 2);
}

TEST_F(ClientTest, EmbeddingsBeyondTheRangeOfFloatsFail) {
    // These are ordinary doubles but lie beyond the largest float, about 3.4028e38. Converted
    // unchecked they would not be finite, so the check has to follow the range of float. 3.0e38
    // below still fits.
    for (const char* value : {"1e300", "-1e300", "3.5e38"}) {
        fake_.script(Route::embed,
                     {200, std::string(R"({"embeddings":[{"values":[0.5,)") + value + "]}]}"});
        EXPECT_EQ(failure_of_client(
                      [&] { client().embed("e", {"a"}, gemini::TaskType::retrieval_document); }),
                  "an embedding value is not finite")
            << value;
    }
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[0.5,3.0e38]}]})"});
    EXPECT_EQ(client().embed("e", {"a"}, gemini::TaskType::retrieval_document).at(0).at(1),
              3.0e38F);
}

// Texts "t0".."t<n-1>" in batches of a hundred.
std::vector<std::string> numbered_texts(int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back("t" + std::to_string(i));
    return texts;
}

TEST_F(ClientTest, BatchesAreInFlightTogetherAndEachVectorFindsItsText) {
    // Later batches answer first: the first waits longest.
    fake_.embed_delay = [](const std::string& first) {
        // The delay falls by 40 ms with each batch, from 320 ms for the first to 40 ms for the
        // eighth, to reverse the answers of those sent together.
        return std::chrono::milliseconds(40 * (8 - std::stoi(first.substr(1)) / 100));
    };
    const auto texts = numbered_texts(750);
    const auto vectors =
        client().embed("gemini-embedding-001", texts, gemini::TaskType::retrieval_document);
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(vectors[i], fake_.embedding(texts[i])) << i;
    EXPECT_EQ(fake_.requests(Route::embed).size(), 8U);
    // The lower bound proves that batches overlap at all, the upper one that the limit on batches
    // in flight is kept.
    EXPECT_GE(fake_.max_concurrent(), 2) << "the batches went one after another";
    EXPECT_LE(fake_.max_concurrent(), 4) << "more batches in flight than allowed";
    // The connections are kept for the whole set-up: no more of them than batches at once.
    std::set<int> connections;
    for (const auto& r : fake_.requests(Route::embed)) connections.insert(r.remote_port);
    EXPECT_LE(connections.size(), 4U);
    EXPECT_NE(fake_.requests(Route::embed)[0].header("Accept-Encoding").find("gzip"),
              std::string::npos);
}

TEST_F(ClientTest, OneBatchInFlightKeepsTheOrder) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // Turns the parallel sending off, so each batch waits for the answer to the one before it.
    options.embed_batches_in_flight = 1;
    const auto texts = numbered_texts(350);
    const auto vectors = client(options).embed("e", texts, gemini::TaskType::retrieval_document);
    EXPECT_EQ(vectors.back(), fake_.embedding("t349"));
    EXPECT_EQ(fake_.max_concurrent(), 1);
    std::vector<std::string> firsts;
    for (const auto& r : fake_.requests(Route::embed)) {
        firsts.push_back(r.json()["requests"][0]["content"]["parts"][0]["text"]);
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"t0", "t100", "t200", "t300"}));
}

TEST_F(ClientTest, FailedBatchIsRetriedAloneWhileTheOthersGoOn) {
    // A 503 is transient. The three other batches must keep their results, so only one further
    // request is allowed, not a second round of four.
    fake_.script(Route::embed, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    const auto texts = numbered_texts(400);
    const auto vectors = client().embed("e", texts, gemini::TaskType::retrieval_document);
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(vectors[i], fake_.embedding(texts[i]));
    EXPECT_EQ(fake_.requests(Route::embed).size(), 5U) << "four batches and one retry";
}

// A server that sends part of a reply and then nothing, the connection left open: the batch
// is given up as stalled and retried, and the set-up does not wait for the request's limit.
TEST_F(ClientTest, StalledReplyIsRetriedAfterTheStallTime) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // The stall limit is far below the request's limit of 60 s, so finishing within the 30 s
    // checked at the end shows that the stall limit ended the wait.
    options.stall_time = std::chrono::seconds(1);
    options.request_timeout = 60000ms;
    const auto texts = numbered_texts(400);
    std::string body = R"({"embeddings":[)";
    // Builds a complete answer for one batch: a hundred vectors of one value each. Any of the
    // batches can take it, whichever asks first.
    for (std::size_t i = 0; i < 100; ++i) body += (i ? "," : "") + std::string(R"({"values":[1]})");
    fake_.script(Route::embed, {200, body + "]}"});
    fake_.script(Route::embed, {200, body + "]}"});
    FakeGemini::Reply stalled{200, body + "]}"};
    // The third scripted reply stops after 40 bytes, in the middle of its JSON, with the
    // connection left open.
    stalled.stall_after = 40;
    fake_.script(Route::embed, stalled);
    // The fourth batch and the retry are answered by the fake itself. Its vectors must have one
    // value like the scripted ones, or the check for equal lengths would fail the call.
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
    // The vector depends on the text alone, so the test can compute what it expects without asking
    // the server.
    return FakeGemini::embeddings_body(json::parse(request.body), [](const std::string& text) {
        return std::vector<float>{static_cast<float>(text.size()), 1.0F};
    });
}

TEST(ClientOverTls, BatchesOfAConnectionThatStalledAfterCloseNotifyAreSentAgain) {
    // The server is to have the four batches together before it breaks the connection, and 40
    // bytes are too few for a complete reply.
    test_support::TlsH2Server server(embeddings_for, {.hold_until = 4, .sent_bytes = 40});
    gemini::ClientOptions options = test_support::fast_client_options();
    options.stall_time = std::chrono::seconds(1);
    // Far beyond the test's own limit (CTest's TIMEOUT): only the stall limit can end the wait.
    options.request_timeout = 600000ms;
    options.ca_file = server.ca_file();
    // Declared after the server and therefore destroyed before it, so the client lets go of its
    // connections while the server still exists.
    gemini::GeminiClient client(k_key, {server.base_url(), options, nullptr});
    std::vector<std::string> texts;
    // The four katakana take 12 bytes, so sizes run from 13 to 49 and repeat after 37 texts. A
    // hundred is no multiple of 37, so batches put in each other's place would give wrong sizes
    // and be noticed.
    for (int i = 0; i < 400; ++i) texts.push_back(std::string(1 + i % 37, 'a') + "テキスト");
    const auto vectors = client.embed("e", texts, gemini::TaskType::retrieval_document);
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(vectors[i], (std::vector<float>{static_cast<float>(texts[i].size()), 1.0F}));
    }
    const auto requests = server.requests();
    // Connection 0 is the first one accepted; counting its requests shows that the batches were
    // multiplexed there and not spread over several connections.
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
    // The certificate is refused during the handshake, before any HTTP request can be sent.
    EXPECT_TRUE(server.requests().empty());
}

// One client, one connection: the requests of a transcription, and those of questions, reuse it.
TEST_F(ClientTest, AClientsRequestsShareOneConnection) {
    fake_.polls_until_active = 2;
    // The client is kept in a variable because each call of client() builds a new one with
    // connections of its own.
    auto transcribing = client();
    // The upload is an argument and so finishes, polls included, before generate sends anything.
    transcribing.generate("m", "p", transcribing.upload(audio_file()));
    auto asking = client();
    for (int i = 0; i < 2; ++i) {
        asking.embed("e", {"question"}, gemini::TaskType::retrieval_query);
        asking.chat("m", "question", 0);
    }
    std::set<int> transcription_ports;
    std::set<int> question_ports;
    // Embed requests and bodies that contain the word question belong to the second client, the
    // rest to the first. The port of each goes into the matching set, so one entry means one
    // connection.
    for (const auto& r : fake_.requests()) {
        (r.route == "embed" || r.body.find("question") != std::string::npos ? question_ports
                                                                            : transcription_ports)
            .insert(r.remote_port);
    }
    EXPECT_EQ(fake_.requests().size(), 9U); // start, bytes, 2 polls, generate; 2 x (embed, chat)
    EXPECT_EQ(transcription_ports.size(), 1U);
    EXPECT_EQ(question_ports.size(), 1U);
}

TEST_F(ClientTest, PerMinuteQuotaHoldsBackEveryBatch) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // Raised above the 30 s the service asks for, so that the ceiling does not cut the wait short.
    options.max_retry_delay = 60000ms;
    std::vector<std::pair<std::chrono::milliseconds, std::size_t>> pauses; // length, sent so far
    clock_.on_sleep = [&](std::chrono::milliseconds d) {
        // Counting the requests at the start of each sleep lets the loop below check that both
        // first attempts were out and no retry had followed.
        pauses.emplace_back(d, fake_.requests(Route::embed).size());
    };
    const json retry_info = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", "30s"}}});
    fake_.script(Route::embed,
                 {429, FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "slow down", retry_info)});
    fake_.script(Route::embed, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    const auto texts = numbered_texts(200);
    client(options, &clock_).embed("e", texts, gemini::TaskType::retrieval_document);
    EXPECT_EQ(fake_.requests(Route::embed).size(), 4U);
    // The busy batch would be due again after a millisecond, but the quota holds it back too.
    std::chrono::milliseconds held{0};
    for (const auto& [length, sent] : pauses) {
        EXPECT_EQ(sent, 2U) << "a batch went out during the hold";
        // The pauses are added up because the client may wake and sleep again within one hold.
        held += length;
    }
    EXPECT_GE(held, 29000ms);
    EXPECT_LE(held, 31500ms);
}

TEST_F(ClientTest, LastingFailureCancelsTheBatchesInFlight) {
    fake_.embed_delay = [](const std::string& first) {
        // Only the first batch is answered without delay. Waiting for the others would take 20 s,
        // twice the limit checked below.
        return first == "t0" ? 0ms : 20000ms; // the others would be answered far later
    };
    fake_.script(Route::embed, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "too long")});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of_client([&] {
                  client().embed("e", numbered_texts(1000), gemini::TaskType::retrieval_document);
              }),
              "HTTP 400 INVALID_ARGUMENT: too long");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10000ms)
        << "waited for the batches in flight";
    // Ten batches would be needed in all; none may be added to the four in flight once the failure
    // is known.
    EXPECT_LE(fake_.requests(Route::embed).size(), 4U) << "new batches were sent after the failure";
}

// Nesting that no reply of the service has: a failure with a description, never a crash.
TEST(Replies, NestedAMillionLevelsDeepAreFailures) {
    // A parser that recurses once per bracket would exhaust the stack at this depth, so nesting
    // has to be bounded before or during the parse.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // Reading an error reply must not throw, since the result is itself the description of a
    // failure. The unreadable body is quoted as shortened text instead.
    const gemini::ErrorReply error = gemini::parse_error_reply(500, deep);
    EXPECT_TRUE(error.description.starts_with("HTTP 500: [[[")) << error.description.substr(0, 40);
    EXPECT_LE(error.description.size(), 300U);
    // The parsers of successful replies throw instead, as they have no result to give.
    for (const auto& parse :
         std::vector<std::function<void()>>{[&] { gemini::parse_generate_reply(deep); },
                                            [&] { gemini::parse_file_reply(deep, true); },
                                            [&] { gemini::parse_embed_reply(deep); }}) {
        EXPECT_THROW(parse(), gemini::ServiceError);
    }
    // Brackets inside a string are text, not nesting.
    const std::string brackets(200, '[');
    // The 200 brackets stand inside a valid string, so a depth check that merely counted brackets
    // would wrongly reject this reply and lose its status and message.
    EXPECT_EQ(gemini::parse_error_reply(
                  400, R"({"error":{"status":"INVALID_ARGUMENT","message":")" + brackets + R"("}})")
                  .description,
              "HTTP 400 INVALID_ARGUMENT: " + brackets);
}

TEST(EmbedReply, FirstVectorLongerThanAnyModelsIsRefusedBeforeAnythingIsReserved) {
    std::string values;
    // The loop includes the bound, so the vector has exactly one value more than is allowed.
    for (std::size_t i = 0; i <= gemini::k_max_embedding_values; ++i) values += i ? ",1" : "1";
    std::string body = R"({"embeddings":[{"values":[)" + values + "]}]}";
    gemini::VectorsSink sink(1);
    EXPECT_THROW(gemini::EmbedReplyReader().read(body, 0, 1, sink), gemini::ServiceError);
    // A dimension of zero shows that the refusal came before the sink was given a vector length
    // and could set storage aside.
    EXPECT_EQ(sink.dimension(), 0U);
}

TEST(EmbedReply, MalformedRepliesFailWithTheirDescriptions) {
    // A body that starts like JSON but breaks off or goes on past its end is called invalid, while
    // an HTML page is quoted by its text. Where lengths differ, the offending one is named first,
    // then that of the first vector. An empty first vector falls under the same message, with 0
    // for both.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "the service's embedding reply is not valid JSON"},
        {"<html><body>Portal login</body></html>",
         "the service's embedding reply is not JSON: Portal login"},
        {R"({"embeddings":[{"values":[1]}]} x)", "the service's embedding reply is not valid JSON"},
        {R"({"embeddings":[{"values":[1,]}]})", "the service's embedding reply is not valid JSON"},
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
    // Unknown members before, inside and after the embeddings are skipped, nested values and null
    // included, so additions to the reply do not break the reading.
    EXPECT_EQ(gemini::parse_embed_reply(
                  R"({"x":[1,{"y":2}],"embeddings":[{"a":"b","values":[0.5,-2]}],"z":null})"),
              (std::vector<std::vector<float>>{{0.5F, -2.0F}}));
}

TEST_F(ClientTest, ModelIdIsOnePathSegment) {
    EXPECT_EQ(gemini::model_path_segment("models/gemini-2.5-flash"), "gemini-2.5-flash");
    // Only one leading models/ is removed; a second one belongs to the id, and its slash is
    // encoded.
    EXPECT_EQ(gemini::model_path_segment("models/models/x"), "models%2Fx");
    // Encoding the slashes and the question mark keeps such an id from leaving its path segment or
    // starting a query. Dots stay as they are.
    EXPECT_EQ(gemini::model_path_segment("a b/../c?d"), "a%20b%2F..%2Fc%3Fd");
    EXPECT_EQ(gemini::model_path_segment(""), "");
}

TEST_F(ClientTest, EmbedBatchesByHundredInOrder) {
    std::vector<std::string> texts;
    for (int i = 0; i < 250; ++i) texts.push_back("chunk " + std::to_string(i));
    const auto vectors =
        client().embed("gemini-embedding-001", texts, gemini::TaskType::retrieval_document);
    ASSERT_EQ(vectors.size(), 250U);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(vectors[i], fake_.embedding(texts[i]));

    // Sorting by text makes the sizes comparable by position, whatever order the parallel batches
    // arrived in.
    const auto requests = FakeGemini::in_text_order(fake_.requests(Route::embed));
    ASSERT_EQ(requests.size(), 3U);
    std::vector<std::size_t> sizes;
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/v1beta/models/gemini-embedding-001:batchEmbedContents");
        const json body = r.json();
        // 250 texts split into 100, 100 and 50; the remainder goes as a smaller batch and is not
        // padded.
        sizes.push_back(body["requests"].size());
        EXPECT_EQ(body["requests"][0]["model"], "models/gemini-embedding-001");
        EXPECT_EQ(body["requests"][0]["taskType"], "RETRIEVAL_DOCUMENT");
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(requests[2].json()["requests"][49]["content"],
              (json{{"parts", {{{"text", "chunk 249"}}}}}));

    // A question is embedded with its own task type, which must reach the request and not be fixed
    // to the one for documents.
    client().embed("gemini-embedding-001", {"q"}, gemini::TaskType::retrieval_query);
    EXPECT_EQ(fake_.requests(Route::embed).back().json()["requests"][0]["taskType"],
              "RETRIEVAL_QUERY");
}

TEST_F(ClientTest, EmbedChecksCountAndLengths) {
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[1,2]}]})"});
    const auto embed_two = [&] {
        client().embed("e", {"a", "b"}, gemini::TaskType::retrieval_document);
    };
    // With fewer vectors than texts the client could not tell which text lacks one, so the whole
    // call fails.
    EXPECT_EQ(failure_of_client(embed_two), "the service returned 1 embeddings for 2 texts");
    fake_.script(Route::embed, {200, R"({"embeddings":[{"values":[1,2]},{"values":[1,2,3]}]})"});
    EXPECT_NE(failure_of_client(embed_two).find("differing lengths"), std::string::npos);
}

TEST_F(ClientTest, TransientFailuresAreRetriedWithinLimits) {
    // The service names its own waiting time in this detail; 5 ms keeps the test short.
    const json retry_info = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.RetryInfo"}, {"retryDelay", "0.005s"}}});
    fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "overloaded")});
    fake_.script(Route::generate,
                 {429, FakeGemini::error_body(429, "RESOURCE_EXHAUSTED", "slow down", retry_info)});
    // A gateway's error page is not JSON, so the retry has to be decided by the status alone.
    fake_.script(Route::generate, {502, "<html><body>Bad Gateway</body></html>"});
    EXPECT_EQ(client().chat("m", "q", 0).text, "answer to: q");
    // Three failures of different kinds and then the fake's own answer: the fourth attempt
    // succeeds, within the limit of five.
    EXPECT_EQ(fake_.requests(Route::generate).size(), 4U);
}

TEST_F(ClientTest, FailuresAreDescribedAndOnlyTransientOnesRetried) {
    // A daily quota shares status 429 with the passing kind. The quota's id tells them apart, and
    // waiting a few seconds would not bring a daily one back.
    const json per_day = json::array(
        {{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
          {"violations", {{{"quotaId", "GenerateRequestsPerDayPerProjectPerModel-FreeTier"}}}}}});
    // The number of attempts serves twice: as the count of replies to script and as the count of
    // requests expected.
    struct Case {
        FakeGemini::Reply reply;
        std::size_t attempts;
        std::string description;
    };
    // The 404 body is an error object wrapped in an array, which must be read like the bare
    // object. Only the 500 is retried, until its five attempts are used up.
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
         "GenerateRequestsPerDayPerProjectPerModel-FreeTier used up)"},
        {{500, "<html>oops</html>"}, 5, "HTTP 500: oops (gave up after 5 attempts)"},
    };
    for (const Case& c : cases) {
        FakeGemini fake;
        base_ = fake.base_url();
        // Exactly as many failures are scripted as attempts are expected; one attempt more would
        // be answered normally and the call would not fail.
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
    // Each reply takes 5 s against limits of 100 ms, so none arrives in time. Four are needed: one
    // for generate and three for chat.
    for (int i = 0; i < 4; ++i) fake_.script(Route::generate, {200, "{}", 5000ms});
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    EXPECT_NE(failure_of_client([&] {
                  client(options).generate("m", "p", ref);
              }).find("cannot reach the service"),
              std::string::npos);
    // A generate that timed out may still be running at the service, and this one is not repeated,
    // unlike the chat below.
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
        // The server takes a port and gives it up at the end of the block, which leaves an address
        // where nothing listens.
        FakeGemini gone;
        closed_base = gone.base_url();
    }
    base_ = closed_base;
    const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
    EXPECT_NE(description.find("cannot reach the service"), std::string::npos) << description;
    // Unlike a failed handshake or an unknown name, a refused connection may be a server that is
    // restarting, so all five attempts are made.
    EXPECT_NE(description.find("gave up after 5 attempts"), std::string::npos) << description;
}

TEST_F(ClientTest, KeyNeverAppearsInDescriptions) {
    // The service quotes the key back in its message, so the client has to replace it there before
    // the text becomes a description.
    fake_.script(Route::generate, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT",
                                                               std::string("bad key ") + k_key)});
    const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
    EXPECT_EQ(description.find(k_key), std::string::npos) << description;
    EXPECT_EQ(description, "HTTP 400 INVALID_ARGUMENT: bad key [API key]");
    expect_key_only_in_header();
}

struct ExtensionCase {
    const char* path;
    const char* extension;
};

TEST(PathExtension, FollowsTheLastDotOfTheFinalName) {
    // Both kinds of slash end a folder name, so a dot in a folder gives no extension. Dots at the
    // start of the final name do not count: ..mp3 has none, while a..mp3 has .mp3. Case and
    // trailing blanks are kept as they are, and a final dot is an extension by itself.
    const std::vector<ExtensionCase> cases = {
        {"a.mp3", ".mp3"},
        {"/x/y/a.b.mp3", ".mp3"},
        {"a.MP3", ".MP3"},
        {"a.mp3.txt", ".txt"},
        {"a.mp3 ", ".mp3 "},
        {".mp3", ""},
        {"/music/.mp3", ""},
        {"..mp3", ""},
        {"a..mp3", ".mp3"},
        {"/dir.d/file", ""},
        {"C:\\dir.d\\file", ""},
        {"C:\\x\\a.txt", ".txt"},
        {"dir/.hidden.txt", ".txt"},
        {"", ""},
        {"a.", "."},
        {"/a/b/c.pdf", ".pdf"},
        {"x.tar.gz", ".gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::path_extension(c.path), c.extension) << c.path;
}

} // namespace
