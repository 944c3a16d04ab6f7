// What the user does with a result beyond the specified window: find in it (Ctrl+F), save it
// (Ctrl+S) as text or, for a tree, as CSV, print it (Ctrl+P), and step back to an earlier one
// (Alt+Left).

#include "documents/loader.h"
#include "support/window_fixture.h"
#include "ui/find_bar.h"
#include "ui/result_file.h"
#include "ui/result_history.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using test_support::BoxKind;

// A product whose part names recur under other parents, in either width and case.
constexpr const char* k_shared_names = R"sql(
    INSERT INTO seihin VALUES (1, 'Drill', '', '');
    INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name) VALUES
        (1, 1, 'A', NULL, NULL), (1, 2, 'X1', 'A', NULL), (1, 1, 'B', NULL, NULL),
        (1, 2, 'ｘ1', 'B', NULL), (1, 3, 'Deep', NULL, 'ｘ1'),
        (1, 1, 'He said "hi", ok', NULL, NULL);
)sql";
const QString k_tree = QStringLiteral("製品名：1\n階層1　A\n　階層2　X1\n階層1　B\n　階層2　ｘ1\n"
                                      "　　階層3　Deep\n階層1　He said \"hi\", ok\n");

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ResultToolsTest : public test_support::WindowFixture {
protected:
    brackenfoldBase& show_tree() {
        make_db(k_shared_names);
        auto& w = open_window();
        w.combo->setCurrentIndex(0);
        QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
        EXPECT_EQ(text_of(w.textStruct), k_tree);
        return w;
    }
    ui::FindBar* bar() const {
        auto* bar = window_->findChild<QFrame*>(QString::fromLatin1(ui::FindBar::k_object_name));
        EXPECT_NE(bar, nullptr);
        return static_cast<ui::FindBar*>(bar);
    }
    // Types `text` into the open bar and lets its search run to the end.
    void find(const QString& text) {
        bar()->edit()->setText(text);
        for (int i = 0; i < 1000 && !bar()->counted(); ++i) QApplication::processEvents();
        ASSERT_TRUE(bar()->counted());
    }
    QString selected() const { return window_->textStruct->textCursor().selectedText(); }
    void save_as(const std::filesystem::path& path, const QString& filter) {
        dialogs_.save_answers.push_back({ui::to_qstring(path.string()), filter});
        QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier);
    }
};

TEST(FindMatching, FindsEachMatchOnceAndNothingFalse) {
    struct Case {
        const char* text;
        const char* needle;
        std::vector<qsizetype> offsets;
    };
    const std::vector<Case> cases = {
        {"aaaa", "aa", {0, 2}},         // one after another, not overlapping
        {"abc", "", {}},                // nothing for empty text
        {"ab", "abc", {}},              // longer than the text
        {"e\u0301 e", "e", {0, 3}},     // a combining mark stays with its letter's place
        {"部品Ａ部品", "部品", {0, 3}}, // far from ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::match_offsets(QString::fromUtf8(c.text), QString::fromUtf8(c.needle)),
                  c.offsets)
            << c.text << " / " << c.needle;
    }
}

TEST(TreeLines, LevelAndNameOfEachLine) {
    EXPECT_EQ(ui::tree_line(QStringLiteral("　　階層3　Deep　x")).level, 3);
    EXPECT_EQ(ui::tree_line(QStringLiteral("　　階層3　Deep　x")).name, QStringLiteral("Deep　x"));
    EXPECT_EQ(ui::tree_line(QStringLiteral("製品名：1")).level, 0);
    EXPECT_EQ(ui::tree_line(QStringLiteral("")).level, 0);
    EXPECT_EQ(ui::tree_line(QStringLiteral("　　　　　階層6　x")).level, 0) << "below level 5";
    EXPECT_EQ(ui::csv_field(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(ui::csv_field(QStringLiteral("a,\"b\"\nc")), QStringLiteral("\"a,\"\"b\"\"\nc\""));
}

TEST_F(ResultToolsTest, CtrlFFindsEveryMatchAndSaysWhereInTheTree) {
    auto& w = show_tree();
    ASSERT_FALSE(bar()->isVisible()) << "the bar shows at rest";
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->isVisible());
    EXPECT_TRUE(bar()->edit()->hasFocus());

    find(QStringLiteral("x1")); // both widths, either case
    EXPECT_EQ(bar()->count_text(), QStringLiteral("1 / 2 件"));
    EXPECT_EQ(selected(), QStringLiteral("X1"));
    EXPECT_EQ(bar()->path_text(), QStringLiteral("製品名：1 ＞ A"));
    EXPECT_EQ(bar()->edit()->accessibleDescription(), QStringLiteral("1 / 2 件"));

    QTest::keyClick(bar()->edit(), Qt::Key_Return);
    EXPECT_EQ(bar()->count_text(), QStringLiteral("2 / 2 件"));
    EXPECT_EQ(selected(), QStringLiteral("ｘ1"));
    EXPECT_EQ(bar()->path_text(), QStringLiteral("製品名：1 ＞ B"));
    QTest::keyClick(bar()->edit(), Qt::Key_Return);
    EXPECT_EQ(bar()->count_text(), QStringLiteral("1 / 2 件")) << "wraps after the last";
    QTest::keyClick(bar()->edit(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar()->count_text(), QStringLiteral("2 / 2 件")) << "wraps before the first";
    QTest::keyClick(&w, Qt::Key_F3);
    EXPECT_EQ(bar()->count_text(), QStringLiteral("1 / 2 件"));

    find(QStringLiteral("deep"));
    EXPECT_EQ(bar()->path_text(), QStringLiteral("製品名：1 ＞ B ＞ ｘ1"));
    find(QStringLiteral("nowhere"));
    EXPECT_EQ(bar()->count_text(), QStringLiteral("0 件"));
    EXPECT_TRUE(bar()->path_text().isEmpty());

    QTest::keyClick(bar()->edit(), Qt::Key_Escape);
    EXPECT_FALSE(bar()->isVisible());
    EXPECT_TRUE(w.textStruct->hasFocus());
    EXPECT_EQ(text_of(w.textStruct), k_tree) << "finding changed the text";
}

TEST_F(ResultToolsTest, ANewResultIsSearchedAgain) {
    auto& w = show_tree();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    find(QStringLiteral("B"));
    EXPECT_EQ(bar()->match_count(), 1U);
    w.textStruct->setPlainText(QStringLiteral("B b Ｂ"));
    for (int i = 0; i < 1000 && (bar()->match_count() != 3 || !bar()->counted()); ++i) {
        QTest::qWait(5);
    }
    EXPECT_EQ(bar()->match_count(), 3U);
}

TEST_F(ResultToolsTest, CtrlSSavesTheTreeAsTextAndAsATable) {
    auto& w = show_tree();
    save_as(dir_.path() / "tree.txt", QStringLiteral("テキスト (*.txt)"));
    ASSERT_EQ(dialogs_.save_calls.size(), 1U);
    EXPECT_EQ(dialogs_.save_calls[0].suggested,
              QDir::current().filePath(QStringLiteral("1_階層図.txt")));
    EXPECT_EQ(dialogs_.save_calls[0].filters,
              (QStringList{QStringLiteral("テキスト (*.txt)"), QStringLiteral("CSV (*.csv)")}));
    EXPECT_EQ(file_bytes(dir_.path() / "tree.txt"), ui::raw_text(*w.textStruct).toStdString());

    save_as(dir_.path() / "tree.csv", QStringLiteral("CSV (*.csv)"));
    EXPECT_EQ(file_bytes(dir_.path() / "tree.csv"), "\xEF\xBB\xBF"
                                                    "製品ID,階層,部品名,階層1,階層2,階層3,階層4\r\n"
                                                    "1,1,A,,,,\r\n"
                                                    "1,2,X1,A,,,\r\n"
                                                    "1,1,B,,,,\r\n"
                                                    "1,2,ｘ1,B,,,\r\n"
                                                    "1,3,Deep,B,ｘ1,,\r\n"
                                                    "1,1,\"He said \"\"hi\"\", ok\",,,,\r\n");
    // A name typed with its suffix makes the table under the text filter too.
    save_as(dir_.path() / "typed.CSV", QStringLiteral("テキスト (*.txt)"));
    EXPECT_EQ(file_bytes(dir_.path() / "typed.CSV"), file_bytes(dir_.path() / "tree.csv"));
    EXPECT_TRUE(dialogs_.take_boxes().empty());
}

TEST_F(ResultToolsTest, ASaveNeverReplacesTheProgramsFilesAndAFailureSaysWhy) {
    show_tree();
    const std::string database = file_bytes(dir_.path() / "partslistdb.sqlite3");
    save_as(dir_.path() / "partslistdb.sqlite3", QStringLiteral("テキスト (*.txt)"));
    auto boxes = dialogs_.take_boxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].kind, BoxKind::error);
    EXPECT_EQ(file_bytes(dir_.path() / "partslistdb.sqlite3"), database);

    const auto nowhere = dir_.path() / "no-such-folder" / "tree.txt";
    save_as(nowhere, QStringLiteral("テキスト (*.txt)"));
    boxes = dialogs_.take_boxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("保存できませんでした。\n") +
                                         ui::to_qstring(nowhere.string()) + "\n"))
        << boxes[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(nowhere));

    save_as(dir_.path(), QStringLiteral("テキスト (*.txt)")); // a folder
    EXPECT_EQ(dialogs_.take_boxes().size(), 1U);
}

TEST(SaveText, ACancelOrAFailureLeavesThePathAsItWasAndNoFileBeside) {
    test_support::TempDir dir;
    QString text;
    for (int i = 0; i < 25000; ++i) text += QStringLiteral("行 %1\n").arg(i);
    QTextDocument document(text);
    const auto target = dir.path() / "out.txt";
    test_support::write_file(target, "earlier");
    struct Cancelled {};
    int told = 0;
    EXPECT_THROW(ui::save_text(document, ui::to_qstring(target.string()),
                               [&](const common::WorkState& state) {
                                   EXPECT_EQ(state.work, common::Work::saving);
                                   if (++told == 2) throw Cancelled{};
                               }),
                 Cancelled);
    EXPECT_EQ(file_bytes(target), "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "a temporary file was left";

    ui::save_text(document, ui::to_qstring(target.string()), {});
    EXPECT_EQ(file_bytes(target), text.toStdString())
        << "the lines joined by line breaks, as the area shows them";
}

ui::KeptResult kept(std::string text, const char* about = "1") {
    return {ui::KeptResult::Kind::tree, QString::fromUtf8(about), QDateTime::currentDateTime(),
            std::move(text)};
}

TEST(ResultHistory, KeepsTheNewestWithinItsBoundsAndStepsBetweenThem) {
    ui::ResultHistory history(/*most_bytes=*/100);
    EXPECT_EQ(history.step(-1), nullptr) << "nothing kept yet";
    ASSERT_TRUE(history.keep(kept(std::string(40, 'a'), "a")));
    ASSERT_TRUE(history.keep(kept(std::string(40, 'b'), "b")));
    ASSERT_TRUE(history.keep(kept(std::string(40, 'c'), "c"))); // 120 bytes: "a" goes
    EXPECT_EQ(history.size(), 2U);
    EXPECT_EQ(history.bytes(), 80U);
    EXPECT_EQ(history.current()->about, QStringLiteral("c"));
    EXPECT_EQ(history.step(-1)->about, QStringLiteral("b"));
    EXPECT_EQ(history.position(), 1U);
    EXPECT_EQ(history.step(-1), nullptr) << "past the oldest";
    EXPECT_EQ(history.step(1)->about, QStringLiteral("c"));
    EXPECT_EQ(history.step(1), nullptr) << "past the newest";

    // A result larger than the bound by itself is not kept, and the others stay.
    EXPECT_FALSE(history.keep(kept(std::string(101, 'x'))));
    EXPECT_EQ(history.size(), 2U);
    // Going back, then a new result: the newest is current again.
    history.step(-1);
    ASSERT_TRUE(history.keep(kept("d", "d")));
    EXPECT_EQ(history.current()->about, QStringLiteral("d"));

    ui::ResultHistory many;
    for (std::size_t i = 0; i < ui::ResultHistory::k_most_kept + 5; ++i) many.keep(kept("t"));
    EXPECT_EQ(many.size(), ui::ResultHistory::k_most_kept);
}

class HistoryWindowTest : public test_support::FeatureWindowFixture {};

TEST_F(HistoryWindowTest, AltLeftStepsBackToTheTranscriptAfterATree) {
    auto& w = open_with();
    choose(write("talk.mp3", std::string(3000, 'a')));
    QTest::mouseClick(w.buttonMP3, Qt::LeftButton);
    const QString transcript = ui::to_qstring(fake_.transcript);
    ASSERT_EQ(text_of(w.textStruct), transcript);
    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    const QString tree = text_of(w.textStruct);
    ASSERT_TRUE(tree.startsWith(QStringLiteral("製品名：1\n")));

    QTest::keyClick(&w, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(text_of(w.textStruct), transcript);
    EXPECT_TRUE(w.textStruct->accessibleDescription().startsWith(
        QStringLiteral("1 / 2: 文字起こし talk（")))
        << w.textStruct->accessibleDescription().toStdString();
    // What is shown is saved under its own name.
    dialogs_.save_answers.push_back({QString(), QString()}); // cancelled
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(dialogs_.save_calls.size(), 1U);
    EXPECT_TRUE(dialogs_.save_calls[0].suggested.endsWith(QStringLiteral("talk_文字起こし.txt")));

    QTest::keyClick(&w, Qt::Key_Left, Qt::AltModifier); // nothing older: it stays
    EXPECT_EQ(text_of(w.textStruct), transcript);
    QTest::keyClick(&w, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(text_of(w.textStruct), tree);
    EXPECT_TRUE(
        w.textStruct->accessibleDescription().startsWith(QStringLiteral("2 / 2: 階層図 1（")));
    EXPECT_TRUE(dialogs_.take_boxes().empty());
}

TEST_F(ResultToolsTest, CtrlPPrintsEveryLineUnderAHeaderOnEveryPage) {
    // A tree of many pages: 400 parts at level 1, each with two at level 2, so that pages begin
    // at either level.
    std::string rows = "INSERT INTO seihin VALUES (7, 'Press', '', '');";
    for (int i = 0; i < 400; ++i) {
        const std::string part = "'部品" + std::to_string(i) + "'";
        rows += "INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (7, 1, " + part +
                ", NULL), (7, 2, '子" + std::to_string(i) + "', " + part + "), (7, 2, '孫" +
                std::to_string(i) + "', " + part + ");";
    }
    make_db(rows);
    auto& w = open_window();
    w.combo->setCurrentIndex(0);
    QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
    const auto pdf = dir_.path() / "tree.pdf";
    dialogs_.print_to = ui::to_qstring(pdf.string());
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << "left beside: " << entry.path();
    }

    const std::vector<documents::LoadedText> pages = documents::load_document(pdf.string());
    ASSERT_GE(pages.size(), 5U);
    std::string all;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const std::string& text = pages[n].text;
        EXPECT_NE(text.find("階層図 7"), std::string::npos) << "page " << n + 1;
        const std::string number = std::to_string(n + 1) + " / " + std::to_string(pages.size());
        EXPECT_NE(text.find(number), std::string::npos) << "page " << n + 1;
        EXPECT_NE(text.find("製品名：7"), std::string::npos) << "page " << n + 1 << ": no path";
        all += text + "\n"; // a page's text may end without a line break
    }
    // Every line, as the PDF's text gives it back: readers of a PDF give its blanks and line ends
    // in their own ways (an ideographic space as one or more blanks, the indentation dropped or
    // kept, a form feed after a page), so the lines are compared with every run of blanks made
    // one, none at either end, and every line end a line break.
    const auto blanks_folded = [](std::string text) {
        std::string folded;
        for (std::size_t at = 0; at < text.size();) {
            const bool ideographic = text.compare(at, 3, "\u3000") == 0;
            if (ideographic || text[at] == ' ' || text[at] == '\t') {
                if (!folded.empty() && folded.back() != ' ' && folded.back() != '\n') folded += ' ';
                at += ideographic ? 3 : 1;
                continue;
            }
            // A line ends at a line break, a return or a page's form feed (some readers end
            // each page with one).
            const bool line_end = text[at] == '\n' || text[at] == '\r' || text[at] == '\f';
            if (line_end && !folded.empty() && folded.back() == ' ') folded.pop_back();
            folded += line_end ? '\n' : text[at];
            ++at;
        }
        return folded;
    };
    const std::string printed = "\n" + blanks_folded(all) + "\n";
    std::vector<std::string> missing;
    for (int i = 0; i < 400; ++i) {
        for (const std::string line : {"階層1 部品", "階層2 子", "階層2 孫"}) {
            const std::string whole = line + std::to_string(i);
            if (printed.find("\n" + whole + "\n") == std::string::npos) missing.push_back(whole);
        }
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " lines missing, the first "
                                 << missing.front() << "; the second page begins:\n"
                                 << pages[1].text.substr(0, 400) << "\nand the first ends:\n"
                                 << pages[0].text.substr(pages[0].text.size() - 200);
    // A page that begins with a part of level 2 names the part above it.
    bool path_with_parent = false;
    for (const auto& page : pages) {
        path_with_parent =
            path_with_parent || page.text.find("製品名：7 ＞ 部品") != std::string::npos;
    }
    EXPECT_TRUE(path_with_parent) << "no page began below level 1";
    EXPECT_TRUE(dialogs_.take_boxes().empty());
}

} // namespace

namespace {

// Two products that share a part, one of them twice, under different parents.
constexpr const char* k_shared_parts = R"sql(
    INSERT INTO seihin VALUES (1, 'Drill', 'cordless', ''), (2, 'Saw, round', 'a,b', ''),
        (3, 'Lamp', '', '');
    INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name) VALUES
        (1, 1, 'A', NULL, NULL), (1, 2, 'ネジ', 'A', NULL), (1, 1, 'B', NULL, NULL),
        (1, 2, 'C', 'B', NULL), (1, 3, 'ネジ', NULL, 'C'),
        (2, 1, 'ネジ', NULL, NULL), (3, 1, 'Bulb', NULL, NULL);
)sql";

class WhereUsedWindowTest : public ResultToolsTest {
protected:
    brackenfoldBase& show_tree_of(int product) {
        make_db(k_shared_parts);
        auto& w = open_window();
        w.combo->setCurrentIndex(product - 1);
        QTest::mouseClick(w.buttonKaisou, Qt::LeftButton);
        return w;
    }
    // The result area's cursor on its line `number` (0: the product's).
    void to_line(int number) {
        QTextCursor cursor(window_->textStruct->document()->findBlockByNumber(number));
        window_->textStruct->setTextCursor(cursor);
    }
};

const QString k_uses =
    QStringLiteral("使用先：ネジ\nネジ は 2 製品の 3 か所で使われています\n"
                   "製品：1,Drill,cordless（2 か所）\n　階層2：A ＞ ネジ\n　階層3：B ＞ C ＞ ネジ\n"
                   "製品：2,Saw, round,a,b（1 か所）\n　階層1：ネジ\n");

// From a tree's line: every place of its part in every product, as each product's tree shows
// it; Return on a product's line shows that tree with the part's first place selected; saved as
// CSV a row a place.
TEST_F(WhereUsedWindowTest, CtrlUListsThePlacesAndReturnOpensAProduct) {
    auto& w = show_tree_of(1);
    ASSERT_EQ(text_of(w.textStruct),
              QStringLiteral("製品名：1\n階層1　A\n　階層2　ネジ\n階層1　B\n　階層2　C\n"
                             "　　階層3　ネジ\n"));
    to_line(2);
    QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(text_of(w.textStruct), k_uses);
    EXPECT_TRUE(w.textStruct->accessibleDescription().startsWith(QStringLiteral("使用先 ネジ")));

    const auto csv = dir_ / "uses.csv";
    save_as(csv, QStringLiteral("CSV (*.csv)"));
    EXPECT_EQ(file_bytes(csv), "\xEF\xBB\xBF"
                               "製品ID,製品名,階層,経路\r\n"
                               "1,Drill,2,A ＞ ネジ\r\n"
                               "1,Drill,3,B ＞ C ＞ ネジ\r\n"
                               "2,\"Saw, round\",1,ネジ\r\n");

    to_line(5); // 製品：2,...
    QTest::keyClick(w.textStruct, Qt::Key_Return);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("製品名：2\n階層1　ネジ\n"));
    EXPECT_EQ(selected(), QStringLiteral("階層1　ネジ"));
    QTest::keyClick(&w, Qt::Key_Left, Qt::AltModifier); // back to the uses, as they were
    EXPECT_EQ(text_of(w.textStruct), k_uses);
}

// A name typed into the find bar is asked about as it stands; one that no product uses says so
// in one line; with neither a part's line nor a name, a box says what to do.
TEST_F(WhereUsedWindowTest, ANameFromTheFindBarAndNoneThatIsUsed) {
    auto& w = show_tree_of(3);
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    find(QStringLiteral("ねじ"));
    QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(text_of(w.textStruct), QStringLiteral("使用先：ねじ\nねじ を使う製品はありません\n"));
    find(QStringLiteral("ネジ"));
    QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(text_of(w.textStruct), k_uses);
    QTest::keyClick(bar()->edit(), Qt::Key_Escape);
    to_line(0);
    QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(
        dialogs_.take_boxes(),
        test_support::one_box(BoxKind::error, QStringLiteral("使用先を調べる部品の行を選ぶか、"
                                                             "検索欄に部品名を入力してください")));
}

} // namespace
