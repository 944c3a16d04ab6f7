// The window by keyboard alone and as a screen reader sees it, and finding a product by any part
// of its entry.

#include "support/fake_gemini.h"
#include "support/window_fixture.h"
#include "ui/dialogs.h"
#include "ui/product_entries.h"

#include <gtest/gtest.h>

#include <random>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

using test_support::BoxKind;
using test_support::FakeGemini;
using test_support::one_box;
using Route = FakeGemini::Route;

// Products 7 and 9 both hold 掃除 and Drill does not, so typing it brings two offers. Only product 7
// has a row in meisai, so its tree is a heading and one part line.
constexpr const char* k_products = R"sql(
    INSERT INTO seihin VALUES (1, 'Drill', 'cordless', '');
    INSERT INTO seihin VALUES (7, 'コードレス掃除機', 'ＡＢ－１２型', '');
    INSERT INTO seihin VALUES (9, '掃除機用ノズル', '', '');
    INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (7, 1, 'モーター', NULL);
)sql";

// Adds two ways of pressing keys to the window fixture: type() sends events that carry a character
// but no key code, and key() clicks a named key on whichever widget has the focus at that moment.
class KeyboardWindowTest : public test_support::FeatureWindowFixture {
protected:
    // The database is made before the window is opened, because the window's product list is read
    // from it. The wait is an EXPECT, not an ASSERT, since an ASSERT can return only from a
    // function that gives no value.
    brackenfoldBase& open_active() {
        make_db(k_products);
        auto& w = open_window({"gemini-test", "test-key", (dir_ / "prog").string()});
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // The window's focus widget: what the program chose, whether or not the platform has
    // activated the window yet (the offscreen platform activates it only now and then).
    QWidget* focused() const { return window_->focusWidget(); }
    // Types `text` into `widget` a character at a time, as a keyboard or an input method would.
    static void type(QWidget* widget, const QString& text) {
        // A QChar is one UTF-16 unit, so a character outside the basic plane would arrive as two
        // key presses. The texts typed in these tests hold none.
        for (const QChar c : text) {
            // The key code stays 0 and the character travels as the event's text. QTest::keyClicks
            // goes through Latin-1 and would lose the kanji.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
    }
    // The focus is looked up at each call, so repeated Tab presses walk on from widget to widget.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(focused(), static_cast<Qt::Key>(key), modifiers);
    }
    // Found by its type among the descendants of the line edit, so it relies on the completer
    // having the line edit, not the combo box, as its parent.
    QCompleter& completer() { return *window_->combo->lineEdit()->findChild<QCompleter*>(); }
};

// One session in the order a user would take it: pick a product, see its tree, choose and load a
// document, ask a question. Along the way it checks where the program itself puts the focus, first
// on the tree and later on the question field.
TEST_F(KeyboardWindowTest, TheWholeWorkflowByKeysOnly) {
    auto& w = open_active();
    w.combo->setFocus();
    type(focused(), QStringLiteral("掃除"));
    QAbstractItemView* offers = completer().popup();
    ASSERT_TRUE(offers->isVisible());
    ASSERT_EQ(offers->model()->rowCount(), 2);
    EXPECT_EQ(w.combo->currentText(), QStringLiteral("掃除")) << "completed inline";
    // The keys go to the pop-up, which takes the keyboard while it shows. Down moves from no
    // highlight to the first offer, the entry of product 7.
    QTest::keyClick(offers, Qt::Key_Down);
    QTest::keyClick(offers, Qt::Key_Return); // takes the highlighted offer and shows its tree
    EXPECT_EQ(w.combo->currentText(), QStringLiteral("7,コードレス掃除機,ＡＢ－１２型"));
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w)); // the pop-up has gone
    // The tree may arrive after the pick has returned, so the test waits for text to appear before
    // comparing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text_of(w.textStruct).isEmpty(); }));
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：7\n階層1\u3000モーター\n"));
    EXPECT_EQ(focused(), w.textStruct);
    // The caret stands at the top, so reading by keyboard begins with the product and not at the
    // end of the tree.
    EXPECT_EQ(w.textStruct->textCursor().position(), 0);

    // The path is queued before the button is pressed, because the press asks for a file and takes
    // this as the answer.
    const std::string document = write("doc.txt", "モーターの寿命は約三千時間です。");
    dialogs_.open_answers.push_back(ui::to_qstring(document));
    w.buttonSelfile->setFocus();
    // Return here and Enter further down are two different key codes, and both have to press the
    // focused button.
    key(Qt::Key_Return);
    EXPECT_EQ(w.label0->text(), ui::to_qstring(document));
    // Two tabs, because buttonMP3 lies between the two buttons. Qt passes over a disabled widget,
    // so this also needs buttonMP3 to be enabled once a file is chosen.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), w.buttonRag);
    key(Qt::Key_Enter);
    EXPECT_EQ(dialogs_.take_boxes(),
              one_box(BoxKind::info, QStringLiteral("文章ファイルの読み込みが完了しました。"
                                                    "内容についての質問ができます。")));
    EXPECT_EQ(focused(), w.textQ);

    type(focused(), QStringLiteral("寿命は？"));
    w.activateWindow(); // shortcuts act in the active window only
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // The focus is set again, so that the shortcut is pressed in the question field whatever the
    // activation did to the focus.
    w.textQ->setFocus();
    key(Qt::Key_Return, Qt::ControlModifier);
    // Exactly one request: a key press handled by both the shortcut and the text field would ask
    // twice.
    EXPECT_EQ(fake_.requests(Route::generate).size(), 1U);
    EXPECT_TRUE(text_of(w.textStruct).startsWith(QStringLiteral("answer to: ")));
    EXPECT_EQ(text_of(w.textQ), QStringLiteral("寿命は？")) << "Ctrl+Return typed a line break";
}

// Keys typed right after the start go into the product list, not into the window's scroll area.
TEST_F(KeyboardWindowTest, TheProductListHasTheFocusAtTheStart) {
    auto& w = open_active();
    // The focus may be on the combo box or on the line edit inside it. Climbing while the parent
    // is the combo box makes both count as the combo box.
    QWidget* now = focused();
    while (now != nullptr && now->parentWidget() == w.combo) now = now->parentWidget();
    EXPECT_EQ(now, w.combo) << (focused() ? focused()->metaObject()->className() : "nothing");
    type(focused(), QStringLiteral("掃除"));
    EXPECT_EQ(w.combo->currentText(), QStringLiteral("掃除"));
}

TEST_F(KeyboardWindowTest, TabFollowsTheLayoutAndLeavesTheTextAreas) {
    auto& w = open_active();
    // Tab skips disabled widgets, so the feature buttons are enabled first. Otherwise the walk
    // would be shorter than the list below.
    enable_feature_buttons();
    // The expected stops, by position: i tabs from the combo box at 0 must end on order[i].
    const std::vector<QWidget*> order = {w.combo,         w.buttonKaisou, w.buttonExit,
                                         w.buttonSelfile, w.buttonMP3,    w.buttonRag,
                                         w.textStruct,    w.textQ,        w.buttonQ};
    w.combo->setFocus();
    for (std::size_t i = 1; i < order.size(); ++i) {
        key(Qt::Key_Tab);
        QWidget* now = focused();
        while (now != nullptr && now->parentWidget() == w.combo) now = now->parentWidget();
        EXPECT_EQ(now, order[i]) << "after " << i << " tabs";
    }
    // Runs for i = 8 and 7 only: from buttonQ back to textQ, then from textQ back to textStruct.
    // This shows that Shift+Tab gets out of a text area too.
    for (std::size_t i = order.size() - 1; i > 6; --i) {
        key(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), order[i - 1]);
    }
    // A text area that took Tab as input would now hold a tab character.
    EXPECT_TRUE(text_of(w.textStruct).isEmpty());
    EXPECT_TRUE(text_of(w.textQ).isEmpty());
}

TEST_F(KeyboardWindowTest, ReturnInTheEditFailsLikeThePressAndCtrlKeysActOnlyWhenTheyMay) {
    auto& w = open_active();
    // Both texts give an empty product id: the first has nothing in it, and the second has nothing
    // before its comma.
    for (const QString& typed : {QString(), QStringLiteral(",x")}) {
        w.combo->setEditText(typed);
        w.combo->lineEdit()->setFocus();
        key(Qt::Key_Return);
        // Taken inside the loop, so each of the two texts has to raise exactly one box of its own.
        EXPECT_EQ(dialogs_.take_boxes(),
                  one_box(BoxKind::error, QStringLiteral("製品を選択してください！")))
            << typed.toStdString();
    }
    w.textQ->setFocus();
    key(Qt::Key_Return, Qt::ControlModifier); // 質問を実行 is off: nothing is asked
    EXPECT_TRUE(fake_.requests().empty());
    // Checked just before Ctrl+Q, so that the closing below can only come from that key.
    EXPECT_TRUE(w.isVisible());
    key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(KeyboardWindowTest, AScreenReaderHearsNamesRelationsAndStates) {
    auto& w = open_active();
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    // Collects the names of the objects tied to the widget by the Label relation. A missing link
    // gives an empty list and a surplus one a longer list, so both fail the comparison.
    const auto labelled_by = [](QWidget* widget) {
        QStringList labels;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label)) {
            labels << other->text(QAccessible::Name);
        }
        return labels;
    };
    EXPECT_EQ(name(w.combo), QStringLiteral("製品の選択"));
    EXPECT_EQ(labelled_by(w.combo), QStringList{QStringLiteral("製品の選択")});
    EXPECT_EQ(name(w.textStruct), QStringLiteral("結果"));
    EXPECT_EQ(name(w.textQ), QStringLiteral("質問"));
    EXPECT_EQ(labelled_by(w.textQ), QStringList{w.labelQ->text()});
    EXPECT_EQ(name(w.buttonKaisou), QStringLiteral("階層図表示ボタン"));
    // Nothing has been chosen yet: buttonMP3 is off and buttonKaisou is on, and the accessible
    // state has to tell them apart.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(w.buttonMP3)->state().disabled);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(w.buttonKaisou)->state().disabled);

    QString box_name;
    // The box is modal and info_box comes back only after it closes, so the look at it is queued
    // beforehand and runs from the box's own event loop. accept() is what lets info_box return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        box_name = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name);
        box->accept();
    });
    // The real dialogs are used here, not the fixture's scripted dialogs_, because the box itself
    // is what gets inspected.
    ui::QtDialogs().info_box(&w, QStringLiteral("キャンセルしました"));
    EXPECT_EQ(box_name, QStringLiteral("キャンセルしました"));
}

// Return while the offers show, none highlighted: the first offer, and its tree at once; with no
// offer, the text as typed.
TEST_F(KeyboardWindowTest, ReturnAmongTheOffersTakesTheFirstAndShowsItsTree) {
    auto& w = open_active();
    w.combo->setFocus();
    type(focused(), QStringLiteral("掃除機"));
    QAbstractItemView* offers = completer().popup();
    ASSERT_TRUE(offers->isVisible());
    EXPECT_EQ(w.combo->lineEdit()->accessibleDescription(),
              QStringLiteral("候補が %1 件あります").arg(offers->model()->rowCount()));
    QTest::keyClick(offers, Qt::Key_Return);
    EXPECT_FALSE(offers->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !text_of(w.textStruct).isEmpty(); }));
    // Taken from the model, so the test does not depend on which of the two entries ranks first.
    // EditRole gives the whole entry, while the displayed text may be cut.
    const QString first = offers->model()->index(0, 0).data(Qt::EditRole).toString();
    EXPECT_EQ(w.combo->currentText(), first);
    EXPECT_TRUE(text_of(w.textStruct)
                    .startsWith(QStringLiteral("製品名：") + first.section(QLatin1Char(','), 0, 0)))
        << text_of(w.textStruct).toStdString();

    QLineEdit* edit = w.combo->lineEdit();
    edit->setFocus();
    edit->clear();
    // No entry holds 99, so no pop-up opens and Return reaches the edit itself. Product 99 has no
    // parts, which leaves the heading as the whole tree.
    type(edit, QStringLiteral("99"));
    ASSERT_FALSE(offers->isVisible());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：99\n"));

    // Down tells a reader which offer is highlighted.
    edit->setFocus();
    edit->clear();
    type(edit, QStringLiteral("掃除"));
    QTest::keyClick(offers, Qt::Key_Down);
    EXPECT_EQ(w.combo->lineEdit()->accessibleDescription(),
              QStringLiteral("候補 1 / 2：7,コードレス掃除機,ＡＢ－１２型"));
    // Closes the pop-up, so that it is not still open when the window is taken down.
    QTest::keyClick(offers, Qt::Key_Escape);
}

// The entries are searched in one buffer: a match across two entries ("Ab" + "ove" holds
// "bo") is none, and an empty entry holds nothing.
TEST(ProductOffers, HoldTheTypedTextAnywhereRankedByTheirId) {
    ui::ProductEntries entries;
    // Positions count from 0, and the cases below name entries by them: the empty entry is 4,
    // "20,Ab" is 5 and "ove,x," is 6.
    for (const char* entry :
         {"1,Drill,cordless", "7,コードレス掃除機,ＡＢ－１２型", "9,掃除機用ノズル,",
          "12,ÉCLAIR,\x01\uFFFD", "", "20,Ab", "ove,x,", "21,ＸＸ,"}) {
        entries.append(entry);
    }
    struct Case {
        QString typed;
        std::vector<int> offers;
    };
    // Offers are listed in the order shown: an id equal to the typed text, then ids that begin
    // with it, then other matches in entry order. For "1" that is id 1 (position 0), id 12 (3),
    // then １２型 in position 1 and id 21 in position 7. Letter case and full-width forms make no
    // difference to a match, and empty text offers nothing.
    const std::vector<Case> cases = {
        {QStringLiteral("掃除機"), {1, 2}},
        {QStringLiteral("drill"), {0}},
        {QStringLiteral("ＤＲＩＬＬ"), {0}},
        {QStringLiteral("ab"), {1, 5}},
        {QStringLiteral("12"), {3, 1}},
        {QStringLiteral("１２型"), {1}},
        {QStringLiteral("1"), {0, 3, 1, 7}},
        {QStringLiteral("９"), {2}},
        {QStringLiteral("éclair"), {3}},
        {QStringLiteral("\uFFFD"), {3}},
        {QStringLiteral(","), {0, 1, 2, 3, 5, 6, 7}},
        {QString(), {}},
        {QStringLiteral("ノズル掃除"), {}},
        {QStringLiteral("bo"), {}},
        {QStringLiteral("ove"), {6}},
        {QStringLiteral("2"), {5, 7, 1, 3}},
        {QStringLiteral("xx"), {7}},
        {QStringLiteral("x"), {6, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::offers_for(entries, c.typed), c.offers) << c.typed.toStdString();
    }
    // The empty entry is counted and keeps its place, so a position stays equal to the order of
    // appending.
    ASSERT_EQ(entries.size(), 8);
    EXPECT_EQ(entries.text(1), QStringLiteral("7,コードレス掃除機,ＡＢ－１２型"));
    // The search form turns ＡＢ and １２ into ab and 12 but leaves the wide hyphen and the kana as
    // they are. The entry's own text is kept apart and unchanged.
    EXPECT_EQ(entries.form(1), QStringLiteral("7,コードレス掃除機,ab－12型"));
    EXPECT_TRUE(entries.text(4).isEmpty());
}

// An entry's text is its UTF-8 decoded as Qt decodes it, and its form that text's search form:
// random texts of every length of sequence, and bytes that are no UTF-8 (overlong, surrogates,
// past U+10FFFF, cut short).
TEST(ProductOffers, EntriesHoldTheirTextAndSearchFormAsQtDecodesThem) {
    // Pieces are joined end to end, so neighbours can change each other's meaning: "\xE3\x81"
    // followed by "\x80" is a complete sequence, and before any other piece it is cut short.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "7",
                                             ",",
                                             "\xC3\x89",
                                             "\xC8\xBA",
                                             "\xE2\x82\xAC",
                                             "掃",
                                             "Ｚ",
                                             "ｚ",
                                             "９",
                                             "\xF0\x9F\x98\x80",
                                             "\x01",
                                             "\xC0\xAF",
                                             "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xE3\x81",
                                             "\xFF",
                                             "\x80"};
    // A fixed seed, with plain remainders instead of library distributions, gives the same 3000
    // texts everywhere, so a failing position can be found again.
    std::mt19937 random(5);
    ui::ProductEntries entries;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        // From 0 to 11 pieces, so empty entries come up as well.
        const int length = static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
        entries.append(text);
        texts.push_back(text);
    }
    // Compared only after the last append, so early entries must have survived all the later
    // growth.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const QString expected =
            QString::fromUtf8(texts[i].data(), static_cast<qsizetype>(texts[i].size()));
        const auto entry = static_cast<qsizetype>(i);
        // ASSERT stops at the first wrong entry instead of reporting thousands.
        ASSERT_EQ(entries.text(entry), expected) << i;
        ASSERT_EQ(entries.form(entry), ui::search_form(expected)) << i;
    }
}

TEST_F(KeyboardWindowTest, OffersShowLongEntriesCutAndPickThemWhole) {
    // SQLite's printf repeats the character as often as the precision says, which makes a name of
    // a million x. The angle brackets in the next column must come back as plain characters.
    make_db("INSERT INTO seihin VALUES (1, 'a', '', '');"
            "INSERT INTO seihin VALUES (5, printf('%.*c', 1000000, 'x'), '<b>end</b>', '');");
    auto& w = open_window();
    // The whole entry: 2 + 1,000,000 + 11 = 1,000,013 characters.
    const QString huge =
        QStringLiteral("5,") + QString(1'000'000, QLatin1Char('x')) + QStringLiteral(",<b>end</b>");
    w.combo->lineEdit()->setFocus();
    QTest::keyClicks(w.combo->lineEdit(), QStringLiteral("xx"));
    QAbstractItemView* offers = completer().popup();
    ASSERT_EQ(offers->model()->rowCount(), 1);
    // Only the displayed text is shortened. The pick below must therefore take its text from
    // somewhere other than what the list shows.
    EXPECT_LE(offers->model()->index(0, 0).data(Qt::DisplayRole).toString().size(), 301);
    QTest::keyClick(offers, Qt::Key_Down);
    QTest::keyClick(offers, Qt::Key_Return);
    // A QLineEdit cuts its text at 32,767 characters by default, so this holds only while the
    // window allows the edit more.
    EXPECT_EQ(w.combo->lineEdit()->text(), huge);
}

} // namespace
