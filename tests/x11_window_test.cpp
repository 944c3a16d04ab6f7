// The window on a real X server (Xvfb), where the window manager's close comes as the X event
// it sends, WM_DELETE_WINDOW: heard while a modal box blocks the window and carried out after
// the handler, and, sent to the progress window during a set-up's embedding step, a cancel every
// time. Run by tests/support/own-x-server.sh.

#include "support/window_fixture.h"
#include "ui/reports.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using test_support::CaptureStream;
using namespace std::chrono_literals;

// Another client of the X server, as the window manager is.
class WindowManager {
public:
    WindowManager() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~WindowManager() { xcb_disconnect(connection_); }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0; }

    // What a window manager sends for the title bar's × or Alt+F4.
    void close(const QWidget& window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(window.winId());
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_connection_t* connection_;
};

class X11WindowTest : public test_support::FeatureWindowFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run it through tests/support/own-x-server.sh";
        ASSERT_TRUE(wm_.connected());
    }

    WindowManager wm_;
};

// The error box of a press with no product, modal as the real one: the window manager's close
// of the window meanwhile (which Qt drops for a blocked window) closes it once the box is
// answered and the handler has returned.
TEST_F(X11WindowTest, WindowManagersCloseDuringABoxClosesAfterIt) {
    auto& w = open_with();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    bool visible_after_the_close = false;
    dialogs_.on_box = [&] {
        QDialog box(&w);
        box.setModal(true);
        QTimer::singleShot(200ms, &box, [&] { wm_.close(w); });
        QTimer::singleShot(700ms, &box, [&] {
            visible_after_the_close = w.isVisible();
            box.accept();
        });
        box.exec();
    };
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_EQ(dialogs_.take_boxes(),
              test_support::one_box(test_support::BoxKind::error,
                                    QStringLiteral("製品を選択してください！")));
    EXPECT_TRUE(visible_after_the_close) << "closed while the box was up";
    EXPECT_FALSE(w.isVisible()) << "the close was lost";
}

// The progress window's close while the chunks are embedded cancels the set-up, twenty times in
// twenty: the earlier document stays, no success box.
TEST_F(X11WindowTest, ClosingTheProgressWindowWhileEmbeddingCancelsEveryTime) {
    auto& w = open_with();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    choose(write("first.txt", "最初の文書です。"));
    QTest::mouseClick(w.buttonRag, Qt::LeftButton);
    ASSERT_EQ(dialogs_.take_boxes().size(), 1U);
    const auto* earlier = w.rag_chain.get();
    std::string text;
    for (int n = 0; n < 300; ++n) text += "段落" + std::to_string(n) + "。\n\n";
    const std::string second = write("second.txt", text);
    fake_.embed_delay = [](const std::string&) { return 1000ms; };
    const QString embedding = QStringLiteral("文書の内容を解析しています…");
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        choose(second);
        int closes = 0;
        QTimer every_moment;
        QObject::connect(&every_moment, &QTimer::timeout, [&] {
            if (closes > 0) return;
            for (QProgressDialog* shown : w.findChildren<QProgressDialog*>()) {
                if (!shown->isVisible() || !shown->labelText().startsWith(embedding)) continue;
                wm_.close(*shown);
                ++closes;
            }
        });
        every_moment.start(50ms + std::chrono::milliseconds(run * 7)); // another moment each run
        CaptureStream out(std::cout);
        QTest::mouseClick(w.buttonRag, Qt::LeftButton);
        every_moment.stop();
        EXPECT_EQ(closes, 1) << "the embedding step was not seen";
        EXPECT_EQ(out.text(), std::string(ui::k_cancelled_report)) << "the close was lost";
        EXPECT_EQ(dialogs_.take_boxes(), std::vector<test_support::FakeDialogs::Box>{});
        EXPECT_EQ(w.rag_chain.get(), earlier);
    }
}

} // namespace
