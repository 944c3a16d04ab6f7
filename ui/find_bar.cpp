/*
 * Searches a plain-text area as the user types, from a bar over its foot. A changed needle, or
 * text changed while the bar is open, leads to restart, which resets the state and calls
 * scan_slice; that reads the document block by block and re-arms a timer until the end. Matches
 * are document positions in ascending order, which the binary searches for the current match and
 * the marks in view rely on. For tree-shaped text, the path of enclosing names is read back from
 * the indented lines.
 */
#include "ui/find_bar.h"

#include "ui/accessible.h"
#include "ui/product_entries.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace ui {
namespace {

constexpr char16_t k_ideographic_space = u'\u3000';
const QString k_level_word = QStringLiteral("階層");
constexpr int k_deepest_level = 5;
// A slice of the search: about this long, then the event loop turns.
constexpr qint64 k_slice_ms = 15;
// The matches marked at once: those in view, at most this many.
constexpr std::size_t k_most_marked = 2000;

} // namespace

// Matches do not overlap: "aa" in "aaaa" is found at 0 and 2. An empty needle must return early,
// as indexOf would find it at the same place for ever.
std::vector<qsizetype> match_offsets(QStringView text, QStringView needle) {
    std::vector<qsizetype> offsets;
    if (needle.isEmpty()) return offsets;
    for (qsizetype at = text.indexOf(needle); at >= 0;
         at = text.indexOf(needle, at + needle.size())) {
        offsets.push_back(at);
    }
    return offsets;
}

// The level comes from the indent, not from the digits after the word: two ideographic spaces
// before 階層 give level 3. Only the first space after the word splits, so a name keeps its own
// spaces.
TreeLine tree_line(const QString& line) {
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == k_ideographic_space) ++spaces;
    if (spaces >= k_deepest_level || QStringView(line).mid(spaces, 2) != k_level_word) return {};
    // "階層" + the level as stored + an ideographic space + the name.
    const qsizetype gap = line.indexOf(k_ideographic_space, spaces + 2);
    if (gap < 0) return {};
    return {static_cast<int>(spaces) + 1, line.mid(gap + 1)};
}

// Walks upwards for the nearest line of each lower level: from level 3 it takes the first level 2
// above, then the first level 1, skipping siblings and deeper lines. A block that is no tree line
// starts with wanted at -1 and yields nothing.
QStringList tree_ancestors(const QTextDocument& document, int block) {
    QTextBlock at = document.findBlockByNumber(block);
    if (!at.isValid()) return {};
    int wanted = tree_line(at.text()).level - 1;
    QStringList names;
    for (at = at.previous(); at.isValid() && wanted > 0; at = at.previous()) {
        const TreeLine line = tree_line(at.text());
        if (line.level == 0) break; // the product's line: the tree begins here
        if (line.level == wanted) {
            names.prepend(line.name);
            --wanted;
        }
    }
    return names;
}

FindBar::FindBar(QPlainTextEdit& area, std::function<bool()> is_tree)
    : QFrame(area.parentWidget()), area_(area), is_tree_(std::move(is_tree)),
      edit_(new QLineEdit(this)), count_(new QLabel(this)), path_(new QLabel(this)),
      slices_(new QTimer(this)), changed_(new QTimer(this)) {
    setObjectName(QString::fromLatin1(k_object_name));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(QStringLiteral("検索:"), this);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(edit_);
    row->addWidget(label);
    row->addWidget(edit_, 2);
    row->addWidget(count_);
    row->addWidget(path_, 3);
    path_->setTextFormat(Qt::PlainText);
    count_->setTextFormat(Qt::PlainText);
    edit_->setAccessibleName(QStringLiteral("結果の中を検索"));
    count_->setAccessibleName(QStringLiteral("一致した数"));
    path_->setAccessibleName(QStringLiteral("一致した行の位置"));
    edit_->installEventFilter(this);
    area_.installEventFilter(this);
    hide();

    slices_->setSingleShot(true);
    slices_->setInterval(0);
    connect(slices_, &QTimer::timeout, this, &FindBar::scan_slice);
    // Each change restarts the 100 ms, so a burst of edits leads to one new search, once they
    // pause.
    changed_->setSingleShot(true);
    changed_->setInterval(100);
    connect(changed_, &QTimer::timeout, this, &FindBar::restart);
    connect(edit_, &QLineEdit::textChanged, this, [this] { restart(); });
    watch_document();
    connect(area_.verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { highlight_visible(); });
}

FindBar::~FindBar() = default;

void FindBar::watch_document() {
    QTextDocument* document = area_.document();
    if (document == watched_) return;
    if (watched_) disconnect(watched_, nullptr, this, nullptr);
    watched_ = document;
    connect(document, &QTextDocument::contentsChanged, this, [this] {
        // Changes while hidden are ignored; open searches again for the text left in the edit.
        if (isVisible()) changed_->start();
    });
}

void FindBar::text_replaced() {
    watch_document();
    if (isVisible()) restart();
}

void FindBar::open() {
    watch_document();
    place();
    // Shown before restart runs, since highlight_visible marks nothing while the bar is hidden.
    show();
    raise();
    edit_->setFocus(Qt::ShortcutFocusReason);
    edit_->selectAll();
    if (!edit_->text().isEmpty()) restart();
}

void FindBar::close_bar() {
    // Both timers stop, so that no pending slice or delayed restart moves the cursor or marks
    // matches after the bar is gone.
    slices_->stop();
    changed_->stop();
    scanning_ = false;
    hide();
    area_.setExtraSelections({});
    area_.setFocus(Qt::ShortcutFocusReason);
}

void FindBar::next() { step(1); }
void FindBar::previous() { step(-1); }

void FindBar::restart() {
    watch_document();
    needle_ = search_form(edit_->text());
    matches_.clear();
    current_ = -1;
    next_block_ = area_.document()->begin();
    scanning_ = !needle_.isEmpty();
    if (scanning_) {
        scan_slice();
    } else {
        slices_->stop();
        show_count();
        highlight_visible();
    }
}

void FindBar::scan_slice() {
    // A tick left from an earlier search may come after a newer one has ended within its first
    // slice.
    if (!scanning_) return;
    // The area took another document meanwhile: the block read next is gone with the old one.
    if (area_.document() != watched_) {
        restart();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    const std::size_t before = matches_.size();
    while (next_block_.isValid() && slice.elapsed() < k_slice_ms) {
        for (int n = 0; n < 256 && next_block_.isValid(); ++n) {
            const int start = next_block_.position();
            // Offsets in the search form are used as offsets in the block itself, so search_form
            // has to keep every character in its place.
            for (const qsizetype offset : match_offsets(search_form(next_block_.text()), needle_)) {
                matches_.push_back(start + static_cast<int>(offset));
            }
            next_block_ = next_block_.next();
        }
    }
    scanning_ = next_block_.isValid();
    if (current_ < 0 && !matches_.empty()) {
        // The first match at or after where the area's cursor stands, once it is known.
        const int cursor = area_.textCursor().selectionStart();
        const auto after = std::lower_bound(matches_.begin(), matches_.end(), cursor);
        // With the cursor at 500 and matches at 10 and 40, nothing is chosen while blocks remain,
        // as a later match may follow the cursor; at the end of the scan the choice wraps to the
        // first.
        if (after != matches_.end() || !scanning_) {
            current_ = after != matches_.end() ? static_cast<int>(after - matches_.begin()) : 0;
            show_current();
        }
    }
    if (matches_.size() != before || !scanning_) highlight_visible();
    show_count();
    if (scanning_) slices_->start();
}

void FindBar::step(int by) {
    if (matches_.empty()) return;
    const int count = static_cast<int>(matches_.size());
    // Adding count keeps the remainder from being negative: with 5 matches, one back from 0 gives
    // (-1 + 5) % 5 = 4.
    current_ = current_ < 0 ? 0 : ((current_ + by) % count + count) % count;
    show_current();
    show_count();
    highlight_visible();
}

void FindBar::show_current() {
    if (current_ < 0) {
        path_->clear();
        return;
    }
    const int at = matches_[static_cast<std::size_t>(current_)];
    QTextCursor cursor(area_.document());
    cursor.setPosition(at);
    cursor.setPosition(at + static_cast<int>(needle_.size()), QTextCursor::KeepAnchor);
    area_.setTextCursor(cursor);
    // Centring, where the text can scroll that far, keeps the match clear of the bar over the
    // area's foot.
    area_.centerCursor();
    path_->setText(path_text());
}

QString FindBar::count_text() const {
    const QLocale locale = QLocale::system();
    QString text = current_ >= 0
                       ? QStringLiteral("%1 / %2 件")
                             .arg(locale.toString(current_ + 1),
                                  locale.toString(static_cast<qulonglong>(matches_.size())))
                       : QStringLiteral("%1 件").arg(
                             locale.toString(static_cast<qulonglong>(matches_.size())));
    if (scanning_) text += QStringLiteral("…");
    return text;
}

QString FindBar::path_text() const {
    if (current_ < 0 || !is_tree_ || !is_tree_()) return {};
    const QTextDocument& document = *area_.document();
    const QTextBlock block = document.findBlock(matches_[static_cast<std::size_t>(current_)]);
    QStringList path = tree_ancestors(document, block.blockNumber());
    path.prepend(document.begin().text());
    return path.join(QStringLiteral(" ＞ "));
}

void FindBar::show_count() {
    const QString text = needle_.isEmpty() ? QString() : count_text();
    // The trailing … makes a partial count differ from the final one, so this return does not
    // swallow the announcement at the end of a scan of several slices.
    if (count_->text() == text) return;
    count_->setText(text);
    edit_->setAccessibleDescription(text);
    // A reader hears the count once it is known, not every slice of the way.
    if (!scanning_) announce(*edit_, text);
}

void FindBar::highlight_visible() {
    if (!isVisible() || matches_.empty()) {
        area_.setExtraSelections({});
        return;
    }
    const QRect view = area_.viewport()->rect();
    const int first = area_.cursorForPosition(view.topLeft()).block().position();
    const QTextBlock last_block = area_.cursorForPosition(view.bottomRight()).block();
    const int last = last_block.position() + last_block.length();
    QTextCharFormat every;
    every.setBackground(QColor(255, 235, 120));
    every.setForeground(Qt::black);
    QTextCharFormat current = every;
    current.setBackground(QColor(255, 150, 50));
    QList<QTextEdit::ExtraSelection> marks;
    const int length = static_cast<int>(needle_.size());
    // Starts a needle's length ahead of the first block in view and ends at the last one or at the
    // cap, so the matches elsewhere cost almost nothing.
    for (auto it = std::lower_bound(matches_.begin(), matches_.end(), first - length);
         it != matches_.end() && *it <= last &&
         static_cast<std::size_t>(marks.size()) < k_most_marked;
         ++it) {
        QTextCursor cursor(area_.document());
        cursor.setPosition(*it);
        cursor.setPosition(*it + length, QTextCursor::KeepAnchor);
        const bool is_current =
            current_ >= 0 && *it == matches_[static_cast<std::size_t>(current_)];
        marks.append({cursor, is_current ? current : every});
    }
    area_.setExtraSelections(marks);
}

// Over the foot of the area, as wide as it.
void FindBar::place() {
    const QRect area = area_.geometry();
    const int height = sizeHint().height();
    // QRect::bottom is top + height - 1, hence the added 1: in an area from 100 with height 400, a
    // bar 30 high covers 470 to 499.
    setGeometry(area.left(), area.bottom() + 1 - height, area.width(), height);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        if (isVisible()) {
            place();
            highlight_visible();
        }
        return false;
    }
    // Keys handled here return true and go no further, so Enter and Escape do not reach the edit
    // or a window around it.
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
        switch (key->key()) {
        case Qt::Key_Escape:
            close_bar();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            step(shift ? -1 : 1);
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace ui
