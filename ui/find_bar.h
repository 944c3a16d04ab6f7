#pragma once
// Finding text in the result area: a bar over the area's foot while in use, every match shown,
// the current one selected, and for a parts tree the path down to it.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextBlock>
#include <QTextDocument>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

namespace ui {

// Where `needle` stands in `text`, both already in search form (search_form), each match
// starting after the end of the one before; none for an empty needle.
std::vector<qsizetype> match_offsets(QStringView text, QStringView needle);

// The part names above line `block` of a parts tree's text, from level 1 down: the names of the
// nearest lines before it one level up, two levels up, and so on. Empty for the product's line
// or a line that is not a part's. Reads back only as far as its level-1 ancestor.
QStringList tree_ancestors(const QTextDocument& document, int block);

// A part's line of a tree's text ("　　階層3　部品名"): its level (1 to 5) and its name; level 0
// for any other line.
struct TreeLine {
    int level = 0;
    QString name;
};
TreeLine tree_line(const QString& line);

// The find bar of `area`, over its foot and hidden until opened. Matching is the product
// finder's (Latin letters in either case, full-width and half-width alike). The text is searched
// a slice of lines at a time with the event loop turned between slices, so that a tree of a
// million lines is counted while the window goes on answering; a change of the text, or a new
// document in the area, searches again. Return or F3 goes to the next match, Shift+Return or
// Shift+F3 to the one before, both wrapping; Escape closes the bar and gives the focus back to the
// area.
class FindBar final : public QFrame {
public:
    // Its object name, by which it is found among the window's children (it has no meta-object
    // of its own).
    static constexpr const char* k_object_name = "find_bar";

    // `is_tree` says whether the area shows a parts tree (then the bar shows the path of the
    // current match's line).
    FindBar(QPlainTextEdit& area, std::function<bool()> is_tree);
    ~FindBar() override;

    void open();
    void close_bar();
    // The area holds a new result (perhaps in a new document): searched again while open.
    void text_replaced();
    void next();
    void previous();

    // "3 / 12 件"; "0 件" where nothing matches; with "…" while the text is still being read.
    QString count_text() const;
    // For a tree: the product's line and the names above the current match, "製品名：P1 ＞ A ＞ B".
    QString path_text() const;
    QLineEdit* edit() const { return edit_; }
    // The matches found so far, and whether all of the text has been read.
    std::size_t match_count() const { return matches_.size(); }
    bool counted() const { return !scanning_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch_document();
    void restart();
    void scan_slice();
    void step(int by);
    void show_current();
    void show_count();
    void highlight_visible();
    void place();

    QPlainTextEdit& area_;
    std::function<bool()> is_tree_;
    QLineEdit* edit_;
    QLabel* count_;
    QLabel* path_;
    QTimer* slices_;           // the next slice of the search
    QTimer* changed_;          // a search again, shortly after the text changed
    QString needle_;           // in search form
    std::vector<int> matches_; // positions in the document, in order
    int current_ = -1;
    bool scanning_ = false;
    QTextBlock next_block_;
    QPointer<QTextDocument> watched_; // the area's document that next_block_ belongs to
};

} // namespace ui
