#pragma once
// The ground of the client's tests: a fake service on 127.0.0.1, clients made against it with
// short limits, a fake clock, a temporary folder for recordings, and the check that the key
// travels only in its header.

#include "gemini/client.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

inline constexpr const char* k_key = "SECRET-KEY-0123456789";

// The description of the ServiceError that `operation` throws.
template <typename Fn> std::string failure_of_client(Fn&& operation) {
    return failure_text<gemini::ServiceError>(std::forward<Fn>(operation));
}

// Texts "t0".."t<n-1>" in batches of a hundred.
inline std::vector<std::string> numbered_texts(int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back("t" + std::to_string(i));
    return texts;
}

class ClientTest : public ::testing::Test {
protected:
    ClientTest() : base_(fake_.base_url()) {}

    gemini::GeminiClient client(gemini::ClientOptions options = fast_client_options(),
                                gemini::Clock* clock = nullptr) {
        return gemini::GeminiClient(k_key, {base_, options, clock});
    }

    std::string audio_file(std::size_t size = 3000) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7 % 256);
        write_file(dir_ / "talk.mp3", bytes);
        return (dir_ / "talk.mp3").string();
    }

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
    FakeClock clock_;
    TempDir dir_;
};

// The names that every test of the client uses: `using namespace test_support::client_tests;`.
namespace client_tests {
using nlohmann::json;
using test_support::ClientTest;
using test_support::failure_of_client;
using test_support::FakeGemini;
using test_support::k_key;
using test_support::numbered_texts;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;
} // namespace client_tests

} // namespace test_support
