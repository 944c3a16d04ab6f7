// The upload of a recording: the resumable protocol, the file's state, and a file that changes or
// is no file.

#include "support/client_fixture.h"
#include "support/fast_options.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace test_support::client_tests;

// Uploads recordings through the client to a fake server and checks both the result the caller
// gets and the requests the server recorded. A successful upload is a start request, then one with
// the bytes, then polls of the file until it is active. Where the default replies will not do, a
// test first queues a reply for one route, sets the number of polls or hooks on_request, which
// lets it change the file between the two upload requests. Failures come back as text from
// failure_of_client, and the count of recorded requests shows whether the client tried again.
TEST_F(ClientTest, UploadSpeaksTheResumableProtocolAndReachesTheBaseHost) {
    const std::string path = audio_file();
    const gemini::FileRef ref = client().upload(path);
    EXPECT_EQ(ref.uri, "https://generativelanguage.googleapis.com/v1beta/files/f1");
    EXPECT_EQ(ref.mime_type, "audio/mpeg");
    EXPECT_EQ(ref.state, "ACTIVE");

    const auto requests = fake_.requests();
    // The reply to the bytes already says ACTIVE here, so no poll follows as a third request. The
    // assertion is fatal because the code below indexes both entries.
    ASSERT_EQ(requests.size(), 2U);
    const auto& start = requests[0];
    EXPECT_EQ(start.method, "POST");
    EXPECT_EQ(start.path, "/upload/v1beta/files");
    EXPECT_EQ(start.header("X-Goog-Upload-Protocol"), "resumable");
    EXPECT_EQ(start.header("X-Goog-Upload-Command"), "start");
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), "3000");
    EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "audio/mpeg");
    // Only the file's name is announced, not its directory. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(start.json(), (json{{"file", {{"displayName", "talk.mp3"}}}}));

    // The upload address named another host; its path and query went to the base's host.
    const auto& bytes = requests[1];
    EXPECT_EQ(bytes.path, "/upload/v1beta/files?upload_id=u1&upload_protocol=resumable");
    EXPECT_EQ(bytes.header("X-Goog-Upload-Command"), "upload, finalize");
    EXPECT_EQ(bytes.header("X-Goog-Upload-Offset"), "0");
    EXPECT_EQ(bytes.header("Content-Length"), "3000");
    EXPECT_EQ(bytes.body_size, 3000U);
    // The list of chars keeps the leading zero byte, at which a string literal would end.
    EXPECT_EQ(bytes.body.substr(0, 3), std::string({0, 7, 14}));
    expect_key_only_in_header();
}

TEST_F(ClientTest, UploadWaitsUntilTheFileIsActive) {
    // Three polls are needed before the file is active, and exactly three are expected below: the
    // client neither stops early nor asks once more after ACTIVE.
    fake_.polls_until_active = 3;
    const gemini::FileRef ref = client().upload(audio_file());
    EXPECT_EQ(ref.state, "ACTIVE");
    const auto polls = fake_.requests(Route::file_get);
    ASSERT_EQ(polls.size(), 3U);
    for (const auto& poll : polls) EXPECT_EQ(poll.path, "/v1beta/files/f1");
    expect_key_only_in_header();
}

TEST_F(ClientTest, UploadFailsOnFailedStateOnTimeOutAndOnMissingFile) {
    FakeGemini::Reply failed{200, R"({"file":{"name":"files/f1","uri":"u","state":"FAILED",)"
                                  R"("error":{"message":"unsupported audio"}}})"};
    // Without the final status the upload would be refused for its missing header, and the FAILED
    // state in the body would not be what is tested.
    failed.headers["X-Goog-Upload-Status"] = "final";
    fake_.script(Route::upload_bytes, failed);
    EXPECT_EQ(failure_of_client([&] { client().upload(audio_file()); }),
              "the service could not process talk.mp3: unsupported audio");

    // The scripted reply was used up by the upload above, so this one gets the default reply and
    // goes on to poll. A million polls cannot be reached in 30 ms, so the processing wait must end
    // it.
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
    // The 503 is served once, for the first bytes request. The client does not send the bytes
    // again to the address it holds: it asks for a new one, so the two routes alternate.
    fake_.script(Route::upload_bytes, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    client().upload(audio_file());
    std::vector<std::string> routes;
    for (const auto& r : fake_.requests()) routes.push_back(r.route);
    EXPECT_EQ(routes, (std::vector<std::string>{"upload_start", "upload_bytes", "upload_start",
                                                "upload_bytes"}));
}

TEST_F(ClientTest, UploadIsAcceptedOnlyWhenTheServiceSaysFinal) {
    // The list's type is spelled out because it cannot be deduced from string literals mixed with
    // nullptr. The null stands for a reply without the status header.
    for (const char* status : std::initializer_list<const char*>{"active", "cancelled", nullptr}) {
        // The body reports an ACTIVE file on every pass, so only the header can be the cause of
        // the failure.
        FakeGemini::Reply reply{200, R"({"file":{"name":"files/f1","uri":"u","state":"ACTIVE"}})"};
        if (status != nullptr) reply.headers["X-Goog-Upload-Status"] = status;
        fake_.script(Route::upload_bytes, reply);
        const std::string description = failure_of_client([&] { client().upload(audio_file()); });
        EXPECT_NE(description.find(status != nullptr ? status : "missing"), std::string::npos)
            << description;
    }
    // The fake keeps its record across the passes: three statuses with one bytes request each make
    // 3.
    EXPECT_EQ(fake_.requests(Route::upload_bytes).size(), 3U) << "such a reply is not retried";
}

TEST_F(ClientTest, RecordingThatIsNotAFileFailsWithoutARequest) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a client that opened it
    // plainly would hang here.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.mp3").c_str(), 0600), 0);
    // The link's name looks like a recording but leads to a device whose data never ends; the
    // check has to judge what the path resolves to.
    std::filesystem::create_symlink("/dev/zero", dir_ / "zero.mp3");
    for (const char* name : {"pipe.mp3", "zero.mp3"}) {
        const std::string description =
            failure_of_client([&] { client().upload((dir_ / name).string()); });
        EXPECT_NE(description.find("not a regular file"), std::string::npos) << description;
    }
    EXPECT_TRUE(fake_.requests().empty());
}

// A file past the service's 2 GB is refused before a byte goes out.
TEST_F(ClientTest, RecordingOverTheServicesFileLimitFailsWithoutARequest) {
    const std::string path = audio_file(10);
    // The limit itself is allowed, so the smallest refused size is 2147483648 + 1 = 2147483649,
    // the number the message must quote. Neither number fits a signed 32-bit integer.
    std::filesystem::resize_file(path, gemini::k_max_upload_bytes + 1); // sparse
    const std::string description = failure_of_client([&] { client().upload(path); });
    EXPECT_NE(description.find(path), std::string::npos) << description;
    EXPECT_NE(description.find("2147483649 bytes"), std::string::npos) << description;
    EXPECT_NE(description.find("at most 2147483648 bytes"), std::string::npos) << description;
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ClientTest, RecordingThatChangesDuringTheUploadIsSentAsAnnouncedOrFailsOnce) {
    const std::string path = audio_file(3000);
    // Grown after the start request: the announced 3,000 bytes are sent, not more.
    fake_.on_request = [&](Route route) {
        // The hook runs when the start request arrives, after the size was announced and before
        // the bytes are sent, which is the only moment this test is about.
        if (route == Route::upload_start) test_support::write_file(path, std::string(9000, 'g'));
    };
    client().upload(path);
    EXPECT_EQ(fake_.requests(Route::upload_bytes).at(0).body_size, 3000U);

    // Shrunk after the start request: a local failure, not retried.
    audio_file(3000);
    // This replaces the growing hook. The file now holds 100 of the 3000 announced bytes, so the
    // announced length can no longer be met.
    fake_.on_request = [&](Route route) {
        if (route == Route::upload_start) test_support::write_file(path, std::string(100, 's'));
    };
    const std::string description = failure_of_client([&] { client().upload(path); });
    EXPECT_NE(description.find("became shorter"), std::string::npos) << description;
    EXPECT_EQ(description.find("gave up"), std::string::npos) << description;
    // One start request belongs to the grown file and one to the shrunk file; a retry would begin
    // with another start request and make it 3.
    EXPECT_EQ(fake_.requests(Route::upload_start).size(), 2U) << "a shrunk file is not retried";
}

// The path made to name another file during the upload: the bytes sent are those of the file
// whose size was announced.
TEST_F(ClientTest, UploadSendsTheFileItMeasuredWhateverThePathNamesLater) {
    // Both files have the same length, so a check of the size cannot tell them apart; only the
    // letters in the body show which one was sent.
    test_support::write_file(dir_ / "a.mp3", std::string(3000, 'a'));
    test_support::write_file(dir_ / "b.mp3", std::string(3000, 'b'));
    const auto link = dir_ / "talk.mp3";
    std::filesystem::create_symlink(dir_ / "a.mp3", link);
    // The link is turned to b.mp3 once the size of a.mp3 has been announced. A client that opened
    // the path again for the bytes would send the letter b.
    fake_.on_request = [&](Route route) {
        if (route != Route::upload_start) return;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(dir_ / "b.mp3", link);
    };
    client().upload(link.string());
    const auto bytes = fake_.requests(Route::upload_bytes);
    ASSERT_EQ(bytes.size(), 1U);
    EXPECT_EQ(bytes[0].body, std::string(3000, 'a'));
}

TEST_F(ClientTest, FinalizeReplyDribbledPastTheRequestTimeOutFails) {
    gemini::ClientOptions options = test_support::fast_client_options();
    // This limit has to cover the arrival of the whole reply. A limit on silence alone would not
    // trip, since a byte comes every 200 ms.
    options.request_timeout = 400ms;
    FakeGemini::Reply slow{200, R"({"file":{"name":"files/f1","uri":"u","state":"ACTIVE"}})"};
    slow.headers["X-Goog-Upload-Status"] = "final";
    slow.dribble = 200ms; // about 14 s for the whole body, each byte well within the low-speed time
    fake_.script(Route::upload_bytes, slow);
    const auto started = std::chrono::steady_clock::now();
    const std::string description =
        failure_of_client([&] { client(options).upload(audio_file()); });
    EXPECT_NE(description.find("did not arrive within 400 ms"), std::string::npos) << description;
    EXPECT_EQ(fake_.requests(Route::upload_bytes).size(), 1U);
    // The bound lies well above the 400 ms limit, to allow for a slow machine, and well below the
    // 14 s the full body would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8000ms) << "the reply was waited for";
}

} // namespace
