/*
 * Drives the window with simulated clicks to check the choice of a file and the ways a
 * transcription ends. A window test queues an answer for the scripted dialog, scripts the fake
 * service where its usual reply will not do, clicks, then reads widgets, boxes, streams and
 * recorded requests. Expected boxes must be taken from the scripted dialogs, since the teardown
 * fails on leftovers. A wrong file type shows in a box, a failed upload on standard error, a
 * missing key or failed generation on standard output. Two tests use a real QFileDialog instead
 * and depend on Qt's event loop.
 */
#include "support/env_guard.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/window_fixture.h"
#include "ui/dialogs.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <utility>

namespace {

using test_support::CaptureStream;
using test_support::FakeDialogs;
using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

class FeatureWindowTest : public test_support::FeatureWindowFixture {
protected:
    brackenfoldBase& open_with_key(std::string key = "test-key") {
        return open_with(std::move(key));
    }

    // The content is 5000 filler bytes, not audio: what counts is the name's extension and the
    // size, which the successful run compares with the uploaded body.
    std::string write_mp3(const char* name = "talk.mp3") {
        return write(name, std::string(5000, 'm'));
    }
};

TEST_F(FeatureWindowTest, FileSelectionShowsThePathAndEnablesBothButtons) {
    auto& w = open_with_key();
    // Enabled by hand so that the check after the choice can tell "left alone" from "disabled".
    w.buttonQ->setEnabled(true);

    // The first dialog cancelled: the info box, nothing else.
    choose(QString());
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info,
                                                           QStringLiteral("キャンセルしました")));
    EXPECT_FALSE(w.buttonMP3->isEnabled());
    EXPECT_FALSE(w.buttonRag->isEnabled());
    EXPECT_TRUE(w.label0->text().isEmpty());
    // No data folder beside the program: the dialog opens in the working directory.
    ASSERT_EQ(dialogs_.open_calls.size(), 1U);
    EXPECT_EQ(dialogs_.open_calls[0].folder, QDir::currentPath());
    EXPECT_EQ(dialogs_.open_calls[0].filter, QStringLiteral("(*.mp3 *.pdf *.txt)"));

    // Made while the window is already open, so the next dialog can start there only if the window
    // looks for the folder at the press, not once at its start.
    std::filesystem::create_directories(dir_ / "prog" / "data");
    // No such file has to exist: choosing stores and shows the path without reading it.
    choose(QStringLiteral("/docs/manual.pdf"));
    EXPECT_EQ(dialogs_.open_calls[1].folder, ui::to_qstring((dir_ / "prog").string() + "/data"));
    EXPECT_EQ(w.file_path, "/docs/manual.pdf");
    EXPECT_EQ(w.label0->text(), QStringLiteral("/docs/manual.pdf"));
    EXPECT_TRUE(w.buttonMP3->isEnabled());
    EXPECT_TRUE(w.buttonRag->isEnabled());
    EXPECT_TRUE(w.buttonQ->isEnabled()) << "choosing a file leaves the question button alone";

    // Cancelled after a choice: the path is forgotten, the label and buttons stay.
    choose(QString());
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info,
                                                           QStringLiteral("キャンセルしました")));
    EXPECT_TRUE(w.file_path.empty());
    EXPECT_EQ(w.label0->text(), QStringLiteral("/docs/manual.pdf"));
    EXPECT_TRUE(w.buttonMP3->isEnabled());

    // A hierarchy disables both; a new choice enables them again.
    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_FALSE(w.buttonMP3->isEnabled());
    EXPECT_FALSE(w.buttonRag->isEnabled());
    EXPECT_EQ(w.label0->text(), QStringLiteral("/docs/manual.pdf"));
    // The label already shows this very path, so the buttons must come back even though its text
    // does not change.
    choose(QStringLiteral("/docs/manual.pdf"));
    EXPECT_TRUE(w.buttonMP3->isEnabled());
    EXPECT_TRUE(w.buttonRag->isEnabled());
}

// E.MP3 and f.Txt must be missing although Qt's name filters ignore case by default: the
// transcription button refuses an upper-case extension, so offering such a file would only lead to
// its error box.
TEST_F(FeatureWindowTest, DialogOffersOnlyWhatTheExtensionTestsAccept) {
    const auto folder = dir_ / "choices";
    std::filesystem::create_directory(folder);
    for (const char* name : {"a.mp3", "b.pdf", "c.txt", "d.wav", "E.MP3", "f.Txt"}) {
        test_support::write_file(folder / name, "x");
    }
    QFileDialog dialog(nullptr, QString(), ui::to_qstring(folder.string()),
                       QStringLiteral("(*.mp3 *.pdf *.txt)"));
    ui::configure_open_dialog(dialog);
    // The listing is read from the model inside Qt's own widget dialog, which holds the entries
    // left after filtering.
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // Waits until the model has read the whole folder, however long that takes here.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    // Shown only once the spy is attached, so that a load finishing early is still counted.
    dialog.show();
    const QModelIndex root = model->index(ui::to_qstring(folder.string()));
    // Both conditions are needed: directoryLoaded may have been emitted for another folder, and
    // canFetchMore turns false for this one only when its entries have been requested. The 30
    // seconds are an upper bound, not a fixed delay.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !loaded.isEmpty() && !model->canFetchMore(root); }, 30000));
    QCoreApplication::processEvents();
    QStringList offered;
    for (int row = 0; row < model->rowCount(root); ++row) {
        offered << model->index(row, 0, root).data().toString();
    }
    // Sorted so that the comparison does not depend on the model's own row order.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"a.mp3", "b.pdf", "c.txt"}));
    dialog.close();
}

// Two thirds are rounded to the nearest pixel, held to at least 800 × 500, then to the screen
// itself. 1366 gives 910.67, so 911; 1024 × 600 gives 683 × 400, raised to 800 × 500; on 640 × 480
// that minimum would not fit, so the whole screen is used.
TEST(OpenDialogSize, TwoThirdsOfTheScreenWithinReason) {
    const std::pair<QSize, QSize> cases[] = {
        {{1920, 1080}, {1280, 720}},
        {{1366, 768}, {911, 512}},
        {{1024, 600}, {800, 500}},
        {{640, 480}, {640, 480}},
    };
    for (const auto& [room, expected] : cases) {
        EXPECT_EQ(ui::open_dialog_size(room), expected) << room.width() << "x" << room.height();
    }
}

TEST_F(FeatureWindowTest, FileDialogLeavesTheConfigurationFolderEmpty) {
    const auto home = dir_ / "home";
    std::filesystem::create_directories(home / "config");
    // Qt keeps file dialog state in the user's settings, so both variables must point into the
    // temporary folder before the dialog exists; whatever it saved would then turn up under home.
    env_.set("HOME", home.string());
    env_.set("XDG_CONFIG_HOME", (home / "config").string());
    bool cancelled = false;
    QSize opened_at;
    // open_file blocks in the dialog's own event loop, so the rejection has to be queued
    // beforehand and runs inside that loop. The flag proves that a QFileDialog really was open, as
    // an empty result alone would not.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            cancelled = true;
            opened_at = dialog->size();
            dialog->reject();
        }
    });
    EXPECT_TRUE(ui::QtDialogs()
                    .open_file(nullptr, ui::to_qstring(dir_.path().string()),
                               QStringLiteral("(*.mp3 *.pdf *.txt)"))
                    .isEmpty());
    ASSERT_TRUE(cancelled);
    // Opened at a size that shows its columns: two thirds of the 1920 × 1080 screen.
    EXPECT_EQ(opened_at,
              ui::open_dialog_size(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_GE(opened_at.width(), 1280);
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        // The config folder was made by this test; an entry within it would still be listed.
        if (entry.path() != home / "config") written.push_back(entry.path().string());
    }
    // front() is evaluated only when the check fails, and then the list has an entry.
    EXPECT_TRUE(written.empty()) << written.front();
}

TEST_F(FeatureWindowTest, ReplyCutAtTheOutputLimitIsShownAndSaidToBeIncomplete) {
    auto& w = open_with_key();
    choose(ui::to_qstring(write_mp3()));
    // The reply is a normal 200 whose finishReason alone marks it as cut, so the partial text has
    // to be kept and the report added to it.
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"前半だけ"}]},)"
                       R"("finishReason":"MAX_TOKENS"}]})"});
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("前半だけ"));
    EXPECT_EQ(out.text(), ui::k_cut_at_limit_report);
}

TEST_F(FeatureWindowTest, WithoutKeyOnlyTheReportIsWritten) {
    auto& w = open_with_key("");
    // The path has the wrong extension and does not exist, yet neither is complained about: the
    // key is checked first.
    choose(QStringLiteral("/nowhere/file.wav"));
    const auto before = snapshot();
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    EXPECT_EQ(out.text(), "APIキーが設定されていません。\n\n");
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fake_.requests().empty());
    EXPECT_EQ(dialogs_.boxes.size(), 0U);
}

TEST_F(FeatureWindowTest, WrongExtensionGivesTheErrorBox) {
    auto& w = open_with_key();
    // Only a final lower-case .mp3 counts. The others are an upper-case extension, .mp3 before the
    // real extension, .mp3 in a folder's name, and a file called just .mp3, where the leading dot
    // begins the name and not an extension.
    for (const QString& path : {QStringLiteral("/a/talk.MP3"), QStringLiteral("/a/talk.mp3.txt"),
                                QStringLiteral("/a.mp3/talk"), QStringLiteral("/a/.mp3")}) {
        choose(path);
        w.buttonQ->setEnabled(true);
        dialogs_.take_boxes();
        // Taken with the question button enabled, so the comparison also shows that a refused file
        // does not disable it, unlike a failed upload or generation.
        const auto before = snapshot();
        CaptureStream out(std::cout);
        QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
        EXPECT_EQ(dialogs_.take_boxes(),
                  test_support::one_box(test_support::BoxKind::error,
                                        QStringLiteral("mp3ファイルを選択してください！")))
            << path.toStdString();
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(out.text().empty());
    }
    // A cancelled dialog after a choice leaves the empty path: the same box.
    choose(QString());
    dialogs_.take_boxes();
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    const auto boxes = dialogs_.take_boxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].kind, test_support::BoxKind::error);
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(FeatureWindowTest, SuccessfulTranscriptionFillsTheResultAreaAlone) {
    auto& w = open_with_key();
    // The space, the Japanese characters and the extra dot check that such a name is still
    // accepted and uploaded.
    choose(ui::to_qstring(write_mp3("会議 録音.v2.mp3")));
    w.buttonQ->setEnabled(true);
    w.textStruct->setPlainText(QStringLiteral("old"));
    w.textQ->setPlainText(QStringLiteral("question"));
    // Makes the press go through the wait for the uploaded file to become active before it asks
    // for the transcript.
    fake_.polls_until_active = 2;
    fake_.transcript = "こんにちは。\n本日の議題は二つです。";
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);

    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("こんにちは。\n本日の議題は二つです。"));
    EXPECT_TRUE(text_of(w.textQ).isEmpty());
    EXPECT_FALSE(w.buttonQ->isEnabled());
    EXPECT_TRUE(w.buttonMP3->isEnabled());
    EXPECT_TRUE(out.text().empty());
    const auto generate = fake_.requests(Route::generate);
    // The polls must not repeat the generation: one press makes one such request.
    ASSERT_EQ(generate.size(), 1U);
    EXPECT_EQ(generate[0].path, "/v1beta/models/gemini-test:generateContent");
    const auto parts = generate[0].json()["contents"][0]["parts"];
    EXPECT_EQ(parts[0]["text"], "読み込んだ言語と同じ言語で書き起こしてください。");
    // The file is named by the service's own URI, not by one built from the fake's local address.
    EXPECT_EQ(parts[1]["fileData"]["fileUri"],
              "https://generativelanguage.googleapis.com/v1beta/files/f1");
    EXPECT_EQ(fake_.requests(Route::upload_bytes).at(0).body_size, 5000U);
}

TEST_F(FeatureWindowTest, UploadFailureReachesStandardErrorAndLeavesTheAreas) {
    auto& w = open_with_key();
    const std::string path = write_mp3();
    choose(ui::to_qstring(path));

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string description_part;
    };
    // The order matters: the first case deletes the chosen file, and the second writes it again at
    // the same path so that the upload gets as far as the service's refusal.
    const std::vector<Case> cases = {
        {"file removed", [&] { std::filesystem::remove(path); }, "talk.mp3"},
        {"service refuses",
         [&] {
             write_mp3();
             fake_.script(Route::upload_start,
                          {403, FakeGemini::error_body(403, "PERMISSION_DENIED", "no access")});
         },
         "HTTP 403 PERMISSION_DENIED: no access"},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Set anew in each round, because the press before it has disabled the button and the
        // checks need a known start.
        w.buttonQ->setEnabled(true);
        w.textStruct->setPlainText(QStringLiteral("old result"));
        w.textQ->setPlainText(QStringLiteral("old question"));
        CaptureStream out(std::cout);
        CaptureStream err(std::cerr);
        QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
        EXPECT_NE(err.text().find(c.description_part), std::string::npos) << c.name << err.text();
        EXPECT_TRUE(err.text().ends_with("\n"));
        EXPECT_TRUE(out.text().empty()) << c.name;
        // The question button goes off although the upload failed and both texts stay, so
        // disabling it does not wait for a transcript.
        EXPECT_FALSE(w.buttonQ->isEnabled()) << c.name;
        EXPECT_EQ(text_of(w.textStruct), QStringLiteral("old result"));
        EXPECT_EQ(text_of(w.textQ), QStringLiteral("old question"));
        EXPECT_TRUE(fake_.requests(Route::generate).empty());
    }
}

TEST_F(FeatureWindowTest, GenerationFailureGivesTheServiceFailureReport) {
    auto& w = open_with_key();
    choose(ui::to_qstring(write_mp3()));
    w.buttonQ->setEnabled(true);
    w.textStruct->setPlainText(QStringLiteral("old result"));
    // The upload succeeds here and only the generation is refused, which moves the report to
    // standard output and gives it the general advice before the service's own message.
    fake_.script(Route::generate, {404, FakeGemini::error_body(404, "NOT_FOUND",
                                                               "models/gemini-test is not found")});
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    EXPECT_EQ(out.text(),
              "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n"
              " HTTP 404 NOT_FOUND: models/gemini-test is not found\n");
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("old result"));
    EXPECT_FALSE(w.buttonQ->isEnabled());

    // A reply without text is a failure too, not an empty transcript.
    fake_.script(Route::generate, {200, R"({"promptFeedback":{"blockReason":"SAFETY"}})"});
    // Nested in the first capture, which is still active: this one takes only the second press's
    // output, and the destructors, running in reverse order, put the original buffer back last.
    CaptureStream again(std::cout);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    EXPECT_EQ(again.text(), ui::service_failure_report("the prompt was blocked (SAFETY)"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("old result"));
}

} // namespace
