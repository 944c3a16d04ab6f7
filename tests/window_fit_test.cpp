// The window as it opens on the screen it is given: it fits the screen, its layout fits the
// window, every control lies inside it, and no text is cut. The suite runs under each locale
// (their default fonts differ: DejaVu Sans under C.UTF-8, Noto Sans CJK under ja_JP.UTF-8), at
// scale factor 2 on a 1920 × 1080 screen, and where nothing can fit (scale factor 3, a font of
// 96 pixels): then the window scrolls, and still no text is cut. Desktop fonts up to 18 points
// fit windows of 1024 × 768 screens and larger with the text areas 40 characters wide at least,
// and the layout is fitted again when the window's size or font changes.

#include "support/window_fixture.h"
#include "ui/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using WindowFitTest = test_support::WindowFixture;

std::vector<QWidget*> controls_of(brackenfoldBase& w) {
    return {w.labeltitle, w.combo,         w.buttonKaisou, w.labelSetumei1,
            w.buttonExit, w.buttonSelfile, w.label0,       w.labelOmake,
            w.buttonMP3,  w.labelSetumei2, w.buttonRag,    w.labelSetumei3,
            w.textStruct, w.labelQ,        w.buttonQ,      w.textQ};
}

void expect_whole(QWidget* c) {
    EXPECT_TRUE(ui::shows_whole(*c))
        << "its text is cut: " << c->width() << "x" << c->height() << " for "
        << c->sizeHint().width() << "x" << c->sizeHint().height();
}

// The text areas keep three lines and forty characters at least, of their own font and of the
// window's.
void expect_usable_areas(brackenfoldBase& w) {
    for (const QPlainTextEdit* area : {w.textStruct, w.textQ}) {
        for (const QFontMetrics& metrics : {area->fontMetrics(), w.fontMetrics()}) {
            EXPECT_GE(area->viewport()->width(), 40 * metrics.horizontalAdvance(QLatin1Char('0')))
                << area->accessibleName().toStdString();
        }
        EXPECT_GE(area->viewport()->height(), 3 * area->fontMetrics().lineSpacing());
    }
}

struct Fit {
    bool across = false;
    bool down = false;
};

// Every control inside the client area (or, where even the least sizes do not fit, inside the
// scrolled content, with the scroll bar that shows the rest), none over another, none cut.
Fit expect_laid_out(brackenfoldBase& w) {
    QWidget* content = w.f_title->parentWidget();
    auto* scroll = w.findChild<QScrollArea*>();
    EXPECT_NE(scroll, nullptr);
    if (scroll == nullptr) return {};
    const Fit fit{content->width() <= scroll->viewport()->width(),
                  content->height() <= scroll->viewport()->height()};
    EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), !fit.across);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), !fit.down);
    const std::vector<QWidget*> controls = controls_of(w);
    const auto in_window = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    const auto in_content = [&](QWidget* c) {
        return QRect(c->mapTo(content, QPoint(0, 0)), c->size());
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* c = controls[i];
        SCOPED_TRACE(c->metaObject()->className() + std::string(" ") + std::to_string(i));
        if (fit.across && fit.down) {
            EXPECT_TRUE(w.rect().contains(in_window(c))) << "outside the window";
        } else {
            EXPECT_TRUE(content->rect().contains(in_content(c))) << "outside the content";
        }
        if (c != w.textStruct && c != w.textQ) expect_whole(c);
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(in_window(c).intersects(in_window(controls[j]))) << "over " << j;
        }
    }
    return fit;
}

void expect_the_whole_window_in_view(brackenfoldBase& w) {
    QCoreApplication::processEvents();
    const QSize room = w.screen()->availableGeometry().size();
    SCOPED_TRACE("screen room " + std::to_string(room.width()) + "x" +
                 std::to_string(room.height()) + ", window " + std::to_string(w.width()) + "x" +
                 std::to_string(w.height()));

    // The start size: 1024 × 728 where the screen has room for it, else the screen's room.
    if (room.width() >= 1100 && room.height() >= 800) {
        EXPECT_EQ(w.size(), QSize(1024, 728));
    } else {
        EXPECT_LE(w.width(), room.width());
        EXPECT_LE(w.height(), room.height());
        EXPECT_GE(w.height(), room.height() * 9 / 10) << "the screen's room is not used";
    }
    expect_laid_out(w);
    expect_usable_areas(w);

    // Shrunk only as far as needed: the layout then fills the window in that direction.
    const QSize laid_out = w.f_title->parentWidget()->size();
    const QSize natural_result(120 *
                                   w.textStruct->fontMetrics().horizontalAdvance(QLatin1Char('0')),
                               28 * w.textStruct->fontMetrics().lineSpacing());
    if (w.textStruct->viewport()->width() < natural_result.width()) {
        EXPECT_GE(laid_out.width(), w.width() - 16) << "shrunk further than needed";
    }
    if (w.textStruct->viewport()->height() < natural_result.height()) {
        EXPECT_GE(laid_out.height(), w.height() - 16) << "shrunk further than needed";
    }
}

// The application's font for the length of a scope, as a desktop's settings give it.
class AppFont {
public:
    explicit AppFont(double points) : before_(QApplication::font()) {
        QFont font = before_;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    explicit AppFont(int pixels, std::nullopt_t /*pixels, not points*/)
        : before_(QApplication::font()) {
        QFont font = before_;
        font.setPixelSize(pixels);
        QApplication::setFont(font);
    }
    ~AppFont() { QApplication::setFont(before_); }
    AppFont(const AppFont&) = delete;
    AppFont& operator=(const AppFont&) = delete;

private:
    QFont before_;
};

// The room the window has on a screen, as start-up bounds it (the screen less a title bar), in
// logical pixels: the same under every scale factor.
QSize room_on(QSize screen) {
    return {std::min(1024, screen.width() - 8), std::min(728, screen.height() - 40)};
}

// The window at `size` (a resize reaches it through the window system) and fitted to it, after
// the pause that a change waits for; a loaded machine may take a while.
void let_the_fit_run(brackenfoldBase& w, QSize size) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.size() == size && w.layout_fitted(); }, 20'000));
}

TEST_F(WindowFitTest, TheWholeWindowIsInViewAndNoTextIsCut) {
    make_db();
    expect_the_whole_window_in_view(open_window());
}

// A desktop font up to 18 points on screens from 1024 × 768 on: every control whole, the text
// areas usable, and no scrolling at all. The room given up goes from the labels and buttons
// first: at 14 points on a 1366 × 768 screen the result area keeps most of its width.
TEST_F(WindowFitTest, LargerDesktopFontsFitWithoutScrolling) {
    make_db();
    for (const double points : {11.0, 14.0, 18.0}) {
        for (const QSize screen : {QSize(1024, 768), QSize(1366, 768), QSize(1920, 1080)}) {
            SCOPED_TRACE(std::to_string(points) + " pt on " + std::to_string(screen.width()) + "x" +
                         std::to_string(screen.height()));
            const AppFont font(points);
            auto& w = open_window({"gemini-test", "key", "/opt/x"}, room_on(screen));
            QCoreApplication::processEvents();
            const Fit fit = expect_laid_out(w);
            EXPECT_TRUE(fit.across && fit.down) << "the window scrolls";
            expect_usable_areas(w);
            const int zero = w.textStruct->fontMetrics().horizontalAdvance(QLatin1Char('0'));
            if (points <= 14.0) {
                EXPECT_GE(w.textStruct->viewport()->width(), 100 * zero)
                    << "the result area gave up room before the labels did";
            }
            window_.reset();
        }
    }
}

// Where nothing can fit (a font of 96 pixels), the window scrolls and still no text is cut, and
// the fit ends in bounded time.
TEST_F(WindowFitTest, WithAHugeDefaultFontTheWindowScrollsAndNoTextIsCut) {
    make_db();
    const AppFont font(96, std::nullopt);
    QElapsedTimer clock;
    clock.start();
    auto& w = open_window();
    EXPECT_LT(clock.elapsed(), 10'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.labeltitle->font().pixelSize(), 96);
    const Fit fit = expect_laid_out(w);
    EXPECT_FALSE(fit.across);
}

// The layout follows the window: shrunk, every control lies in the window again (the result
// area's own scroll bar in view); grown back, the window is as it opened.
TEST_F(WindowFitTest, AResizedWindowIsFittedAgain) {
    make_db();
    auto& w = open_window();
    QCoreApplication::processEvents();
    const QRect opened(w.textStruct->mapTo(&w, QPoint(0, 0)), w.textStruct->size());
    const QSize start = w.size();

    w.resize(700, 500);
    let_the_fit_run(w, {700, 500});
    const Fit fit = expect_laid_out(w);
    EXPECT_TRUE(fit.across) << "scrolls across at 700 pixels";
    const QRect result(w.textStruct->mapTo(&w, QPoint(0, 0)), w.textStruct->size());
    EXPECT_LE(result.right(), w.width()) << "the result area's scroll bar is out of view";
    expect_usable_areas(w);

    w.resize(start);
    let_the_fit_run(w, start);
    EXPECT_EQ(QRect(w.textStruct->mapTo(&w, QPoint(0, 0)), w.textStruct->size()), opened);
}

// A font changed while the program runs (the desktop's settings) is fitted to as well.
TEST_F(WindowFitTest, AChangedDesktopFontIsFittedTo) {
    make_db();
    auto& w = open_window({"gemini-test", "key", "/opt/x"}, room_on({1366, 768}));
    QCoreApplication::processEvents();
    const AppFont font(18.0);
    let_the_fit_run(w, w.size());
    const Fit fit = expect_laid_out(w);
    EXPECT_TRUE(fit.across && fit.down) << "the window scrolls";
    expect_usable_areas(w);
}

} // namespace
