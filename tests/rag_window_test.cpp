/*
 * Drives the main window with clicks and key presses and checks the feature that answers questions
 * about a document, as its user meets it. A test picks a file with choose(), presses buttonRag to
 * build rag_chain, then presses buttonQ to ask, while FakeGemini and FakeDialogs stand in for the
 * service and the dialogs. Outcomes are read from the text areas, the boxes, the captured
 * std::cout and std::cerr, and the recorded requests. Snapshots taken around a press show that a
 * refused or failed set-up left the window as it was. The last tests cover the window that lists
 * an answer's sources.
 */
#include "support/env_guard.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/pdf_maker.h"
#include "support/window_fixture.h"
#include "ui/answer_sources.h"
#include "ui/qt_text.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

using test_support::CaptureStream;
using test_support::FakeDialogs;
using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

// set_up() compares the whole box with this text, so a change of wording in the window fails each
// test that sets a document up through it.
const QString k_done =
    QStringLiteral("文章ファイルの読み込みが完了しました。内容についての質問ができます。");

class RagWindowTest : public test_support::FeatureWindowFixture {
protected:
    RagWindowTest() {
        // Answers name the first chunk of the context, so each test sees which document spoke.
        fake_.chat_answer = [](const std::string& prompt) {
            // The 4 skips "[1]\n" itself, and the answer runs to the next line break. A context
            // that starts "[1]\n最初の文書です。" gives "答え: 最初の文書です。".
            const auto start = prompt.find("[1]\n") + 4;
            return "答え: " + prompt.substr(start, prompt.find('\n', start) - start);
        };
    }

    // An empty key opens the window as a user without an API key would have it.
    brackenfoldBase& open_with(std::string key = "rag-key", std::string model = "chat-model") {
        return FeatureWindowFixture::open_with(std::move(key), std::move(model));
    }

    std::string text_file(const char* name, const std::string& content) {
        return write(name, content);
    }

    // A set-up that succeeds, with the box that says so.
    void set_up(const std::string& path) {
        choose(path);
        QTest::mouseClick(window_->buttonRag, Qt::LeftButton);
        // The complete list of boxes is compared, so an extra box, or one left over from an
        // earlier step, fails here as well as a missing one.
        EXPECT_EQ(dialogs_.take_boxes(),
                  test_support::one_box(test_support::BoxKind::info, k_done));
    }

    void ask(const QString& question) {
        // A disabled button ignores the click, so a document has to be set up before this is
        // called. The text replaces whatever the question area held.
        window_->textQ->setPlainText(question);
        QTest::mouseClick(window_->buttonQ, Qt::LeftButton);
    }
};

TEST_F(RagWindowTest, SuccessfulSetUpShowsTheBoxThenEnablesAndEmpties) {
    auto& w = open_with();
    choose(text_file("manual.txt", "モーターの寿命は約三千時間です。"));
    w.textStruct->setPlainText(QStringLiteral("earlier result"));
    w.textQ->setPlainText(QStringLiteral("earlier question"));
    // Filled from inside the box, while the handler is still waiting for it to be closed. It must
    // equal the state before the press: the areas are emptied and the button enabled after the
    // user has seen the message.
    Snapshot while_box_up{};
    dialogs_.on_box = [&] { while_box_up = snapshot(); };
    const Snapshot before = snapshot();
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);

    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info, k_done));
    EXPECT_EQ(while_box_up, before) << "the window changed before the box was closed";
    ASSERT_NE(w.rag_chain, nullptr);
    // A text this short makes a single chunk.
    EXPECT_EQ(w.rag_chain->index().size(), 1U);
    EXPECT_TRUE(w.buttonQ->isEnabled());
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_TRUE(text_of(w.textQ).isEmpty());
    EXPECT_TRUE(w.buttonMP3->isEnabled());
    EXPECT_TRUE(w.buttonRag->isEnabled());
    EXPECT_FALSE(w.label0->text().isEmpty());
}

TEST_F(RagWindowTest, WithoutKeyOnlyTheReport) {
    auto& w = open_with("");
    // The extension is wrong as well, but no error box may appear: the missing key is noticed
    // first and ends the press with its report on std::cout.
    choose("/x/not-a-document.wav");
    const Snapshot before = snapshot();
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    EXPECT_EQ(out.text(), ui::k_key_missing_report);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(w.rag_chain, nullptr);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(RagWindowTest, WrongExtensionGivesTheErrorBox) {
    auto& w = open_with();
    // The comparison is case-sensitive and looks at the last extension, so ".TXT", ".Pdf" and
    // ".txt.bak" are refused. "/a/.txt" is a hidden file's name with no extension at all. The
    // empty path covers a dialog that was cancelled.
    for (const std::string& path :
         {std::string("/a/b.TXT"), std::string("/a/b.txt.bak"), std::string("/a/.txt"),
          std::string("/a/b.Pdf"), std::string()}) {
        if (path.empty()) {
            // Qt's file dialogs return a null QString when the user cancels.
            dialogs_.open_answers.push_back(QString());
            QTest::mouseClick(w.buttonSelfile, Qt::LeftButton);
        } else {
            choose(path);
        }
        // Boxes from the choosing step are dropped here, so that the comparison below sees just
        // what buttonRag shows.
        dialogs_.take_boxes();
        const Snapshot before = snapshot();
        QTest::mouseClick(w.buttonRag, Qt::LeftButton);
        EXPECT_EQ(dialogs_.take_boxes(),
                  test_support::one_box(test_support::BoxKind::error,
                                        QStringLiteral("選択されたファイルが適切ではありません！")))
            << path;
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(RagWindowTest, FailedSetUpKeepsTheEarlierPipeline) {
    auto& w = open_with();
    set_up(text_file("first.txt", "最初の文書です。"));
    ASSERT_TRUE(w.buttonQ->isEnabled());
    // Kept as a plain pointer to compare identity: after each failure rag_chain must hold this
    // very object, not an equal one built again.
    const documents::QuestionPipeline* earlier = w.rag_chain.get();
    w.textStruct->setPlainText(QStringLiteral("kept result"));
    w.textQ->setPlainText(QStringLiteral("kept question"));

    // One way for a set-up to fail: the file to choose, a step that prepares the failure, and a
    // part of the description expected on std::cerr. The step runs after choose(), so the FIFO and
    // the link appear between choosing and pressing.
    struct Failure {
        std::string path;
        std::function<void()> arrange;
        std::string description_part;
    };
    // The two special files would hang a reader that simply opened them: a FIFO without a writer
    // blocks, and /dev/zero never ends. They must be refused by their kind before their content is
    // read. The link shows that its target is what counts, not its name ending in .txt.
    const std::vector<Failure> failures = {
        {text_file("bad.txt", "abc\xFF"), [] {}, "not valid UTF-8"},
        {(dir_ / "missing.pdf").string(), [] {}, "missing.pdf"},
        {text_file("blank.txt", "\n \n"), [] {}, "no text could be extracted"},
        {(dir_ / "x.txt").string(), [&] { ASSERT_EQ(::mkfifo((dir_ / "x.txt").c_str(), 0600), 0); },
         "x.txt: not a regular file (a FIFO)"},
        {(dir_ / "z.txt").string(),
         [&] { std::filesystem::create_symlink("/dev/zero", dir_ / "z.txt"); },
         "z.txt: not a regular file (a character device)"},
        {text_file("second.txt", "二つ目の文書です。"),
         [&] {
             // One refusal is scripted, and a repeated request would get the fake's normal answer
             // and complete the set-up. The case therefore also shows that a 429 for a used-up
             // daily quota is not tried again.
             fake_.script(Route::embed,
                          {429, FakeGemini::error_body(
                                    429, "RESOURCE_EXHAUSTED", "quota",
                                    nlohmann::json::array(
                                        {{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
                                          {"violations", {{{"quotaId", "EmbedPerDay"}}}}}}))});
         },
         "HTTP 429 RESOURCE_EXHAUSTED"},
    };
    for (const Failure& failure : failures) {
        choose(failure.path);
        failure.arrange();
        dialogs_.take_boxes();
        const Snapshot before = snapshot();
        CaptureStream err(std::cerr);
        CaptureStream out(std::cout);
        QTest::mouseClick(w.buttonRag, Qt::LeftButton);
        EXPECT_NE(err.text().find(failure.description_part), std::string::npos) << err.text();
        EXPECT_TRUE(out.text().empty());
        // A failed set-up speaks on std::cerr alone here; with reports_in_boxes, tested further
        // down, it shows a box too.
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(w.rag_chain.get(), earlier);
    }
    // An unchanged pointer alone would not prove much, so the earlier pipeline is asked once more
    // and must still answer from the first document.
    ask(QStringLiteral("まだ答えますか"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答え: 最初の文書です。"));
}

// The question area names the document of the last completed set-up while it is empty; choosing
// another file, or a set-up that fails, changes nothing there.
TEST_F(RagWindowTest, TheQuestionAreaNamesTheDocumentTheQuestionsAreAbout) {
    auto& w = open_with();
    EXPECT_TRUE(w.textQ->placeholderText().isEmpty());
    set_up(text_file("first.txt", "最初の文書です。"));
    const QString about_first = QStringLiteral("「first.txt」について質問できます");
    EXPECT_EQ(w.textQ->placeholderText(), about_first);
    // The accessible description carries the same sentence, so a screen reader can tell which
    // document is meant.
    EXPECT_EQ(w.textQ->accessibleDescription(), about_first);

    choose(text_file("other.txt", "別の文書です。"));
    EXPECT_EQ(w.textQ->placeholderText(), about_first) << "a chosen file is not set up yet";
    choose(text_file("bad.txt", "abc\xFF"));
    {
        CaptureStream err(std::cerr);
        QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    }
    EXPECT_EQ(w.textQ->placeholderText(), about_first) << "the set-up failed";
    EXPECT_TRUE(w.buttonQ->isEnabled());

    // A name with control characters, markup and 200 more letters: printable, and cut.
    const std::string odd = "a\x01"
                            "b<b>c\t" +
                            std::string(200, 'x') + ".txt";
    set_up(text_file(odd.c_str(), "三つ目の文書です。"));
    const QString shown = w.textQ->placeholderText();
    // Each control character becomes a space, so "a b<b>c " takes 8 characters, and 72 more make
    // the 80 that are kept before the ellipsis. The markup stays as plain text.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("「a b<b>c ") + QString(72, QLatin1Char('x')) +
                                 QStringLiteral("…」")))
        << shown.toStdString();
    EXPECT_EQ(w.textQ->accessibleDescription(), shown);
}

// The program's own filling of a text area is no step that Ctrl+Z undoes: after a tree, an
// emptying set-up, an answer and a transcript, undo leaves the area as the program left it.
TEST_F(RagWindowTest, TheProgramsFillingOfATextAreaIsNoUndoStep) {
    auto& w = open_with();
    // Types as the user, lets the program fill the area, then presses Ctrl+Z. If the filling were
    // an undo step, or the typing before it were still in the history, the text would change.
    const auto typed_then = [&](QPlainTextEdit* area, const std::function<void()>& fill) {
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("mine"));
        fill();
        const QString filled = text_of(area);
        QTest::keyClick(area, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(text_of(area), filled);
        EXPECT_FALSE(area->document()->isUndoAvailable());
    };
    // The tree comes first because buttonKaisou disables buttonQ; the set-up that follows enables
    // it again for the answer step.
    typed_then(w.textStruct, [&] {
        w.combo->setCurrentIndex(0);
        QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    });
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("製品名：1\n")));
    typed_then(w.textQ, [&] { set_up(text_file("doc.txt", "文書の内容です。")); });
    // The set-up has emptied the question area, so this asks the empty question, which is sent
    // like any other.
    typed_then(w.textStruct, [&] { QTest::mouseClick(w.buttonQ, Qt::LeftButton); });
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("答え: ")));
    choose(text_file("talk.mp3", std::string(2000, 'a')));
    typed_then(w.textStruct, [&] { QTest::mouseClick(w.buttonMP3, Qt::LeftButton); });
    EXPECT_EQ(text_of(w.textStruct), ui::to_qstring(fake_.transcript));

    // The user's own typing still undoes.
    QTest::keyClicks(w.textStruct, QStringLiteral("!"));
    QTest::keyClick(w.textStruct, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text_of(w.textStruct), ui::to_qstring(fake_.transcript));
}

TEST_F(RagWindowTest, SecondSetUpReplacesThePipeline) {
    auto& w = open_with();
    set_up(text_file("first.txt", "最初の文書です。"));
    set_up(text_file("second.txt", "二つ目の文書です。")); // each with its box
    // The fake's answer quotes the first chunk, so a chunk left over from the first document would
    // show here.
    ask(QStringLiteral("どちら"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答え: 二つ目の文書です。"));
}

// A PDF's pages are read by a child of the window's process, which goes on answering.
TEST_F(RagWindowTest, APdfIsSetUpThroughItsReader) {
    auto& w = open_with();
    set_up(write("manual.pdf", test_support::pdf_of_shown_text(2, 3)));
    // Six lines of the pages' letters were embedded (the requests hold a few more of their own).
    std::size_t embedded_letters = 0;
    for (const auto& request : fake_.requests(Route::embed)) {
        embedded_letters +=
            static_cast<std::size_t>(std::count(request.body.begin(), request.body.end(), 'A'));
    }
    // Six lines of 100 letters make 600. It is a lower bound because the count runs over whole
    // request bodies, where names such as RETRIEVAL_DOCUMENT add an 'A' of their own.
    EXPECT_GE(embedded_letters, 600U);
    ask(QStringLiteral("何"));
    // The prompt is searched instead of the answer: the label of a PDF passage also carries its
    // page, while the fixture's answer is cut after a bare "[1]\n".
    EXPECT_NE(fake_.requests(Route::generate).back().body.find(std::string(100, 'A')),
              std::string::npos);
    EXPECT_TRUE(w.buttonQ->isEnabled());
}

TEST_F(RagWindowTest, QuestionIsSentExactlyAsTypedAndTheAnswerShownAlone) {
    auto& w = open_with();
    set_up(text_file("doc.txt", "文書の内容です。"));
    w.textStruct->setPlainText(QStringLiteral("old answer"));
    // Chosen to catch any tidying on the way: a no-break space, which Qt's toPlainText() turns
    // into an ordinary one, a slot name of the prompt, and blank space at the end that trimming
    // would remove.
    const QString question = QStringLiteral("一行目\n二行目\u00A0{context}\n  \n");
    CaptureStream out(std::cout);
    ask(question);
    EXPECT_EQ(
        fake_.requests(Route::embed).back().json()["requests"][0]["content"]["parts"][0]["text"],
        ui::to_utf8(question));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答え: 文書の内容です。"));
    EXPECT_EQ(text_of(w.textQ), question) << "the question stays";
    EXPECT_TRUE(out.text().empty());
    EXPECT_TRUE(w.buttonQ->isEnabled());
    // A reader follows the focus: to the answer, from its start.
    EXPECT_EQ(w.focusWidget(), w.textStruct);
    EXPECT_EQ(w.textStruct->textCursor().position(), 0);

    // Twice: the second answer alone.
    ask(question);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答え: 文書の内容です。"));
    EXPECT_EQ(fake_.requests(Route::generate).size(), 2U);

    // The empty question runs like any other.
    ask(QString());
    EXPECT_EQ(
        fake_.requests(Route::embed).back().json()["requests"][0]["content"]["parts"][0]["text"],
        "");
}

TEST_F(RagWindowTest, AnswerCutAtTheOutputLimitIsShownAndSaidToBeIncomplete) {
    auto& w = open_with();
    set_up(text_file("doc.txt", "文書の内容です。"));
    // The reply is a success with status 200; just its finishReason tells that the text is
    // incomplete. The part that did arrive is shown, and the notice goes to std::cout, not into
    // the answer.
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"答えの前半"}]},)"
                       R"("finishReason":"MAX_TOKENS"}]})"});
    CaptureStream out(std::cout);
    ask(QStringLiteral("質問"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答えの前半"));
    EXPECT_EQ(out.text(), ui::k_cut_at_limit_report);
}

TEST_F(RagWindowTest, AnswerStoppedForSafetyIsShownAndSaidToBeIncomplete) {
    auto& w = open_with();
    set_up(text_file("doc.txt", "文書の内容です。"));
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"途中までの答え"}],)"
                       R"("role":"model"},"finishReason":"SAFETY","index":0,)"
                       R"("finishMessage":"Blocked\u001b[31m for safety"}],)"
                       R"("usageMetadata":{"promptTokenCount":12},)"
                       R"("modelVersion":"gemini-2.5-flash","responseId":"r"})"});
    CaptureStream out(std::cout);
    ask(QStringLiteral("質問"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("途中までの答え"));
    EXPECT_EQ(out.text(), "応答は途中で打ち切られたため、不完全な可能性があります（理由: SAFETY "
                          "Blocked [31m for safety）。\n");
}

TEST_F(RagWindowTest, FailedQuestionEmptiesTheResultAndReports) {
    auto& w = open_with();
    set_up(text_file("doc.txt", "文書の内容です。"));
    ask(QStringLiteral("first"));
    ASSERT_FALSE(text_of(w.textStruct).isEmpty());
    fake_.script(Route::generate,
                 {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "model refused")});
    CaptureStream out(std::cout);
    ask(QStringLiteral("second"));
    EXPECT_EQ(out.text(),
              "エラーが発生しました。\nインターネット接続、APIキー、モデル等を確認してください。\n"
              " HTTP 400 INVALID_ARGUMENT: model refused\n");
    // The first answer must go: left standing, it would look like the answer to the second
    // question, which stays in its area so that it can be sent again.
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_EQ(text_of(w.textQ), QStringLiteral("second"));
    EXPECT_TRUE(w.buttonQ->isEnabled());
    // The scripted refusal is used up, so this question gets a normal answer from the same
    // pipeline.
    ask(QStringLiteral("third"));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("答え: 文書の内容です。"));
}

// Started from the menu there is no console: each report is also shown in an error box, with the
// same text, once the press is done; without the marker, none is.
TEST_F(RagWindowTest, FromTheMenuReportsAreShownInBoxesToo) {
    make_db();
    // open_window() is called directly because open_with() offers no way to set reports_in_boxes.
    // The second field is the key, left empty to bring about the report.
    auto& w = open_window({"chat-model", "", (dir_ / "prog").string(), /*reports_in_boxes=*/true});
    choose(text_file("doc.txt", "文書の内容です。"));
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    EXPECT_EQ(out.text(), ui::k_key_missing_report);
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    ui::to_qstring(ui::k_key_missing_report)));
}

// The report's box is part of the press: a window manager's close while it is up is carried out
// after it, and a press that comes meanwhile (over the bus) starts no handler and no second box.
TEST_F(RagWindowTest, FromTheMenuAReportsBoxIsPartOfItsPress) {
    make_db();
    auto& w = open_window({"chat-model", "", (dir_ / "prog").string(), /*reports_in_boxes=*/true});
    choose(text_file("doc.txt", "文書の内容です。"));
    bool shown_once = false;
    dialogs_.on_box = [&] {
        // The hook runs for each box. Without this guard, a wrongly started second handler would
        // show its box, press the button again and recurse instead of failing the test.
        if (shown_once) return;
        shown_once = true;
        // click() works on the button directly, without passing through the mouse input that a
        // modal box holds back. It must still have no effect, as the first press is not over.
        w.buttonMP3->click(); // the bus's press: clicked while the box is up
        w.window_manager_close();
        EXPECT_TRUE(w.isVisible()) << "closed while its box was up";
    };
    CaptureStream out(std::cout);
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    ui::to_qstring(ui::k_key_missing_report)));
    EXPECT_EQ(out.text(), ui::k_key_missing_report) << "a second handler ran";
    // The close asked for during the box is kept and carried out once the press has ended, without
    // the user having to ask again.
    EXPECT_FALSE(w.isVisible()) << "the close during the box was lost";
}

TEST_F(RagWindowTest, FromTheMenuAFailedQuestionShowsItsReport) {
    make_db();
    auto& w = open_window({"chat-model", "rag-key", (dir_ / "prog").string(), true});
    set_up(text_file("doc.txt", "文書の内容です。"));
    fake_.script(Route::generate,
                 {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "model refused")});
    ask(QStringLiteral("question"));
    // set_up() has already taken its own box, so what is left is the report of the failed question
    // alone.
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    ui::to_qstring(ui::service_failure_report(
                                        "HTTP 400 INVALID_ARGUMENT: model refused"))));
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
}

// Started from the menu there is no standard error: a failed set-up shows what it wrote there in
// an error box too, once the handler is done.
TEST_F(RagWindowTest, FromTheMenuAFailedSetUpShowsItsDescription) {
    make_db();
    open_window({"chat-model", "rag-key", (dir_ / "prog").string(), true});
    choose(text_file("doc.txt", "文書の内容です。"));
    fake_.script(Route::embed, {400, FakeGemini::error_body(400, "INVALID_ARGUMENT", "bad batch")});
    CaptureStream err(std::cerr);
    QTest::mouseClick(window_->buttonRag, Qt::LeftButton);
    const std::string written = err.text();
    // Must stop the test here: on an empty string, size() - 1 below would wrap round to a huge
    // number.
    ASSERT_FALSE(written.empty());
    EXPECT_NE(written.find("HTTP 400 INVALID_ARGUMENT: bad batch"), std::string::npos) << written;
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    ui::to_qstring(written.substr(0, written.size() - 1))));
    EXPECT_EQ(window_->rag_chain, nullptr);
}

TEST_F(RagWindowTest, HierarchyAndTranscriptionDisableTheQuestionButtonButKeepThePipeline) {
    auto& w = open_with();
    set_up(text_file("doc.txt", "文書の内容です。"));
    ASSERT_TRUE(w.buttonQ->isEnabled());
    choose(text_file("other.txt", "x")); // choosing a file leaves it enabled
    EXPECT_TRUE(w.buttonQ->isEnabled());

    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_FALSE(w.buttonQ->isEnabled());
    // The button and the pipeline are separate states: buttonQ goes off because the result area
    // now shows something else, while the document stays loaded.
    EXPECT_NE(w.rag_chain, nullptr);

    set_up(text_file("doc.txt", "文書の内容です。"));
    ASSERT_TRUE(w.buttonQ->isEnabled());
    choose(text_file("talk.mp3", "not really audio"));
    // Two failures are scripted so that a second attempt at starting the upload fails as well;
    // with one, the repeat could get the fake's normal reply.
    fake_.script(Route::upload_start, {500, "{}"});
    fake_.script(Route::upload_start, {500, "{}"});
    CaptureStream err(std::cerr);
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    EXPECT_FALSE(err.text().empty());
    EXPECT_FALSE(w.buttonQ->isEnabled()) << "a transcription that fails still disables it";
    EXPECT_NE(w.rag_chain, nullptr);
}

} // namespace

namespace {

// The prompt's passages, in its order: the text after each "[n]\n" up to the blank line.
std::vector<std::string> passages_of(const std::string& prompt, std::size_t count) {
    // Works for labels without a page and for passages without line breaks, as the text is taken
    // up to the first one. If a label is missing the list ends there, so callers check its size
    // before using it.
    std::vector<std::string> found;
    for (std::size_t n = 1; n <= count; ++n) {
        const std::string mark = "[" + std::to_string(n) + "]\n";
        const auto start = prompt.find(mark);
        if (start == std::string::npos) break;
        const auto text = start + mark.size();
        found.push_back(prompt.substr(text, prompt.find('\n', text) - text));
    }
    return found;
}

TEST_F(RagWindowTest, TheSourcesOfAnAnswerAreItsPromptsPassagesWithTheirLines) {
    auto& w = open_with();
    // Not a QObject class of its own (no Q_OBJECT): found by its name.
    auto* sources = dynamic_cast<ui::AnswerSourcesWindow*>(
        w.findChild<QWidget*>(ui::AnswerSourcesWindow::k_object_name));
    ASSERT_NE(sources, nullptr);
    std::string text; // paragraph n, some 200 characters, one chunk, on line 2n + 1
    // Fourteen paragraphs are more than the ten a prompt takes, so the sources must be a selection
    // and not the whole document.
    for (int n = 0; n < 14; ++n) {
        std::string paragraph = "段落" + std::to_string(n);
        for (int i = 0; i < 40; ++i) paragraph += "部品の説明";
        text += paragraph + "\n\n";
    }
    set_up(text_file("doc.txt", text));
    EXPECT_FALSE(sources->has_passages());

    ask(QStringLiteral("部品とは"));
    const std::string prompt =
        fake_.requests(Route::generate).back().json()["contents"][0]["parts"][0]["text"];
    const std::vector<std::string> in_prompt = passages_of(prompt, 10);
    ASSERT_EQ(in_prompt.size(), 10U);
    EXPECT_EQ(text_of(w.textStruct).toStdString(), "答え: " + in_prompt[0]) << "the answer alone";

    QTest::keyClick(&w, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(sources->isVisible());
    EXPECT_FALSE(sources->geometry().intersects(w.frameGeometry())) << "over the main window";
    auto* list = sources->findChild<QListWidget*>();
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->role(), QAccessible::List);
    EXPECT_TRUE(sources->findChild<QLabel*>()->text().contains(QStringLiteral("部品とは")));
    for (int i = 0; i < 10; ++i) {
        const std::string& passage = in_prompt[static_cast<std::size_t>(i)];
        const int n = std::stoi(passage.substr(std::string("段落").size()));
        const QString item = list->item(i)->text();
        EXPECT_TRUE(item.startsWith(QStringLiteral("%1. %2 行目（距離 ").arg(i + 1).arg(2 * n + 1)))
            << item.toStdString();
        EXPECT_TRUE(list->item(i)
                        ->data(Qt::AccessibleTextRole)
                        .toString()
                        .contains(ui::to_qstring(passage)))
            << "a reader hears it whole";
    }
    list->setCurrentRow(3);
    // Selecting a row shows its passage in full, and rows count from 0: row 3 is the passage
    // labelled [4].
    EXPECT_EQ(sources->findChild<QPlainTextEdit*>()->toPlainText().toStdString(), in_prompt[3]);
    // Copy all: the question, the answer and every passage.
    QTest::mouseClick(sources->findChild<QPushButton*>(), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("質問：\n部品とは\n\n回答：\n答え: ")));
    for (const std::string& passage : in_prompt) {
        EXPECT_TRUE(copied.contains(ui::to_qstring(passage)));
    }

    // While the next question runs the window holds none of the last answer's passages; then
    // it follows the new answer. A new document empties it.
    int listed_while_asking = -1;
    fake_.on_request = [&](Route route) {
        if (route == Route::generate) listed_while_asking = list->count();
    };
    ask(QStringLiteral("段落3"));
    // The old passages are cleared before the request goes out, so they are never shown under the
    // new question.
    EXPECT_EQ(listed_while_asking, 0);
    EXPECT_TRUE(sources->findChild<QLabel*>()->text().contains(QStringLiteral("段落3")));
    EXPECT_EQ(list->count(), 10);
    // The hook refers to locals of this test, while fake_ belongs to the fixture and outlives
    // them, so it is taken off once it has done its work.
    fake_.on_request = nullptr;
    set_up(text_file("other.txt", "別の文書です。"));
    EXPECT_FALSE(sources->has_passages());
    EXPECT_EQ(list->count(), 0);
}

// Where a passage stands: its page in a PDF, its line or lines in a text file.
TEST(AnswerSources, PlacesArePagesOrLines) {
    // The numbers are the page, the first line and the last line. A page other than 0 decides the
    // form; otherwise equal lines are shown once and different ones as a range.
    EXPECT_EQ(ui::place_of({"a", 12, 0, 0}), QStringLiteral("p. 12"));
    EXPECT_EQ(ui::place_of({"a", 0, 7, 7}), QStringLiteral("7 行目"));
    EXPECT_EQ(ui::place_of({"a", 0, 3, 5}), QStringLiteral("3–5 行目"));
}

} // namespace
