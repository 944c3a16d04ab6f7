// Where the key may go: the service's base address, the upload address it hands back, model ids
// as path segments, and the key as it may stand in a header.

#include "gemini/address.h"
#include "gemini/client.h"
#include "gemini/service_error.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(BaseUrl, OnlyHttpsOrLoopbackHttpIsAccepted) {
    EXPECT_EQ(gemini::resolve_base_url(nullptr), "https://generativelanguage.googleapis.com");
    for (const char* accepted :
         {"https://gateway.example.com/", "http://127.0.0.1:8080", "http://localhost:1",
          "http://[::1]:9", "http://127.1.2.3", "HTTPS://Example.com"}) {
        EXPECT_NO_THROW(gemini::resolve_base_url(accepted)) << accepted;
    }
    // The trailing slash is dropped, so a path starting with a slash can be appended without
    // doubling it.
    EXPECT_EQ(gemini::resolve_base_url("https://gateway.example.com/"),
              "https://gateway.example.com");
    for (const char* refused : {"http://example.com", "http://10.0.0.1",
                                "http://127.0.0.1.evil.com", "http://127.0.0.1@evil.com",
                                "ftp://127.0.0.1", "http://[::2]", "127.0.0.1:80", "http://"}) {
        EXPECT_THROW(gemini::resolve_base_url(refused), gemini::ServiceError) << refused;
    }
}

// The one security-sensitive step of the upload: where the file's bytes (and the key) go.
TEST(UploadAddress, TakesTheBasesHostWhenOverriddenAndRefusesPlainHttp) {
    const std::string service = "https://upload.example.com:8443/upload/v1beta/files?upload_id=u1";
    // With false as the last argument the service's address comes back unchanged, although its
    // host and port differ from the base's.
    EXPECT_EQ(gemini::upload_address(&service, "https://generativelanguage.googleapis.com", false),
              service);
    // With true, scheme, host and port come from the base, while the path and the upload_id query
    // stay the service's.
    EXPECT_EQ(gemini::upload_address(&service, "http://127.0.0.1:9000", true),
              "http://127.0.0.1:9000/upload/v1beta/files?upload_id=u1");
    for (const std::string refused : {"http://upload.example.com/u", "ftp://x/u", "not a url",
                                      "https://user@evil.example/u", ""}) {
        EXPECT_THROW(
            gemini::upload_address(&refused, "https://generativelanguage.googleapis.com", false),
            gemini::ServiceError)
            << refused;
    }
    // A null pointer, no address at all, is refused too rather than replaced by the base.
    EXPECT_THROW(
        gemini::upload_address(nullptr, "https://generativelanguage.googleapis.com", false),
        gemini::ServiceError);
}

TEST(BaseUrl, EmptyCountsAsNotSet) {
    EXPECT_EQ(gemini::resolve_base_url(""), "https://generativelanguage.googleapis.com");
    EXPECT_EQ(gemini::GeminiClient("k", {""}).base_url(),
              "https://generativelanguage.googleapis.com");
}

TEST(BaseUrl, RefusedBaseFailsTheClientsCreation) {
    EXPECT_THROW(gemini::GeminiClient("k", {"http://192.0.2.1:80"}), gemini::ServiceError);
}

struct KeyCase {
    const char* given;
    // An empty string is not a refusal: a key of blanks alone is trimmed to "" and returned.
    std::optional<std::string> sent; // nothing: refused
};

TEST(ApiKey, IsSentWithoutTheBlanksAroundItAndNeverWithAControlCharacter) {
    // Tab and line feed are control characters too, yet pass at the ends because trimming comes
    // before the check; inside the key, as in "ab\ncd", they are refused.
    const std::vector<KeyCase> cases = {
        {"abc", "abc"},
        {"  abc\t\n", "abc"},
        {"a b", "a b"},
        {" \t\r\n", ""},
        {"", ""},
        {"ab\ncd", std::nullopt},
        {"ab\x01", std::nullopt},
        {"ab\x7F", std::nullopt},
        {"鍵\u3000", "鍵\u3000"}, // only ASCII blanks are taken off
    };
    for (const auto& c : cases) {
        if (c.sent) {
            EXPECT_EQ(gemini::checked_api_key(c.given), *c.sent) << c.given;
        } else {
            const std::string description = test_support::failure_text<gemini::ServiceError>(
                [&] { gemini::checked_api_key(c.given); });
            EXPECT_FALSE(description.empty()) << "accepted: " << c.given;
            // Error text may be printed or logged, so it must not repeat the key.
            EXPECT_EQ(description.find(c.given), std::string::npos) << "it shows the key";
        }
    }
}

struct ModelCase {
    const char* id;
    const char* resource;
};

TEST(ModelResource, IsOneEncodedSegmentInItsCollection) {
    // A leading models/ or tunedModels/ is kept as the collection, otherwise models/ is put in
    // front. The rest is percent-encoded whole, so "../files/x" cannot climb out of the collection
    // and "?" or "#" cannot start a query or fragment.
    const std::vector<ModelCase> cases = {
        {"gemini-flash-latest", "models/gemini-flash-latest"},
        {"models/gemini-flash-latest", "models/gemini-flash-latest"},
        {"tunedModels/my-model", "tunedModels/my-model"},
        {"tunedModels/a/b", "tunedModels/a%2Fb"},
        {"../files/x", "models/..%2Ffiles%2Fx"},
        {"a?key=1#f", "models/a%3Fkey%3D1%23f"},
        {"", "models/"},
    };
    for (const auto& c : cases) EXPECT_EQ(gemini::model_resource(c.id), c.resource) << c.id;
}

} // namespace
