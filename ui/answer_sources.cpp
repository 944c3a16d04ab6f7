/*
 * Shows the passages an answer was drawn from in a separate window: a list of short lines above,
 * the chosen passage in full below, and a button that copies everything as text. show_answer turns
 * the found chunks into passages_, which the list, the lower pane and the copied text all read
 * from. List rows and passages_ share their indexes, so both are cleared and filled together.
 * Selecting a row drives the lower pane through a signal, while empty puts the window back to a
 * heading with nothing to copy.
 */
#include "ui/answer_sources.h"

#include "documents/question_pipeline.h"
#include "ui/accessible.h"
#include "ui/qt_text.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {
namespace {

// A passage's line in the list: its rank, place and distance, then its text on one line, cut.
constexpr qsizetype k_listed_chars = 120;

QString distance_text(float distance) {
    return QLocale::system().toString(static_cast<double>(distance), 'f', 4);
}

// simplified folds line breaks and runs of spaces, so a passage takes one line; the ellipsis comes
// on top of `chars`. The three strings go into a single arg call because a chain of calls would
// also replace a "%3" that happens to stand in the passage's text.
QString listed(const SourcePassage& passage, qsizetype chars) {
    QString text = passage.text.simplified();
    if (text.size() > chars) text = text.left(chars) + QStringLiteral("…");
    return QStringLiteral("%1. %2（距離 %3）　%4")
        .arg(passage.rank)
        .arg(passage.place, distance_text(passage.distance), text);
}

} // namespace

QString place_of(const documents::Chunk& chunk) {
    if (chunk.page > 0) return QStringLiteral("p. %1").arg(chunk.page);
    if (chunk.first_line <= 0) return QStringLiteral("位置不明");
    if (chunk.last_line <= chunk.first_line) return QStringLiteral("%1 行目").arg(chunk.first_line);
    return QStringLiteral("%1–%2 行目").arg(chunk.first_line).arg(chunk.last_line);
}

QString sources_as_text(const QString& question, const QString& answer,
                        const std::vector<SourcePassage>& passages) {
    QString text = QStringLiteral("質問：\n") + question + QStringLiteral("\n\n回答：\n") + answer +
                   QStringLiteral("\n\n回答の根拠：\n");
    for (const SourcePassage& passage : passages) {
        text += QStringLiteral("\n[%1] %2（距離 %3）\n")
                    .arg(passage.rank)
                    .arg(passage.place, distance_text(passage.distance)) +
                passage.text + QLatin1Char('\n');
    }
    return text;
}

AnswerSourcesWindow::AnswerSourcesWindow(QWidget& main_window)
    : QWidget(&main_window, Qt::Window), main_window_(main_window), heading_(new QLabel(this)),
      list_(new QListWidget(this)), passage_(new QPlainTextEdit(this)),
      copy_(new QPushButton(QStringLiteral("すべてコピー"), this)) {
    setObjectName(QString::fromLatin1(k_object_name));
    setWindowTitle(QStringLiteral("回答の根拠"));
    heading_->setTextFormat(Qt::PlainText);
    heading_->setWordWrap(true);
    list_->setAccessibleName(QStringLiteral("回答の根拠の一覧"));
    list_->setWordWrap(true);
    heading_->setBuddy(list_);
    passage_->setReadOnly(true);
    passage_->setAccessibleName(QStringLiteral("選んだ根拠の本文"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copy_);
    buttons->addWidget(close);
    auto* column = new QVBoxLayout(this);
    column->addWidget(heading_);
    column->addWidget(list_, 2);
    column->addWidget(passage_, 3);
    column->addLayout(buttons);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { show_passage(row); });
    connect(copy_, &QPushButton::clicked, this, [this] { copy_all(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    resize(560, 640);
    // Comes last, since it writes to the widgets and turns the copy button off.
    empty(QStringLiteral("まだ回答がありません。"));
}

void AnswerSourcesWindow::show_answer(const QString& answer,
                                      const documents::AnswerSources& sources) {
    question_ = to_qstring(sources.question);
    answer_ = answer;
    passages_.clear();
    int rank = 0;
    for (const documents::Neighbour& found : sources.passages) {
        // Ranks follow the order given, with no sorting here, so the passages must arrive nearest
        // first for the heading to be true. Each chunk pointer must be non-null.
        passages_.push_back(
            {++rank, place_of(*found.chunk), found.distance, to_qstring(found.chunk->text)});
    }
    heading_->setText(QStringLiteral("質問「%1」への回答の根拠（近い順に %2 件）")
                          .arg(question_.simplified(), QString::number(passages_.size())));
    list_->clear();
    for (const SourcePassage& passage : passages_) {
        // Shown cut; a reader reads it whole.
        auto* item = new QListWidgetItem(listed(passage, k_listed_chars), list_);
        // Folding spaces never lengthens a text, so its own size as the limit means no cut.
        item->setData(Qt::AccessibleTextRole, listed(passage, passage.text.size()));
    }
    copy_->setEnabled(true);
    // Fires show_passage(0), which reads passages_, so this has to follow the filling above.
    list_->setCurrentRow(0);
    announce(*this, heading_->text());
}

void AnswerSourcesWindow::question_started() {
    empty(QStringLiteral("新しい質問を処理しています。前の回答の根拠は消しました。"));
}

void AnswerSourcesWindow::document_replaced() {
    empty(QStringLiteral("新しい文書が読み込まれました。まだ回答がありません。"));
}

void AnswerSourcesWindow::empty(const QString& why) {
    question_.clear();
    answer_.clear();
    passages_.clear();
    list_->clear();
    passage_->clear();
    heading_->setText(why);
    copy_->setEnabled(false);
}

void AnswerSourcesWindow::show_passage(int row) {
    // The row is -1 when the list has no current item, as after it is cleared.
    if (row < 0 || row >= static_cast<int>(passages_.size())) {
        passage_->clear();
        return;
    }
    passage_->setPlainText(passages_[static_cast<std::size_t>(row)].text);
}

void AnswerSourcesWindow::copy_all() const {
    if (passages_.empty()) return;
    QApplication::clipboard()->setText(sources_as_text(question_, answer_, passages_));
}

void AnswerSourcesWindow::open() {
    // Placed on the first opening only; later ones leave the window where the user moved it.
    if (!placed_) {
        placed_ = true;
        // Beside the main window: to its right where the screen has room, else to its left.
        const QRect main = main_window_.frameGeometry();
        QPoint at(main.right() + 8, main.top());
        if (const QScreen* screen = main_window_.screen()) {
            const QRect room = screen->availableGeometry();
            // With a main window from x 100 to 899 and a room ending at 1365, 907 + 560 passes the
            // edge; the left side would give -468, so the room's left edge is used.
            if (at.x() + width() > room.right())
                at.setX(std::max(room.left(), main.left() - width() - 8));
            // The inner max keeps the upper bound from falling below the lower one, which
            // std::clamp requires; a window taller than the room starts at its top.
            at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
        }
        move(at);
    }
    show();
    raise();
    activateWindow();
}

} // namespace ui
