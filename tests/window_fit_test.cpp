// The window as it opens on the screen it is given: it fits the screen, its layout fits the
// window, every control lies inside it, and no text is cut. The suite runs under each locale
// (their default fonts differ: DejaVu Sans under C.UTF-8, Noto Sans CJK under ja_JP.UTF-8), at
// scale factor 2 on a 1920 × 1080 screen, and where nothing can fit (scale factor 3, fonts of
// twice the size): then the window scrolls, and still no text is cut.

#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <vector>

namespace {

using WindowFitTest = test_support::WindowFixture;

std::vector<QWidget*> controls_of(brackenfoldBase& w) {
    return {w.labeltitle, w.combo,         w.buttonKaisou, w.labelSetumei1,
            w.buttonExit, w.buttonSelfile, w.label0,       w.labelOmake,
            w.buttonMP3,  w.labelSetumei2, w.buttonRag,    w.labelSetumei3,
            w.textStruct, w.labelQ,        w.buttonQ,      w.textQ};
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

    // Every control inside the client area (or, where even the least sizes do not fit, inside the
    // scrolled content, with the scroll bar that shows the rest), none over another, none below
    // its own text's size.
    QWidget* content = w.f_title->parentWidget();
    auto* scroll = w.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const bool fits_across = content->width() <= scroll->viewport()->width();
    const bool fits_down = content->height() <= scroll->viewport()->height();
    EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), !fits_across);
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), !fits_down);
    const std::vector<QWidget*> controls = controls_of(w);
    const auto in_window = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); };
    const auto in_content = [&](QWidget* c) {
        return QRect(c->mapTo(content, QPoint(0, 0)), c->size());
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* c = controls[i];
        SCOPED_TRACE(c->metaObject()->className() + std::string(" ") + std::to_string(i));
        if (fits_across && fits_down) {
            EXPECT_TRUE(w.rect().contains(in_window(c))) << "outside the window";
        } else {
            EXPECT_TRUE(content->rect().contains(in_content(c))) << "outside the content";
        }
        if (c != w.textStruct && c != w.textQ) {
            EXPECT_GE(c->width(), c->sizeHint().width()) << "its text is cut";
            EXPECT_GE(c->height(), c->sizeHint().height()) << "its text is cut";
        }
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(in_window(c).intersects(in_window(controls[j]))) << "over " << j;
        }
    }

    // The text areas keep three lines and twenty characters at least.
    for (const QPlainTextEdit* area : {w.textStruct, w.textQ}) {
        const QFontMetrics metrics = area->fontMetrics();
        EXPECT_GE(area->viewport()->width(), 20 * metrics.horizontalAdvance(QLatin1Char('0')));
        EXPECT_GE(area->viewport()->height(), 3 * metrics.lineSpacing());
    }

    // Shrunk only as far as needed: the layout then fills the window in that direction.
    const QSize laid_out = content->size();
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

TEST_F(WindowFitTest, TheWholeWindowIsInViewAndNoTextIsCut) {
    make_db();
    expect_the_whole_window_in_view(open_window());
}

// A desktop whose default font is large (24 px, as a platform theme may set it).
TEST_F(WindowFitTest, WithALargeDefaultFontNoTextIsCut) {
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPixelSize(24);
    QApplication::setFont(large);
    make_db();
    auto& w = open_window();
    QApplication::setFont(before);
    EXPECT_EQ(w.labeltitle->font().pixelSize(), 24);
    expect_the_whole_window_in_view(w);
    // Too wide at any size, it scrolls across; the heights keep to the room that the scroll bar
    // leaves, where the screen is tall enough for them.
    auto* scroll = w.findChild<QScrollArea*>();
    if (w.height() >= 700) {
        EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "scrolls both ways";
    }
}

} // namespace
