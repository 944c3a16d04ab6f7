// The window while a handler waits: input held off and never replayed, a close that cancels,
// the busy state told, a progress window that counts, and Cancel in every handler.

#include "support/db_lock.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/window_fixture.h"
#include "ui/accessible.h"
#include "ui/busy_scope.h"
#include "ui/reports.h"
#include "ui/window_manager_close.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <qpa/qwindowsysteminterface.h>
#include <xcb/xcb.h>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace {

using test_support::CaptureStream;
using test_support::FakeGemini;
using Route = FakeGemini::Route;
using namespace std::chrono_literals;

const QString k_done =
    QStringLiteral("文章ファイルの読み込みが完了しました。内容についての質問ができます。");

class BusyWindowTest : public test_support::FeatureWindowFixture {
protected:
    // Runs `step` once, `after` into the next press (while its handler waits).
    void during(std::chrono::milliseconds after, std::function<void()> step) {
        QTimer::singleShot(after, window_.get(), std::move(step));
    }

    // Runs `step` every 50 ms while the next press runs, once per moment.
    void every_moment(std::function<void()> step) {
        auto* timer = new QTimer(window_.get());
        QObject::connect(timer, &QTimer::timeout, window_.get(), std::move(step));
        timer->start(50);
        stop_after_press_.push_back(timer);
    }

    void press(QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        for (QTimer* timer : stop_after_press_) timer->stop();
        stop_after_press_.clear();
    }

    QProgressDialog* progress() const { return window_->findChild<QProgressDialog*>(); }

    // The progress window's text above its last line, the time since the work began.
    static QString task_of(const QProgressDialog& shown) {
        const QString text = shown.labelText();
        EXPECT_TRUE(text.section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("経過時間 ")))
            << text.toStdString();
        return text.section(QLatin1Char('\n'), 0, -2);
    }

    // Clicks the progress window's Cancel button once the window is up.
    void cancel_when_shown() {
        every_moment([this] {
            QProgressDialog* shown = progress();
            if (shown == nullptr || !shown->isVisible() || cancelled_) return;
            cancelled_ = true;
            QTest::mouseClick(shown->findChild<QPushButton*>(), Qt::LeftButton);
        });
    }

    static bool busy_to_assistive_technology(QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->state().busy;
    }

    void set_up(const std::string& path) {
        choose(path);
        press(window_->buttonRag);
        EXPECT_EQ(dialogs_.take_boxes(),
                  test_support::one_box(test_support::BoxKind::info, k_done));
    }

    // Runs `first` from the application's event loop, as in the program, and gives what the loop
    // returned with: the program's exit status, once its last window has closed (99: it did not
    // close within 10 s).
    static int exit_status_of_event_loop(const std::function<void()>& first) {
        QTimer never_closed;
        never_closed.setSingleShot(true);
        QObject::connect(&never_closed, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        never_closed.start(10000);
        QTimer::singleShot(0, first);
        return QApplication::exec();
    }

    std::vector<QTimer*> stop_after_press_;
    bool cancelled_ = false;
};

TEST_F(BusyWindowTest, InputDuringAQuestionIsDroppedAndNotReplayed) {
    auto& w = open_with();
    set_up(write("doc.txt", "モーターの寿命は約三千時間です。"));
    w.combo->setCurrentIndex(0); // a hierarchy press would replace the result
    w.textQ->setPlainText(QStringLiteral("寿命は？"));
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"約三千時間"}]},
                                           "finishReason":"STOP"}]})",
                  1500ms});
    bool busy_while_waiting = false;
    QString progress_text;
    during(100ms, [&] {
        for (int i = 0; i < 3; ++i) QTest::mouseClick(w.buttonQ, Qt::LeftButton);
        QTest::keyClicks(w.textQ, QStringLiteral("xyz"));
        QTest::keyClick(w.buttonKaisou, Qt::Key_Space);
        // A flood of presses over the bus: none runs, now or after the handler.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.buttonKaisou);
        for (int i = 0; i < 100; ++i) {
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        busy_while_waiting = busy_to_assistive_technology(&w);
    });
    during(900ms, [&] {
        if (progress() != nullptr && progress()->isVisible()) progress_text = task_of(*progress());
    });
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    press(w.buttonQ);
    QCoreApplication::processEvents();

    EXPECT_EQ(fake_.requests(Route::generate).size(), 1U) << "a press was replayed";
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("約三千時間"));
    EXPECT_EQ(text_of(w.textQ), QStringLiteral("寿命は？"));
    EXPECT_TRUE(busy_while_waiting);
    EXPECT_FALSE(busy_to_assistive_technology(&w));
    EXPECT_EQ(progress_text, QStringLiteral("回答を待っています…"));
    EXPECT_TRUE(progress() == nullptr || !progress()->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");

    // Afterwards the window takes presses again, through the accessibility bus too.
    QAccessible::queryAccessibleInterface(w.buttonKaisou)
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("製品名：1\n")));
}

// A press over the accessibility bus returns before its handler runs (a caller on the bus would
// otherwise wait for a dialog, a box or the whole work), and the handler then runs once.
TEST_F(BusyWindowTest, AccessiblePressReturnsBeforeItsHandlerRuns) {
    auto& w = open_with();
    const auto press_over_the_bus = [](QPushButton* button) {
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
    };

    dialogs_.open_answers.push_back(QString()); // the file dialog, cancelled
    press_over_the_bus(w.buttonSelfile);
    EXPECT_TRUE(dialogs_.open_calls.empty()) << "the file dialog ran inside the press";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs_.open_calls.size(), 1U);
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info,
                                                           QStringLiteral("キャンセルしました")));

    press_over_the_bus(w.buttonKaisou); // no product chosen: an error box
    EXPECT_TRUE(dialogs_.boxes.empty()) << "the box ran inside the press";
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    QStringLiteral("製品を選択してください！")));

    choose(write("talk.mp3", std::string(2000, 'a')));
    fake_.script(Route::generate, {200, R"({"candidates":[{"content":{"parts":[{"text":"文字"}]},
                                           "finishReason":"STOP"}]})",
                                   300ms});
    during(150ms, [&] { press_over_the_bus(w.buttonMP3); }); // while the first works: dropped
    press_over_the_bus(w.buttonMP3);
    EXPECT_TRUE(fake_.requests(Route::upload_start).empty()) << "the work ran inside the press";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(fake_.requests(Route::generate).size(), 1U);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("文字"));

    w.buttonMP3->setEnabled(false); // a disabled button refuses
    press_over_the_bus(w.buttonMP3);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake_.requests(Route::generate).size(), 1U);
}

// While a handler's box is up, a press over the bus starts no second handler, and 終了 closes the
// window once the handler has returned.
TEST_F(BusyWindowTest, PressesOverTheBusDuringABoxStartNoHandler) {
    auto& w = open_with();
    const auto press_over_the_bus = [](QPushButton* button) {
        QAccessible::queryAccessibleInterface(button)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
    };
    bool visible_during_box = false;
    bool pressed = false;
    dialogs_.on_box = [&] {
        if (std::exchange(pressed, true)) return;
        press_over_the_bus(w.buttonKaisou);
        press_over_the_bus(w.buttonSelfile);
        press_over_the_bus(w.buttonExit);
        visible_during_box = w.isVisible();
    };
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton); // no product: the error box
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    QStringLiteral("製品を選択してください！")));
    EXPECT_TRUE(dialogs_.open_calls.empty()) << "a second handler ran";
    EXPECT_TRUE(visible_during_box) << "closed under the box";
    EXPECT_FALSE(w.isVisible()) << "終了 was lost";
}

// The window manager's close while a box blocks the window (Qt drops it; on X11 the window hears
// its WM_DELETE_WINDOW message first) is carried out once the handler has returned.
TEST_F(BusyWindowTest, WindowManagersCloseDuringABoxClosesAfterIt) {
    auto& w = open_with();
    const ui::WindowManagerCloseWatch::Atoms atoms{101, 102};
    ui::WindowManagerCloseWatch watch(w, atoms, [&] { w.window_manager_close(); });
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE | 0x80; // as sent by another client
    close.format = 32;
    close.window = static_cast<std::uint32_t>(w.winId());
    close.type = atoms.protocols;
    close.data.data32[0] = atoms.delete_window;
    xcb_client_message_event_t other = close;
    other.data.data32[0] = 103; // another protocol's message (WM_TAKE_FOCUS, say)
    EXPECT_TRUE(ui::WindowManagerCloseWatch::is_close_request(&close, close.window, atoms));
    EXPECT_FALSE(ui::WindowManagerCloseWatch::is_close_request(&other, close.window, atoms));
    EXPECT_FALSE(ui::WindowManagerCloseWatch::is_close_request(&close, close.window + 1, atoms));

    bool visible_during_box = false;
    dialogs_.on_box = [&] {
        watch.nativeEventFilter("xcb_generic_event_t", &other, nullptr);
        watch.nativeEventFilter("xcb_generic_event_t", &close, nullptr);
        watch.nativeEventFilter("xcb_generic_event_t", &close, nullptr);
        visible_during_box = w.isVisible();
    };
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton); // no product: the error box
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    QStringLiteral("製品を選択してください！")));
    EXPECT_TRUE(visible_during_box);
    EXPECT_FALSE(w.isVisible()) << "the close was lost";

    // With no handler running, the window's own close event does it: the watch changes nothing.
    auto& again = open_window();
    ui::WindowManagerCloseWatch idle(again, atoms, [&] { again.window_manager_close(); });
    close.window = static_cast<std::uint32_t>(again.winId());
    idle.nativeEventFilter("xcb_generic_event_t", &close, nullptr);
    QCoreApplication::processEvents();
    EXPECT_TRUE(again.isVisible());
}

// A close asked for during long work stops it at its next wait, as Cancel does, and then closes
// the window: before the progress window shows as while it shows, once however often it is asked.
TEST_F(BusyWindowTest, CloseDuringASetUpCancelsItAndCloses) {
    auto& w = open_with();
    choose(write("doc.txt", "モーターの寿命は約三千時間です。"));
    fake_.embed_delay = [](const std::string&) { return 5000ms; };
    bool visible_after_close = false;
    during(200ms, [&] {
        w.close();
        visible_after_close = w.isVisible();
        w.close();
    });
    CaptureStream out(std::cout);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(exit_status_of_event_loop([&] { press(w.buttonRag); }), 0);
    EXPECT_LT(elapsed.elapsed(), 4000) << "the set-up was waited for";
    EXPECT_TRUE(visible_after_close) << "closed under the running handler";
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(w.rag_chain, nullptr);
    EXPECT_FALSE(w.isVisible()) << "the close was not carried out";
}

TEST_F(BusyWindowTest, CtrlQDuringASetUpCancelsItAndEndsTheProgram) {
    auto& w = open_with();
    choose(write("doc.txt", "モーターの寿命は約三千時間です。"));
    fake_.embed_delay = [](const std::string&) { return 5000ms; };
    // Where the focus is during the work: the progress window, once it is up, or the window.
    during(700ms, [&] {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : &w, Qt::Key_Q, Qt::ControlModifier);
    });
    CaptureStream out(std::cout);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(exit_status_of_event_loop([&] { press(w.buttonRag); }), 0);
    EXPECT_LT(elapsed.elapsed(), 4000) << "the set-up was waited for";
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(w.rag_chain, nullptr);
    EXPECT_FALSE(w.isVisible()) << "Ctrl+Q did not end the program";
}

// A window manager may minimize the progress window, and the window with it: once the work is
// over the window is shown again, not left hidden.
TEST_F(BusyWindowTest, AMinimizedProgressWindowDoesNotLeaveTheProgramHidden) {
    auto& w = open_with();
    choose(write("doc.txt", "モーターの寿命は約三千時間です。"));
    fake_.embed_delay = [](const std::string&) { return 1500ms; };
    bool minimized = false;
    every_moment([&] {
        if (minimized || progress() == nullptr || !progress()->isVisible()) return;
        minimized = true;
        progress()->setWindowState(Qt::WindowMinimized);
        w.setWindowState(Qt::WindowMinimized);
    });
    press(w.buttonRag);
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info, k_done));
    ASSERT_TRUE(minimized) << "the progress window never showed";
    EXPECT_FALSE(w.isMinimized()) << "the window stayed minimized after the work";
}

// The window manager's close (the title bar's ×, Alt+F4) comes through the window system, which
// drops it for a window that a modal one blocks: the progress window must not block the window.
TEST_F(BusyWindowTest, WindowManagersCloseWhileTheProgressWindowShowsCancelsAndCloses) {
    auto& w = open_with();
    choose(write("talk.mp3", std::string(2000, 'a')));
    w.textStruct->setPlainText(QStringLiteral("earlier result"));
    fake_.script(Route::generate, {200, "{}", 5000ms});
    int closes_sent = 0;
    every_moment([&] {
        if (progress() == nullptr || !progress()->isVisible() || closes_sent == 2) return;
        QWindowSystemInterface::handleCloseEvent(w.windowHandle()); // delivered by the next pass
        ++closes_sent;
    });
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(exit_status_of_event_loop([&] { press(w.buttonMP3); }), 0)
        << "the program does not end";
    EXPECT_GE(closes_sent, 1) << "no progress window";
    EXPECT_LT(elapsed.elapsed(), 4000) << "the transcription was waited for";
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("earlier result"));
    EXPECT_FALSE(w.isVisible());
}

// Over the middle of the window whatever its text does to its size, a dialog's buttons only,
// and a moving bar until there is a count to show: a question has none.
TEST_F(BusyWindowTest, ProgressWindowSitsCentredAndMovesWithoutACount) {
    auto& w = open_with();
    set_up(write("doc.txt", "モーターの寿命は約三千時間です。"));
    w.textQ->setPlainText(QStringLiteral("寿命は？"));
    w.move(100, 50);
    fake_.script(Route::generate, {503, FakeGemini::error_body(503, "UNAVAILABLE", "busy")});
    fake_.script(Route::generate,
                 {200, R"({"candidates":[{"content":{"parts":[{"text":"約三千時間"}]},
                                           "finishReason":"STOP"}]})",
                  1200ms});
    int moments = 0;
    every_moment([&] {
        QProgressDialog* shown = progress();
        if (shown == nullptr || !shown->isVisible()) return;
        ++moments;
        EXPECT_LE((shown->frameGeometry().center() - w.frameGeometry().center()).manhattanLength(),
                  2)
            << shown->labelText().toStdString();
        EXPECT_EQ(shown->maximum(), 0) << "a determinate bar without a count";
        const Qt::WindowFlags flags = shown->windowFlags();
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(shown->isModal()) << "it would block the window manager's close";
        // Named after its task, and so is its bar.
        EXPECT_EQ(shown->accessibleName(), QStringLiteral("回答を待っています…"));
        const auto* bar = shown->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->accessibleName(), QStringLiteral("回答を待っています…"));
    });
    press(w.buttonQ);
    EXPECT_GT(moments, 3);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("約三千時間"));
}

TEST_F(BusyWindowTest, ProgressWindowCountsTheEmbeddedChunks) {
    auto& w = open_with();
    service_.options.embed_batches_in_flight = 1; // the batches one after another
    std::string text;
    std::string sentence; // about 200 characters: one chunk a paragraph, four batches in all
    for (int i = 0; i < 20; ++i) sentence += "モーターの寿命。";
    for (int n = 0; n < 350; ++n) text += "段落" + std::to_string(n) + sentence + "\n\n";
    choose(write("doc.txt", text));
    fake_.embed_delay = [](const std::string&) { return 300ms; };
    const QString embedding = QStringLiteral("文書の内容を解析しています…");
    std::vector<int> values; // while the chunks are embedded
    every_moment([&] {
        if (progress() == nullptr || !progress()->isVisible()) return;
        if (!progress()->labelText().startsWith(embedding)) return;
        if (values.empty() || values.back() != progress()->value()) {
            values.push_back(progress()->value());
        }
    });
    press(w.buttonRag);
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info, k_done));
    ASSERT_GE(values.size(), 2U) << "the count did not move";
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(progress()->windowTitle(), QStringLiteral("Brackenfold"));
    EXPECT_FALSE(progress()->isVisible());
}

TEST_F(BusyWindowTest, ProgressWindowNamesTheWaitForTheQuota) {
    // A free key's quota, its minute scaled down: the four batches go one a window.
    fake_.embed_quota.emplace();
    fake_.embed_quota->window = 300ms;
    gemini::ClientOptions options = test_support::fast_client_options(2);
    options.quota_window = 305ms;
    auto& w = open_with("test-key", "gemini-test", options);
    std::string text;
    std::string sentence;
    for (int i = 0; i < 20; ++i) sentence += "モーターの寿命。";
    for (int n = 0; n < 400; ++n) text += "段落" + std::to_string(n) + sentence + "\n\n";
    choose(write("doc.txt", text));
    const QString waiting = QStringLiteral("API の利用上限のため待っています（あと 1 秒）");
    bool told = false;
    every_moment([&] {
        if (progress() != nullptr && progress()->isVisible() &&
            task_of(*progress()).endsWith(waiting)) {
            told = true;
        }
    });
    press(w.buttonRag);
    EXPECT_EQ(dialogs_.take_boxes(), test_support::one_box(test_support::BoxKind::info, k_done));
    EXPECT_TRUE(told) << "the wait for the quota was not shown";
    EXPECT_GE(fake_.quota_refusals(), 1);
    EXPECT_TRUE(w.buttonQ->isEnabled());
}

TEST_F(BusyWindowTest, CancelledTranscriptionLeavesTheResultAsItWas) {
    auto& w = open_with();
    choose(write("talk.mp3", std::string(2000, 'a')));
    w.textStruct->setPlainText(QStringLiteral("earlier result"));
    fake_.script(Route::generate, {200, "{}", 5000ms});
    cancel_when_shown();
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    press(w.buttonMP3);
    EXPECT_TRUE(cancelled_);
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("earlier result"));
    EXPECT_FALSE(w.buttonQ->isEnabled());
}

TEST_F(BusyWindowTest, CancelledSetUpKeepsTheEarlierPipeline) {
    auto& w = open_with();
    set_up(write("first.txt", "最初の文書です。"));
    const auto* earlier = w.rag_chain.get();
    choose(write("second.txt", "二つ目の文書です。"));
    fake_.embed_delay = [](const std::string&) { return 5000ms; };
    cancel_when_shown();
    CaptureStream out(std::cout);
    press(w.buttonRag);
    EXPECT_TRUE(cancelled_);
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    // The progress window told the cancel before it closed, to its reader too (the last one
    // made: the first set-up's goes with the event loop's next turn).
    const QList<QProgressDialog*> shown = w.findChildren<QProgressDialog*>();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.back()->labelText(), QStringLiteral("処理を中止しました。"));
    EXPECT_EQ(shown.back()->accessibleName(), QStringLiteral("処理を中止しました。"));
    EXPECT_EQ(w.rag_chain.get(), earlier);
    EXPECT_TRUE(w.buttonQ->isEnabled());
    EXPECT_EQ(w.textQ->placeholderText(), QStringLiteral("「first.txt」について質問できます"));
}

TEST_F(BusyWindowTest, CancelledQuestionEndsAsAFailedOne) {
    auto& w = open_with();
    set_up(write("doc.txt", "モーターの寿命は約三千時間です。"));
    w.textStruct->setPlainText(QStringLiteral("earlier answer"));
    w.textQ->setPlainText(QStringLiteral("寿命は？"));
    fake_.script(Route::generate, {200, "{}", 5000ms});
    cancel_when_shown();
    CaptureStream out(std::cout);
    press(w.buttonQ);
    EXPECT_TRUE(cancelled_);
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_EQ(text_of(w.textQ), QStringLiteral("寿命は？"));
    EXPECT_TRUE(w.buttonQ->isEnabled());
}

TEST_F(BusyWindowTest, CancelledWalkLeavesTheWindowAsBeforeThePress) {
    // A parts list whose first level is never read to its end: the walk runs until cancelled.
    test_support::exec_sql(dir_ / "partslistdb.sqlite3", R"sql(
        CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);
        INSERT INTO seihin VALUES (1, 'Endless', '');
        CREATE VIEW meisai AS
            WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
            SELECT CAST(1 AS INTEGER) AS id, CAST(1 AS INTEGER) AS kaiso, n AS hinmei,
                   'A' AS k1name, n AS k2name, n AS k3name, n AS k4name FROM r WHERE n < 0;
    )sql");
    auto& w = open_window();
    w.combo->setCurrentIndex(0);
    w.textStruct->setPlainText(QStringLiteral("earlier result"));
    cancel_when_shown();
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    press(w.buttonKaisou);
    EXPECT_TRUE(cancelled_);
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("earlier result"));
}

// Waiting for another program's lock on the database is a wait like any other: the window can
// be cancelled during it.
TEST_F(BusyWindowTest, CancelWhileTheDatabaseIsLockedByAnother) {
    make_db();
    auto& w = open_window();
    w.combo->setCurrentIndex(0);
    w.textStruct->setPlainText(QStringLiteral("earlier result"));
    test_support::ExclusiveLockHolder lock(dir_ / "partslistdb.sqlite3", std::chrono::seconds(4));
    cancel_when_shown();
    CaptureStream out(std::cout);
    CaptureStream err(std::cerr);
    press(w.buttonKaisou);
    EXPECT_TRUE(cancelled_) << "no progress window while the lock was waited for";
    EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report));
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("earlier result"));
}

// A failure while the scope is up (the hook's own work, or the work around it) unwinds it whole.
TEST_F(BusyWindowTest, FailureDuringTheWaitLeavesNothingBehind) {
    make_db();
    auto& w = open_window();
    ui::BusyScope* current = nullptr;
    bool close_requested = false;
    try {
        ui::BusyScope busy(w, current, close_requested);
        QTest::qWait(600);
        busy.waiting({common::Work::answering});
        ASSERT_NE(busy.progress(), nullptr);
        EXPECT_TRUE(busy.progress()->isVisible());
        EXPECT_TRUE(ui::is_busy(w));
        throw std::runtime_error("a failure in the wait");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(current, nullptr);
    EXPECT_FALSE(ui::is_busy(w));
    EXPECT_FALSE(busy_to_assistive_technology(&w));
    EXPECT_TRUE(progress() == nullptr || !progress()->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("製品名：1\n")))
        << "input is still held off";
}

// The window's own accessible interface is the one Qt keeps, however early Qt makes one (from
// Qt 6.8 on, setting the title makes it, accessibility on or off).
TEST_F(BusyWindowTest, TheWindowsAccessibleInterfaceTellsTheBusyState) {
    make_db();
    auto& w = open_window();
    ui::BusyScope* current = nullptr;
    bool close_requested = false;
    {
        ui::BusyScope busy(w, current, close_requested);
        EXPECT_TRUE(busy_to_assistive_technology(&w));
    }
    EXPECT_FALSE(busy_to_assistive_technology(&w));
}

TEST(ProgressText, TheElapsedTimeInMinutesAndSeconds) {
    EXPECT_EQ(ui::elapsed_text(999), QStringLiteral("経過時間 0:00"));
    EXPECT_EQ(ui::elapsed_text(65'000), QStringLiteral("経過時間 1:05"));
    EXPECT_EQ(ui::elapsed_text(3'599'999), QStringLiteral("経過時間 59:59"));
    EXPECT_EQ(ui::elapsed_text(3'725'000), QStringLiteral("経過時間 1:02:05"));
}

TEST(ProgressText, SaysWhatIsDoneAndHowFar) {
    using common::Work;
    EXPECT_EQ(ui::progress_text({Work::finding_uses, 3, 12}),
              QStringLiteral("部品の使用先を調べています…\n3 / 12 製品"));
    EXPECT_EQ(ui::progress_text({Work::loading_document, 3, 12}),
              QStringLiteral("文書を読み込んでいます…\n3 / 12 ページ"));
    EXPECT_EQ(ui::progress_text({Work::uploading, 512 * 1024, 3 * 1024 * 1024}),
              QStringLiteral("音声ファイルを送信しています…\n512 KB / 3.0 MB"));
    EXPECT_EQ(ui::progress_text({Work::answering, 0, 0, 2500ms}),
              QStringLiteral("回答を待っています…\nサービスの応答を待っています（あと 3 秒）"));
    EXPECT_EQ(ui::progress_text({Work::answering, 0, 0, 3500ms, false, 2, 5}),
              QStringLiteral(
                  "回答を待っています…\nサービスの応答を待っています（再試行 2/5：あと 4 秒）"));
    // A set-up names its chunks and calls from the start; past a minute of a free key's quota it
    // says how many minutes such a key takes, and a wait for the quota says so.
    EXPECT_EQ(ui::progress_text({Work::embedding, 0, 80}),
              QStringLiteral("文書の内容を解析しています…（80 個の断片、API の呼び出し 1 回）\n"
                             "0 / 80 個の断片"));
    const QString chunks = QLocale::system().toString(2000); // "2,000" where it parts thousands
    EXPECT_EQ(ui::progress_text({Work::embedding, 400, 2000, 41200ms, true}),
              QStringLiteral("文書の内容を解析しています…（%1 個の断片、API の呼び出し 20 回）\n"
                             "無料の API キーでは 20 分ほどかかります\n"
                             "400 / %1 個の断片\n"
                             "API の利用上限のため待っています（あと 42 秒）")
                  .arg(chunks));
}

} // namespace
