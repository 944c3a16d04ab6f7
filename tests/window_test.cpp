/*
 * Drives the parts window through simulated clicks and key presses, then reads its widgets, the
 * scripted dialogs and standard error to see what a press did. Most tests first build a fixture
 * database in the test's own working directory and then open the window, because start() checks
 * for the file and reads the product list from it. Failure tests take a snapshot just before the
 * press and expect an equal one after it. The fixture's TearDown fails on leftover boxes, so a
 * test that provokes a box must take it out. Message boxes are tested with the real dialogs,
 * closed by a timer, and two tests of the guard and slice helpers need no window.
 */
#include "support/db_lock.h"
#include "support/window_fixture.h"
#include "ui/busy_scope.h"
#include "ui/contrast.h"
#include "ui/dialogs.h"
#include "ui/slot_guard.h"
#include "ui/text_slices.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <iostream>
#include <sstream>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using test_support::CaptureStream;
using test_support::FakeDialogs;
using WindowTest = test_support::WindowFixture;

TEST_F(WindowTest, InitialStates) {
    make_db();
    auto& w = open_window();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Brackenfold (Brackenfold0.0.260601)"));
    EXPECT_EQ(w.size(), QSize(1024, 728));
    EXPECT_EQ(w.iDir, "/opt/x");
    EXPECT_TRUE(dialogs_.boxes.empty());

    // The entries join id, name and the third column with plain commas and no quoting, so product
    // 2 reads "2,Saw, round,a,b" and only the part before the first comma can be told apart again.
    // An empty third column still leaves its comma, as in "120,Big,".
    ASSERT_EQ(w.combo->count(), 3);
    EXPECT_EQ(w.combo->itemText(0), QStringLiteral("1,Drill,cordless"));
    EXPECT_EQ(w.combo->itemText(1), QStringLiteral("2,Saw, round,a,b"));
    EXPECT_EQ(w.combo->itemText(2), QStringLiteral("120,Big,"));
    // Nothing is preselected although the list has entries, so a product has to be chosen or typed
    // before a tree can be shown.
    EXPECT_EQ(w.combo->currentIndex(), -1);
    EXPECT_TRUE(w.combo->currentText().isEmpty());
    EXPECT_TRUE(w.label0->text().isEmpty());
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_TRUE(text_of(w.textQ).isEmpty());

    // These three start disabled; tests that check a press disables them must first enable them,
    // or the check would pass on the start state.
    EXPECT_FALSE(w.buttonMP3->isEnabled());
    EXPECT_FALSE(w.buttonRag->isEnabled());
    EXPECT_FALSE(w.buttonQ->isEnabled());
    for (QWidget* always : std::initializer_list<QWidget*>{w.combo, w.buttonKaisou, w.buttonSelfile,
                                                           w.buttonExit, w.textStruct, w.textQ}) {
        EXPECT_TRUE(always->isEnabled());
    }
    for (const QPlainTextEdit* area : {w.textStruct, w.textQ}) {
        EXPECT_FALSE(area->isReadOnly());
        EXPECT_EQ(area->wordWrapMode(), QTextOption::WrapAnywhere);
        EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // What the window chose, not how this machine's font configuration resolved it.
        EXPECT_EQ(area->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
    EXPECT_EQ(w.labeltitle->text(), QStringLiteral("製品を構成する部品の階層図"));
    EXPECT_EQ(w.buttonKaisou->text(), QStringLiteral("階層図表示ボタン"));
    EXPECT_EQ(w.buttonQ->text(), QStringLiteral("質問を実行"));
    EXPECT_EQ(w.labelSetumei3->text(),
              QStringLiteral("文書ファイルの読み込み\nと内容に関する質問 \u3000"));
}

TEST_F(WindowTest, EveryLabelShowsItsTextAsPlainText) {
    make_db();
    auto& w = open_window();
    const auto labels = w.findChildren<QLabel*>();
    // Seven members, the product caption, the banner, and hidden at rest the find bar's three,
    // the history's label and the heading of the answer's sources.
    ASSERT_EQ(labels.size(), 14);
    for (const QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    // A chosen path that looks like markup is shown as it stands.
    const QString path = QStringLiteral("/tmp/<b>x<br>y.txt");
    // The answer is queued before the click, because the click runs the whole file choice before
    // it returns.
    dialogs_.open_answers.push_back(path);
    QTest::mouseClick(w.buttonSelfile, Qt::LeftButton);
    EXPECT_EQ(w.label0->text(), path);
    EXPECT_EQ(w.label0->textFormat(), Qt::PlainText);
}

// Room enough for every size in characters and lines as they stand.
const QSize k_room_for_all(4000, 3000);

TEST_F(WindowTest, BannerLinesAreCentredAndTheBlockSitsWest) {
    make_db();
    auto& w = open_window({"gemini-test", "key", "/opt/x"}, k_room_for_all);
    QCoreApplication::processEvents();
    auto* banner = w.findChild<QLabel*>(QStringLiteral("banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->text().startsWith(QString(84, QLatin1Char('-')) + QLatin1Char('\n')));
    EXPECT_TRUE(banner->alignment() & Qt::AlignHCenter) << "the two lines centred on each other";
    // Alignment only centres the lines within the label. Were the label stretched over its cell,
    // x() would be 0 and yet the text would stand in the middle, so the width check is what gives
    // the position check its meaning.
    EXPECT_EQ(banner->width(), banner->sizeHint().width()) << "the label is as wide as its text";
    EXPECT_EQ(banner->x(), 0) << "the block sits at the west of its cell";
    const QWidget* cell = banner->parentWidget();
    const QFontMetrics metrics = banner->fontMetrics();
    EXPECT_GE(cell->width(), 76 * metrics.horizontalAdvance(QLatin1Char('0')));
    EXPECT_GE(cell->height(), 2 * metrics.lineSpacing());
    EXPECT_EQ(banner->palette().color(QPalette::WindowText), QColor(0xA5, 0x2A, 0x2A));
}

// The banner's brown is kept exactly where it reads at 4.5:1, and otherwise moved away from the
// window's lightness, its hue kept, until it does: lightened on a dark palette, darkened on a
// light grey one.
TEST_F(WindowTest, TheBannerReadsOnADarkPalette) {
    const QColor brown(0xA5, 0x2A, 0x2A);
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, Qt::black);
    // Brown on this light grey has a contrast of about 6.2:1, above the limit, so the very same
    // colour must come back, not a near one.
    EXPECT_EQ(ui::banner_colour(light), brown);
    struct Palette {
        QColor window, text;
    };
    for (const Palette& palette : {Palette{QColor(0x32, 0x32, 0x32), QColor(0xEE, 0xEE, 0xEE)},
                                   Palette{QColor(0x1E, 0x1E, 0x1E), QColor(0xEE, 0xEE, 0xEE)},
                                   Palette{QColor(Qt::black), QColor(0xEE, 0xEE, 0xEE)},
                                   Palette{QColor(0xB0, 0xB0, 0xB0), QColor(Qt::black)},
                                   Palette{QColor(0xC8, 0xC8, 0xC8), QColor(0x20, 0x20, 0x20)}}) {
        // On each of these five backgrounds plain brown falls short of 4.5:1. The nearest is 0xC8
        // grey at about 4.2:1, so it tests a small correction, while 0x32 grey at 1.81:1 needs a
        // large one.
        const QColor window = palette.window;
        QPalette dark;
        dark.setColor(QPalette::Window, window);
        dark.setColor(QPalette::WindowText, palette.text);
        const QColor shown = ui::banner_colour(dark);
        // Both sides are truth values: the shown colour is darker than brown exactly when the
        // window is lighter than its text. With window 0xB0 and black text both are true; with
        // window 0x32 and text 0xEE both are false.
        EXPECT_EQ(shown.lightness() < brown.lightness(),
                  window.lightness() > palette.text.lightness())
            << "moved toward the window's lightness";
        EXPECT_GE(ui::contrast_ratio(shown, window), ui::k_least_text_contrast)
            << window.name().toStdString();
        EXPECT_EQ(shown.toHsl().hslHue(), brown.toHsl().hslHue());
        // The hue has to match exactly, while the saturation may differ by 3 on its scale of 255,
        // which leaves room for rounding when the colour is rebuilt at another lightness.
        EXPECT_NEAR(shown.toHsl().hslSaturation(), brown.toHsl().hslSaturation(), 3);
    }
    // Shows that the first dark palette really needs the correction: unchanged brown would fail
    // there.
    EXPECT_NEAR(ui::contrast_ratio(brown, QColor(0x32, 0x32, 0x32)), 1.81, 0.01);

    // The window's banner on the application's dark palette.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x32, 0x32, 0x32));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    // The palette is set before the window is built, so that the banner's colour is chosen against
    // it, and put back straight after, ahead of the ASSERT that could leave the test early and
    // pass the dark palette on to later tests.
    QApplication::setPalette(dark);
    make_db();
    auto& w = open_window();
    QApplication::setPalette(before);
    const auto* banner = w.findChild<QLabel*>(QStringLiteral("banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_GE(
        ui::contrast_ratio(banner->palette().color(QPalette::WindowText), QColor(0x32, 0x32, 0x32)),
        ui::k_least_text_contrast);
}

TEST_F(WindowTest, InfoBoxGivesThePlatformWindowABlankTitle) {
    // An empty title would reach the window system as the application's name.
    make_db();
    auto& w = open_window();
    QString platform_title;
    QString widget_title;
    bool seen = false;
    // info_box() blocks in the dialog's own event loop, so the inspection has to be queued
    // beforehand. The timer fires inside that loop, and accept() is what lets info_box() return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen = true;
        widget_title = box->windowTitle();
        if (box->windowHandle() != nullptr) platform_title = box->windowHandle()->title();
        box->accept();
    });
    ui::QtDialogs().info_box(&w, QStringLiteral("キャンセルしました"));
    // Without this, a box that was not found would leave widget_title empty and the last check
    // would pass for nothing.
    ASSERT_TRUE(seen);
    // The title must hold something, but only white space: a single space passes both checks, an
    // empty string fails the first and the application's name the second.
    EXPECT_FALSE(platform_title.isEmpty());
    EXPECT_TRUE(platform_title.trimmed().isEmpty()) << platform_title.toStdString();
    EXPECT_NE(platform_title, QCoreApplication::applicationName());
    EXPECT_TRUE(widget_title.trimmed().isEmpty());
}

// A description may quote a database's or the service's text: both boxes show it as it is, and
// an <img> in it reads nothing (an inotify watch on the file it names sees no open).
TEST_F(WindowTest, BoxesShowMarkupAsTextAndReadNoFile) {
    make_db();
    auto& w = open_window();
    const auto image = dir_ / "watched.png";
    // The image is written before the watch is added, so that this write's own open is not among
    // the events.
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(image.string()), "PNG");
    // Non-blocking, so that the read at the end returns -1 at once when no event is waiting, which
    // is the expected outcome, and does not hang the test.
    const int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, image.c_str(), IN_OPEN | IN_ACCESS), 0);
    const QString text = QStringLiteral("no such column: <img src=\"%1\"> <h1>big</h1> &amp; "
                                        "<b>bold</b> <font color=white>hidden</font>")
                             .arg(QString::fromStdString(image.string()));
    for (const bool error : {true, false}) {
        // Fresh in each pass and set to values that fail the checks below: if the box or its label
        // is not found, the text stays empty and the format stays AutoText.
        QString shown;
        QString accessible;
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            QCoreApplication::processEvents(); // laid out and painted, as a user sees it
            // This is the object name QMessageBox itself gives to the label with its main text.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                shown = label->text();
                format = label->textFormat();
            }
            accessible = box->accessibleName();
            box->accept();
        });
        if (error) {
            ui::QtDialogs().error_box(&w, text);
        } else {
            ui::QtDialogs().info_box(&w, text);
        }
        EXPECT_EQ(shown, text) << error;
        EXPECT_EQ(format, Qt::PlainText) << error;
        EXPECT_EQ(accessible, text) << error;
    }
    char events[4096];
    // An open or a read of the image would have queued an event, and the read would then return
    // its size, a positive number.
    EXPECT_LE(::read(watch, events, sizeof(events)), 0) << "the image was read";
    ::close(watch);
}

// A handler that runs out of memory says so in words, never as the library's type name.
TEST(SlotGuard, DescribesAFailedAllocationInWords) {
    CaptureStream err(std::cerr);
    // The exception must not leave run_guarded(); if it did, the test would fail here before
    // looking at the text.
    ui::run_guarded([] { throw std::bad_alloc(); });
    EXPECT_EQ(err.text().find("bad_alloc"), std::string::npos) << err.text();
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with these words.
    EXPECT_EQ(err.text().rfind("not enough memory to ", 0), 0U) << err.text();
    EXPECT_EQ(ui::service_failure_report(ui::description_of(std::bad_alloc())).find("bad_alloc"),
              std::string::npos);
}

// A large text goes in a slice of lines at a time, the hook told before each; a throw from the
// hook (a cancel) leaves the area with the very document and text it had.
TEST(TextSlices, FillTheAreaSliceBySliceOrLeaveItAsItWas) {
    QPlainTextEdit area;
    area.setPlainText(QStringLiteral("earlier result"));
    QTextDocument* const earlier = area.document();
    QString text;
    // Two full slices and five lines: with a first slice of 1,000 and later ones of 10,000, the
    // 20,005 lines go in as 1,000, 10,000 and 9,005.
    const int lines = 2 * static_cast<int>(ui::k_lines_per_slice) + 5;
    for (int i = 0; i < lines; ++i) text += QStringLiteral("\u3000階層2\u3000部品%1\n").arg(i);

    std::vector<common::WorkState> told;
    // The hook is called before each slice, so throwing at the second call cancels when the first
    // slice has already been handled; a throw at the first call would not show that partial work
    // is dropped.
    const auto cancel_at_the_second = [&](const common::WorkState& state) {
        told.push_back(state);
        if (told.size() == 2) throw ui::Cancelled{};
    };
    const std::string utf8 = ui::to_utf8(text);
    EXPECT_THROW(ui::replace_text_in_slices(area, utf8, cancel_at_the_second), ui::Cancelled);
    // Compares the pointer, not the content: an equal copy in a new document would not do.
    EXPECT_EQ(area.document(), earlier);
    EXPECT_EQ(ui::raw_text(area), QStringLiteral("earlier result"));

    told.clear();
    ui::replace_text_in_slices(area, utf8, [&](const common::WorkState& s) { told.push_back(s); });
    EXPECT_EQ(ui::raw_text(area), text);
    // A QTextDocument made afresh starts with the application's font, so one put in place of the
    // old must be given the area's own.
    EXPECT_EQ(area.document()->defaultFont(), area.font());
    // The first slice is short, so that the text's start shows at once: 1,000, 10,000, the rest.
    ASSERT_EQ(told.size(), 3U);
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].work, common::Work::showing_tree);
        // The count done before each slice: 0, then 1,000, then 1,000 + 10,000 = 11,000.
        EXPECT_EQ(told[i].done,
                  i == 0 ? 0 : ui::k_first_slice_lines + (i - 1) * ui::k_lines_per_slice);
        EXPECT_EQ(told[i].total, static_cast<std::uint64_t>(lines));
    }

    // One line longer than a slice (an answer) goes in by bytes, cut between code points.
    const QString long_line =
        QString(static_cast<qsizetype>(ui::k_bytes_per_slice / 3 * 2 + 7), QChar(0x90E8)) +
        QStringLiteral("x");
    told.clear();
    const common::WaitHook keep = [&](const common::WorkState& s) { told.push_back(s); };
    ui::replace_text_in_slices(area, ui::to_utf8(long_line), keep, common::Work::answering);
    // Each 部 takes three bytes in UTF-8, so a cut inside one would damage the text and show up
    // here.
    EXPECT_EQ(ui::raw_text(area), long_line);
    // The line is 18 to 22 bytes longer than two slices, depending on how the slice size divides
    // by three. Moving a cut back to the start of a character costs at most two bytes, so the rest
    // still fits in a third slice.
    ASSERT_EQ(told.size(), 3U);
    EXPECT_EQ(told[0].work, common::Work::answering);
}

TEST_F(WindowTest, EmptyProductTableStillOpens) {
    // The schema without rows: an empty product list is a valid start, unlike a missing or
    // unreadable file, which the last two tests cover.
    make_db("");
    auto& w = open_window();
    EXPECT_EQ(w.combo->count(), 0);
}

TEST_F(WindowTest, ControlsNeitherOverlapNorShrinkAndTheLayoutStaysTopLeft) {
    make_db();
    auto& w = open_window({"gemini-test", "key", "/opt/x"}, k_room_for_all);
    QCoreApplication::processEvents();
    const std::vector<QWidget*> controls = {
        w.labeltitle, w.combo,      w.buttonKaisou, w.labelSetumei1, w.buttonExit, w.buttonSelfile,
        w.label0,     w.labelOmake, w.buttonMP3,    w.labelSetumei2, w.buttonRag,  w.labelSetumei3,
        w.textStruct, w.labelQ,     w.buttonQ,      w.textQ};
    // The content widget is reached as the parent of f_title. It stays null if the text area is
    // not in this window, and the ASSERT then ends the test before the pointer is used.
    QWidget* content = w.textStruct->window() == &w ? w.f_title->parentWidget() : nullptr;
    ASSERT_NE(content, nullptr);
    // Positions are taken relative to the content, not the window, so scrolling does not change
    // them and those from before and after a resize can be compared.
    auto rect_in_content = [&](QWidget* c) {
        return QRect(c->mapTo(content, QPoint(0, 0)), c->size());
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* c = controls[i];
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << i;
        EXPECT_GE(c->height(), c->minimumSizeHint().height()) << i;
        EXPECT_GE(c->width(), c->minimumWidth()) << i;
        EXPECT_GE(c->height(), c->minimumHeight()) << i;
        // Starting at i + 1 compares each pair once and never a control with itself.
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            EXPECT_FALSE(rect_in_content(c).intersects(rect_in_content(controls[j])))
                << "controls " << i << " and " << j << " overlap";
        }
    }
    // The text areas are 120 columns of their fixed-width font.
    const int column = w.textStruct->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    EXPECT_GE(w.textStruct->viewport()->width(), 120 * column);
    EXPECT_GE(w.textQ->viewport()->height(), 8 * w.textQ->fontMetrics().lineSpacing());

    // A larger window leaves the content where it is; a smaller one scrolls.
    const QRect before = rect_in_content(w.buttonQ);
    // The size laid out with ample room is the reference: 300 pixels more each way must not
    // stretch the content, and 200 fewer must leave too little room in both directions, so both
    // scroll bars appear.
    const QSize natural = content->size();
    w.resize(natural.width() + 300, natural.height() + 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(content->size(), natural);
    EXPECT_EQ(rect_in_content(w.buttonQ), before);
    EXPECT_EQ(content->pos(), QPoint(0, 0));
    auto* scroll = w.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    w.resize(natural.width() - 200, natural.height() - 200);
    // The checks look at the window as soon as the resize is processed; they do not wait for
    // layout_fitted(), as the tests of the fit do.
    QCoreApplication::processEvents();
    EXPECT_EQ(content->size(), natural);
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
}

TEST_F(WindowTest, HierarchyPressShowsTheTreeAndDisablesFeatureButtons) {
    make_db();
    auto& w = open_window();
    // Enabled buttons, a typed question and an old result are put in place first, so that the
    // checks below see the press clear them and not merely the start state.
    enable_feature_buttons();
    w.label0->setText(QStringLiteral("/data/a.txt"));
    QTest::keyClicks(w.textQ, QStringLiteral("a question"));
    w.textStruct->setPlainText(QStringLiteral("old result"));
    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);

    // The heading carries the id, not the product's name. Each level below the first is indented
    // by one full-width space, so C at level 2 gets one, and rows keep their order in the table.
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：1\n階層1　A\n　階層2　C\n階層1　B\n"));
    EXPECT_TRUE(text_of(w.textQ).isEmpty());
    EXPECT_FALSE(w.buttonQ->isEnabled());
    EXPECT_FALSE(w.buttonMP3->isEnabled());
    EXPECT_FALSE(w.buttonRag->isEnabled());
    // The chosen file and the selected product outlast the press; only the results and what
    // depends on them are reset.
    EXPECT_EQ(w.label0->text(), QStringLiteral("/data/a.txt"));
    EXPECT_EQ(w.combo->currentText(), QStringLiteral("1,Drill,cordless"));
    EXPECT_TRUE(dialogs_.boxes.empty());

    // The same press again shows the same text once, not twice.
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：1\n階層1　A\n　階層2　C\n階層1　B\n"));
}

TEST_F(WindowTest, TypedTextIsTheIdAsTyped) {
    make_db();
    auto& w = open_window();
    // "12" must not be completed to the listed "120,Big,".
    QTest::keyClicks(w.combo->lineEdit(), QStringLiteral("12"));
    EXPECT_EQ(w.combo->currentText(), QStringLiteral("12"));
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    // No product has the id 12, and that is no error: the tree is just its heading, with no box.
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：12\n"));
    EXPECT_EQ(w.combo->count(), 3) << "typed text joined the list";

    // Only the text before the first comma counts, so this is id 2 whatever follows, and it need
    // not match a listed entry.
    w.combo->setEditText(QStringLiteral("2,anything"));
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：2\n階層1　blade\n"));
}

TEST_F(WindowTest, EmptyIdGivesTheErrorBoxAndChangesNothing) {
    make_db();
    auto& w = open_window();
    enable_feature_buttons();
    w.textStruct->setPlainText(QStringLiteral("keep"));
    w.textQ->setPlainText(QStringLiteral("keep too"));
    // Both texts have nothing before the first comma; in the second, the 1 after it must not be
    // taken for the id.
    for (const QString& text : {QString(), QStringLiteral(",1,Drill")}) {
        dialogs_.take_boxes();
        w.combo->setEditText(text);
        // Taken after the edit, because the snapshot includes the combo box's text and would
        // otherwise differ by the test's own change.
        const Snapshot before = snapshot();
        QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
        EXPECT_EQ(dialogs_.take_boxes(),
                  test_support::one_box(test_support::BoxKind::error,
                                        QStringLiteral("製品を選択してください！")));
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(WindowTest, FailingQueryLeavesTheWindowAsItWas) {
    make_db();
    auto& w = open_window();
    enable_feature_buttons();
    w.textStruct->setPlainText(QStringLiteral("earlier tree"));
    w.textQ->setPlainText(QStringLiteral("typed question"));
    w.combo->setCurrentIndex(0);

    struct Breakage {
        const char* name;
        std::function<void()> apply;
        const char* description;
    };
    const auto db = dir_ / "partslistdb.sqlite3";
    // The order matters, as the breakages pile up on one file: dropping a table needs a database
    // that still works, the overwriting needs no more than a file, and the deletion comes last.
    const std::vector<Breakage> breakages = {
        {"table dropped", [&] { test_support::exec_sql(db, "DROP TABLE meisai;"); },
         "no such table: meisai"},
        {"not SQLite", [&] { test_support::write_file(db, std::string(4096, 'z')); },
         "file is not a database"},
        {"deleted", [&] { std::filesystem::remove(db); }, "unable to open database file"},
    };
    for (const auto& breakage : breakages) {
        breakage.apply();
        const Snapshot before = snapshot();
        // A new capture for each pass, so the text compared below is from this press alone.
        CaptureStream err(std::cerr);
        QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
        // The whole output is SQLite's own message and a line end. A failed query is reported on
        // standard error only, with no box.
        EXPECT_EQ(err.text(), std::string(breakage.description) + "\n") << breakage.name;
        EXPECT_EQ(snapshot(), before) << breakage.name;
        EXPECT_TRUE(dialogs_.boxes.empty());
    }
    // SQLite's plain open creates a file that is missing, so the press has to open the database in
    // a way that does not, or the deletion would turn into an empty database.
    EXPECT_FALSE(std::filesystem::exists(db)) << "a vanished database was created again";
}

TEST_F(WindowTest, LockedDatabaseFailsThePressAndChangesNothing) {
    make_db();
    auto& w = open_window();
    enable_feature_buttons();
    w.textStruct->setPlainText(QStringLiteral("earlier tree"));
    w.combo->setCurrentIndex(0);
    // Locked only once the window is open, since start() itself reads the product list from this
    // file.
    test_support::ExclusiveLockHolder lock(dir_ / "partslistdb.sqlite3", std::chrono::seconds(60));
    const Snapshot before = snapshot();
    CaptureStream err(std::cerr);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    EXPECT_EQ(err.text(), "database is locked\n");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WindowTest, ExitButtonClosesTheWindow) {
    make_db();
    auto& w = open_window();
    // Makes sure the window was shown, so that its being hidden later is the button's doing.
    ASSERT_TRUE(w.isVisible());
    QTest::mouseClick(w.buttonExit, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(dialogs_.boxes.empty());
}

TEST_F(WindowTest, PresenceCheckRefusesMissingDatabaseOrDirectory) {
    // The missing file has to come first: the directory made in the second pass takes its name and
    // stays.
    for (bool as_directory : {false, true}) {
        if (as_directory) std::filesystem::create_directory(dir_ / "partslistdb.sqlite3");
        dialogs_.take_boxes();
        // Built directly and not through open_window(), which expects start() to succeed.
        brackenfoldBase w({"", "", "/opt/x"}, dialogs_, service_);
        EXPECT_FALSE(w.start());
        EXPECT_EQ(
            dialogs_.take_boxes(),
            test_support::one_box(test_support::BoxKind::error,
                                  QStringLiteral("partslistdb.sqlite3ファイルが存在しません！")));
        // start() has to give up before it makes the controls, so the pointer is still null.
        EXPECT_EQ(w.combo, nullptr) << "controls were built";
    }
}

TEST_F(WindowTest, UnreadableProductListFailsStartUp) {
    // A regular file of that name exists, so the presence check passes and the failure comes only
    // when the product list is read.
    test_support::write_file(dir_ / "partslistdb.sqlite3", "not a database at all, padded....");
    brackenfoldBase w({"", "", "/opt/x"}, dialogs_, service_);
    // Unlike a missing file, which gives a box and false, this failure leaves start() as an
    // exception, and telling the user is left to the caller.
    EXPECT_THROW(w.start(), std::exception);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

} // namespace
