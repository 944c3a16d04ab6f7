// The key and the model ids on the wire: the key only in its header and in no description, model
// ids as one path segment of their collection.

#include "support/client_fixture.h"
#include "support/fast_options.h"
#include "support/raw_server.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace test_support::client_tests;

// Blanks around the key are trimmed, while a control character inside it is refused (see
// KeyWithAControlCharacterIsRefusedBeforeAnyRequest). A key read from a file often ends in LF or
// CR LF, and both endings are tried here.
TEST_F(ClientTest, KeyIsSentWithoutSurroundingBlanksAndTheBodyArrivesWhole) {
    for (const std::string& key :
         {std::string(k_key) + "\n", "\t " + std::string(k_key) + "\r\n"}) {
        // Each key gets a server of its own, so the count of one request below speaks for this key
        // alone and is not blurred by the pass before.
        FakeGemini fake;
        base_ = fake.base_url();
        EXPECT_EQ(gemini::GeminiClient(key, {base_, test_support::fast_client_options()})
                      .chat("m", "q", 0)
                      .text,
                  "answer to: q");
        const auto requests = fake.requests(Route::generate);
        ASSERT_EQ(requests.size(), 1U);
        // Compared for equality, not searched for: a single blank or CR left on the key would fail
        // here.
        EXPECT_EQ(requests[0].header("x-goog-api-key"), k_key);
        EXPECT_EQ(requests[0].json()["contents"][0]["parts"][0]["text"], "q");
    }
}

TEST_F(ClientTest, KeyFromAQuotedDotenvValueKeepsTheRequestWellFormed) {
    // What a strict server reads: every header line ends in CR LF, the key header holds the
    // key alone, and the body that Content-Length announces follows the blank line.
    test_support::RawCapture capture(
        R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})");
    // This server answers with the fixed reply above whatever it is sent and keeps the bytes as
    // they came, so the checks below do not depend on an HTTP parser that might forgive a
    // malformed header.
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
    // The two extra characters keep the CR LF that ends the last header line. Without them the
    // search for the key's line, which wants CR LF on both sides, would miss the key if its header
    // came last.
    const std::string head = raw.substr(0, head_end + 2);
    // A key sent with its newline would give "key LF CR LF", and that first LF has no CR before
    // it. The test i > 0 keeps head[i - 1] inside the string.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n') {
            EXPECT_TRUE(i > 0 && head[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    EXPECT_NE(head.find("\r\nx-goog-api-key: " + std::string(k_key) + "\r\n"), std::string::npos)
        << head;
    // Four characters, CR LF CR LF, separate head and body. The parse throws if the body is cut
    // short or followed by anything but white space, so it checks both ends of the body.
    EXPECT_EQ(json::parse(raw.substr(head_end + 4))["contents"][0]["parts"][0]["text"], "q");
}

TEST_F(ClientTest, KeyWithAControlCharacterIsRefusedBeforeAnyRequest) {
    // The first key would start a header line of its own if it were sent; the others hold a
    // control character from the low range and DEL (0x7F), which lies above the printable ones and
    // is easily missed by a test for values below 0x20.
    for (const std::string key : {"SECRET\nX-Evil: 1", "SECRET\x01KEY", "SECRET\x7FKEY"}) {
        // Only the constructor runs, and no operation is called on the client, so the refusal has
        // to come from construction itself.
        const auto make = [&] {
            gemini::GeminiClient(key, {base_, test_support::fast_client_options()});
        };
        const std::string description = failure_of_client(make);
        EXPECT_NE(description.find("control character"), std::string::npos) << description;
        // Each key begins with SECRET, so finding that word would mean that the description quotes
        // the key it refuses.
        EXPECT_EQ(description.find("SECRET"), std::string::npos) << description;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, ModelIdsNameTheirCollection) {
    // A bare id goes under models/, an id that already names models/ does not get it twice, and
    // tunedModels/ stays the collection. Only the first slash separates: in "tunedModels/a/b" the
    // second belongs to the id and is sent as %2F.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
        {"models/gemini-2.5-flash", "/v1beta/models/gemini-2.5-flash:generateContent"},
        {"tunedModels/my-model-1", "/v1beta/tunedModels/my-model-1:generateContent"},
        {"tunedModels/a/b", "/v1beta/tunedModels/a%2Fb:generateContent"},
    };
    for (const auto& [model, path] : cases) {
        client().chat(model, "q", 0);
        // The fake keeps the requests of the earlier cases too, so the last one is the one this
        // case has just sent.
        EXPECT_EQ(fake_.requests(Route::generate).back().path, path) << model;
    }
}

TEST_F(ClientTest, EmptyModelIdFailsWithoutARequest) {
    const gemini::FileRef ref{"files/f1", "u", "audio/mpeg", "ACTIVE", {}};
    // An empty id would otherwise leave a path such as "models/:generateContent". The three
    // operations are held as functions so that each passes through the same check.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { client().generate("", "p", ref); }, [&] { client().chat("", "q", 0); },
             [&] { client().embed("", {"t"}, gemini::TaskType::retrieval_query); }}) {
        EXPECT_NE(failure_of_client(operation).find("no model"), std::string::npos);
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, ModelIdIsOnePathSegment) {
    // One leading "models/" is dropped and no more, so "models/models/x" keeps its second one as
    // text of the id. Dots may stay as they are because the slashes around them are escaped:
    // "b/../c" cannot climb out of the collection, and an escaped "?" cannot begin a query. An
    // empty id comes back empty; refusing it is left to the operations.
    EXPECT_EQ(gemini::model_path_segment("models/gemini-2.5-flash"), "gemini-2.5-flash");
    EXPECT_EQ(gemini::model_path_segment("models/models/x"), "models%2Fx");
    EXPECT_EQ(gemini::model_path_segment("a b/../c?d"), "a%20b%2F..%2Fc%3Fd");
    EXPECT_EQ(gemini::model_path_segment(""), "");
}

TEST_F(ClientTest, KeyNeverAppearsInDescriptions) {
    // The service itself repeats the key in its message, so leaving the key out of the client's
    // own wording is not enough: text that comes from a reply has to be masked as well.
    fake_.script(Route::generate, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT",
                                                               std::string("bad key ") + k_key)});
    const std::string description = failure_of_client([&] { client().chat("m", "q", 0); });
    EXPECT_EQ(description.find(k_key), std::string::npos) << description;
    EXPECT_EQ(description, "HTTP 400 INVALID_ARGUMENT: bad key [API key]");
    expect_key_only_in_header();
}

} // namespace
