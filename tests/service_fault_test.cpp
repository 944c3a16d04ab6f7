// The window under service faults: refused connections, connections dropped in the middle of
// an upload or a reply, and replies that never come. Each ends as its handler says and leaves
// the window usable.

#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/raw_server.h"
#include "support/window_fixture.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

using test_support::CaptureStream;
using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

class ServiceFaultTest : public test_support::FeatureWindowFixture {
protected:
    brackenfoldBase& open_against(const std::string& base) {
        service_.base_url = base;
        service_.options = test_support::fast_client_options(2);
        service_.options.connect_timeout = 1000ms;
        make_db();
        return open_window({"chat-model", "fault-key", dir_.path().string()});
    }

    // A short time-out for the one kind of request that is meant to time out in the next
    // press; every other step keeps limits that a slow machine meets.
    enum class Stalls { generate, embed };
    void time_out_soon(Stalls stalls) {
        gemini::ClientOptions options = test_support::fast_client_options(2);
        options.connect_timeout = 1000ms;
        (stalls == Stalls::generate ? options.generate_timeout : options.request_timeout) = 300ms;
        service_.options = options;
    }
    void time_out_normally() { service_.options = test_support::fast_client_options(2); }

    void write_and_choose(const char* name, const std::string& content) {
        choose(write(name, content));
    }

    // Both areas hold text and the question button is on, so that any change shows.
    void fill_window() {
        window_->textStruct->setPlainText(QStringLiteral("result before"));
        window_->textQ->setPlainText(QStringLiteral("question before"));
        window_->buttonQ->setEnabled(true);
    }

    // The window still answers: a hierarchy press works.
    void expect_usable() {
        window_->combo->setCurrentIndex(0);
        QTest::mouseClick(window_->buttonKaisou, Qt::LeftButton);
        EXPECT_TRUE(text_of(window_->textStruct).startsWith(QStringLiteral("製品名：1\n")));
    }

    // Presses `button` and expects the failure on standard error, nothing on standard output,
    // the areas unchanged and the question button off.
    void expect_upload_failure(QPushButton* button, const std::string& description_part) {
        fill_window();
        CaptureStream out(std::cout);
        CaptureStream err(std::cerr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_NE(err.text().find(description_part), std::string::npos) << err.text();
        EXPECT_TRUE(out.text().empty()) << out.text();
        EXPECT_FALSE(window_->buttonQ->isEnabled());
        EXPECT_EQ(text_of(window_->textStruct), QStringLiteral("result before"));
        EXPECT_EQ(text_of(window_->textQ), QStringLiteral("question before"));
    }
};

TEST_F(ServiceFaultTest, RefusedConnectionFailsUploadAndSetUpOnStandardError) {
    std::string closed;
    {
        FakeGemini gone;
        closed = gone.base_url();
    }
    auto& w = open_against(closed);
    write_and_choose("talk.mp3", "audio");
    expect_upload_failure(w.buttonMP3, "cannot reach the service");

    write_and_choose("doc.txt", "文書です。");
    w.buttonQ->setEnabled(false);
    CaptureStream err(std::cerr);
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    EXPECT_NE(err.text().find("cannot reach the service"), std::string::npos) << err.text();
    EXPECT_EQ(w.rag_chain, nullptr);
    EXPECT_FALSE(w.buttonQ->isEnabled());
    EXPECT_TRUE(dialogs_.boxes.empty());
    expect_usable();
}

TEST_F(ServiceFaultTest, ConnectionDroppedMidUploadFailsOnStandardError) {
    test_support::UploadDropper dropper;
    auto& w = open_against(dropper.base_url());
    write_and_choose("talk.mp3", std::string(4 << 20, 'a')); // larger than any socket buffer
    expect_upload_failure(w.buttonMP3, "cannot reach the service");
    EXPECT_EQ(dropper.dropped(), 2) << "each attempt starts again and is dropped again";
    expect_usable();
}

TEST_F(ServiceFaultTest, ReplyDroppedOrStalledInGenerateGivesTheServiceFailureReport) {
    FakeGemini fake;
    auto& w = open_against(fake.base_url());
    write_and_choose("talk.mp3", "audio");
    const std::string reply = R"({"candidates":[{"content":{"parts":[{"text":"never whole"}]}}]})";

    FakeGemini::Reply dropped(200, reply);
    dropped.cut_after = 20;
    fake.script(Route::generate, dropped);
    fake.script(Route::generate, dropped);
    fake.script(Route::generate, {200, reply, 5000ms});        // stalls: one attempt only
    std::string report_start = ui::service_failure_report(""); // the fixed lines and the space
    report_start.pop_back();
    for (const char* fault : {"dropped", "stalled"}) {
        if (std::string(fault) == "stalled") time_out_soon(Stalls::generate);
        fill_window();
        CaptureStream out(std::cout);
        QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
        EXPECT_TRUE(out.text().starts_with(report_start)) << fault << out.text();
        EXPECT_NE(out.text().find("cannot reach the service"), std::string::npos) << out.text();
        EXPECT_EQ(text_of(w.textStruct), QStringLiteral("result before")) << fault;
        EXPECT_EQ(text_of(w.textQ), QStringLiteral("question before")) << fault;
        EXPECT_FALSE(w.buttonQ->isEnabled());
    }
    EXPECT_EQ(fake.requests(Route::generate).size(), 3U);
    expect_usable();
}

TEST_F(ServiceFaultTest, StalledEmbeddingFailsTheSetUpAndDroppedChatFailsTheQuestion) {
    FakeGemini fake;
    auto& w = open_against(fake.base_url());
    write_and_choose("doc.txt", "最初の文書です。");
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    ASSERT_NE(w.rag_chain, nullptr);
    EXPECT_EQ(dialogs_.take_boxes().size(), 1U) << "the box of the completed set-up";
    const documents::QuestionPipeline* earlier = w.rag_chain.get();

    // A set-up whose embedding never comes back: standard error, the pipeline kept.
    write_and_choose("doc2.txt", "二つ目の文書です。");
    fake.script(Route::embed, {200, "{}", 5000ms});
    fake.script(Route::embed, {200, "{}", 5000ms});
    w.textQ->setPlainText(QStringLiteral("質問"));
    time_out_soon(Stalls::embed);
    {
        CaptureStream err(std::cerr);
        QTest::mouseClick(w.buttonRag, Qt::LeftButton);
        EXPECT_NE(err.text().find("cannot reach the service"), std::string::npos) << err.text();
    }
    time_out_normally();
    EXPECT_EQ(w.rag_chain.get(), earlier);
    EXPECT_TRUE(w.buttonQ->isEnabled());

    // A question whose reply is cut off: the report, the result area empty, still usable.
    FakeGemini::Reply dropped(200, R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})");
    dropped.cut_after = 10;
    fake.script(Route::generate, dropped);
    fake.script(Route::generate, dropped);
    w.textStruct->setPlainText(QStringLiteral("earlier answer"));
    {
        CaptureStream out(std::cout);
        QTest::mouseClick(w.buttonQ, Qt::LeftButton);
        EXPECT_NE(out.text().find("cannot reach the service"), std::string::npos) << out.text();
    }
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_EQ(text_of(w.textQ), QStringLiteral("質問"));
    QTest::mouseClick(w.buttonQ, Qt::LeftButton);
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("answer to: ")));
}

} // namespace
