// The window's result tools beyond its buttons: the result area's menu, find, save, and the
// history of the results shown in this run.

#include "ui/brackenfold_base.h"

#include "common/utf8.h"
#include "ui/accessible.h"
#include "ui/answer_sources.h"
#include "ui/busy_scope.h"
#include "ui/find_bar.h"
#include "ui/qt_text.h"
#include "ui/reports.h"
#include "ui/result_file.h"
#include "ui/result_print.h"
#include "ui/text_slices.h"
#include "ui/where_used.h"

#include "parts/hierarchy.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

// The toolkit's own items of the result area, then ours.
void brackenfoldBase::show_result_menu(const QPoint& at) {
    std::unique_ptr<QMenu> menu(textStruct->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* find =
        menu->addAction(QStringLiteral("検索..."), this, &brackenfoldBase::find_in_result);
    find->setShortcut(QKeySequence::Find);
    QAction* save = menu->addAction(QStringLiteral("名前を付けて保存..."), this,
                                    [this] { run_handler(&brackenfoldBase::save_result); });
    save->setShortcut(QKeySequence::Save);
    save->setEnabled(!textStruct->document()->isEmpty());
    menu->addAction(QStringLiteral("印刷..."), this,
                    [this] { run_handler(&brackenfoldBase::print_result); })
        ->setShortcut(QKeySequence::Print);
    menu->addAction(QStringLiteral("前の結果"), this,
                    [this] { run_handler(&brackenfoldBase::earlier_result); })
        ->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    menu->addAction(QStringLiteral("次の結果"), this,
                    [this] { run_handler(&brackenfoldBase::later_result); })
        ->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    QAction* uses = menu->addAction(QStringLiteral("この部品の使用先"), this,
                                    [this] { run_handler(&brackenfoldBase::where_used); });
    uses->setShortcut(QKeySequence(k_where_used_key));
    uses->setEnabled(!part_for_where_used().isEmpty());
    QAction* sources = menu->addAction(QStringLiteral("回答の根拠を表示"), this,
                                       &brackenfoldBase::show_answer_sources);
    sources->setShortcut(QKeySequence(k_sources_key));
    sources->setEnabled(answer_sources_->has_passages());
    menu->exec(textStruct->viewport()->mapToGlobal(at));
}

// The part of the result area's current line where it shows a tree, else the text of the open
// find bar: what Ctrl+U asks about.
QString brackenfoldBase::part_for_where_used() const {
    if (result_kind_ == ResultKind::tree) {
        const ui::TreeLine line = ui::tree_line(textStruct->textCursor().block().text());
        if (line.level > 0) return line.name;
    }
    if (find_bar_ != nullptr && find_bar_->isVisible()) return find_bar_->edit()->text();
    return {};
}

void brackenfoldBase::where_used() {
    const QString name = part_for_where_used();
    if (name.isEmpty()) {
        dialogs_.error_box(
            this,
            QStringLiteral("使用先を調べる部品の行を選ぶか、検索欄に部品名を入力してください"));
        return;
    }
    parts::PartUses uses;
    std::string text;
    {
        // Until the text is in place; a cancel leaves the window as it was.
        ui::BusyScope busy(*this, busy_, close_requested_);
        parts::WalkOptions walk;
        walk.on_wait = wait_hook();
        uses = parts::find_part_uses(dbname, ui::to_utf8(name), walk);
        text = ui::to_utf8(ui::where_used_text(uses));
        ui::replace_text_in_slices(*textStruct, text, wait_hook());
    }
    shown(ResultKind::where_used, name, std::move(text));
    shown_uses_ = std::move(uses);
    show_result_from_top();
}

// Return on a product's line of a where-used result: that product's tree, with the part's first
// place selected.
bool brackenfoldBase::open_product_of_use() {
    if (result_kind_ != ResultKind::where_used) return false;
    const QString entry = ui::where_used_entry(textStruct->textCursor().block().text());
    if (entry.isEmpty()) return false;
    use_to_open_ = {entry, ui::where_used_name(textStruct->document()->begin().text())};
    run_handler(&brackenfoldBase::tree_of_use);
    return true;
}

void brackenfoldBase::tree_of_use() {
    const auto [entry, name] = std::exchange(use_to_open_, {});
    combo->setEditText(entry);
    buhin_tree_button();
    if (result_kind_ != ResultKind::tree) return; // the walk failed: said as the button says it
    for (QTextBlock block = textStruct->document()->begin(); block.isValid();
         block = block.next()) {
        if (ui::tree_line(block.text()).name != name) continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        textStruct->setTextCursor(cursor);
        textStruct->ensureCursorVisible();
        break;
    }
}

void brackenfoldBase::show_answer_sources() {
    if (ui::is_busy(*this)) return;
    answer_sources_->open();
}

void brackenfoldBase::find_in_result() {
    if (ui::is_busy(*this)) return;
    find_bar_->open();
}

void brackenfoldBase::nothing_shown() {
    result_kind_.reset();
    shown_uses_.reset();
    result_about_.clear();
    if (find_bar_ != nullptr) find_bar_->text_replaced();
}

void brackenfoldBase::shown(ResultKind kind, const QString& about, std::string text) {
    if (kind != ResultKind::where_used) shown_uses_.reset();
    result_kind_ = kind;
    result_about_ = about;
    if (find_bar_ != nullptr) find_bar_->text_replaced();
    ui::KeptResult result{kind, about, QDateTime::currentDateTime(), std::move(text)};
    const QString label = ui::label_of(result);
    if (!history_.keep(std::move(result))) {
        tell_history(QStringLiteral("この結果は大きすぎるため履歴に残しません"));
        return;
    }
    textStruct->setAccessibleDescription(label);
}

void brackenfoldBase::earlier_result() { step_history(-1); }
void brackenfoldBase::later_result() { step_history(1); }

// Puts the result one step older or newer in the area, as it was shown; a cancel meanwhile
// leaves the area and the history's place as they were.
void brackenfoldBase::step_history(int by) {
    const ui::KeptResult* result = history_.step(by);
    if (result == nullptr) {
        tell_history(by < 0 ? QStringLiteral("これより前の結果はありません")
                            : QStringLiteral("これより後の結果はありません"));
        return;
    }
    try {
        ui::BusyScope busy(*this, busy_, close_requested_);
        ui::replace_text_in_slices(*textStruct, result->text, wait_hook(),
                                   result->kind == ResultKind::tree ? common::Work::showing_tree
                                                                    : common::Work::answering);
    } catch (...) {
        history_.step(-by);
        throw;
    }
    result_kind_ = result->kind;
    result_about_ = result->about;
    shown_uses_.reset(); // a kept where-used result is its text: saved as text
    find_bar_->text_replaced();
    const QString label =
        QStringLiteral("%1 / %2: ").arg(history_.position()).arg(history_.size()) +
        ui::label_of(*result);
    textStruct->setAccessibleDescription(label);
    show_result_from_top();
    tell_history(label);
}

// Over the top of the result area for a few seconds, and told to a reader.
void brackenfoldBase::tell_history(const QString& label) {
    history_label_->setText(label);
    history_label_->adjustSize();
    const QRect area = textStruct->geometry();
    history_label_->move(area.right() - history_label_->width() - textStruct->frameWidth() - 20,
                         area.top() + textStruct->frameWidth());
    history_label_->show();
    history_label_->raise();
    ui::announce(*textStruct, label);
    QTimer::singleShot(4000, history_label_, [label = history_label_] { label->hide(); });
}

// The result as the user chose in the save dialog: its text, or a tree as a table too. The
// dialog starts in the working directory with a name drawn from what is shown.
void brackenfoldBase::save_result() {
    if (textStruct->document()->isEmpty()) return;
    static const QString text_filter = QStringLiteral("テキスト (*.txt)");
    static const QString csv_filter = QStringLiteral("CSV (*.csv)");
    QString name;
    QStringList filters{text_filter};
    // Text that no handler put there is named as an answer is.
    switch (result_kind_.value_or(ResultKind::answer)) {
    case ResultKind::tree:
        name = result_about_ + QStringLiteral("_階層図");
        filters.append(csv_filter);
        break;
    case ResultKind::transcript:
        name = result_about_ + QStringLiteral("_文字起こし");
        break;
    case ResultKind::answer:
        name = QStringLiteral("回答_") + QDate::currentDate().toString(Qt::ISODate);
        break;
    case ResultKind::where_used:
        name = result_about_ + QStringLiteral("_使用先");
        if (shown_uses_) filters.append(csv_filter);
        break;
    }
    // A name fit for a file: no separator of folders, no control character.
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) c = QLatin1Char('_');
    }
    const ui::Dialogs::SaveChoice choice =
        dialogs_.save_file(this, QDir::current().filePath(name + QStringLiteral(".txt")), filters);
    if (choice.path.isEmpty()) return;
    if (ui::is_programs_own_file(choice.path)) {
        dialogs_.error_box(this,
                           QStringLiteral("プログラムが読み込むファイルには保存できません。\n%1")
                               .arg(choice.path));
        return;
    }
    try {
        ui::BusyScope busy(*this, busy_, close_requested_);
        // A table where the CSV filter was chosen, or the name typed ends so.
        const bool as_csv = (result_kind_ == ResultKind::tree || shown_uses_) &&
                            (choice.filter == csv_filter ||
                             choice.path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
        if (as_csv && shown_uses_) {
            ui::save_uses_csv(*textStruct->document(), *shown_uses_, choice.path, wait_hook());
        } else if (as_csv) {
            ui::save_tree_csv(*textStruct->document(), choice.path, wait_hook());
        } else {
            ui::save_text(*textStruct->document(), choice.path, wait_hook());
        }
    } catch (const ui::SaveError& e) {
        dialogs_.error_box(this,
                           QStringLiteral("保存できませんでした。\n%1\n%2").arg(e.path, e.reason));
    }
}

// Each page headed by what is shown (and for a tree by the path to its first line); the pages
// go with a progress window past half a second, and キャンセル stops them (a PDF file begun
// then leaves its path as it was).
void brackenfoldBase::print_result() {
    if (textStruct->document()->isEmpty()) return;
    QString title = QStringLiteral("結果"); // text that no handler put there
    if (result_kind_) {
        switch (*result_kind_) {
        case ResultKind::tree:
            title = QStringLiteral("階層図 ") + result_about_;
            break;
        case ResultKind::transcript:
            title = QStringLiteral("文字起こし ") + result_about_;
            break;
        case ResultKind::answer:
            title = QStringLiteral("回答: ") + result_about_;
            break;
        case ResultKind::where_used:
            title = QStringLiteral("使用先 ") + result_about_;
            break;
        }
    }
    // One line: a question may have several, and a long one is named by its start.
    title = ui::to_qstring(common::printable_line(ui::to_utf8(title), 80));
    dialogs_.print(this, [&](QPagedPaintDevice& device) {
        // A PDF file is written beside its place and renamed once complete, as a save is: a
        // cancel or a failure leaves the path as it was.
        auto* printer = dynamic_cast<QPrinter*>(&device);
        const QString target = printer != nullptr ? printer->outputFileName() : QString();
        const QString partial =
            target.isEmpty()
                ? QString()
                : target + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
        if (!partial.isEmpty()) printer->setOutputFileName(partial);
        const auto finish = [&](bool keep) {
            if (partial.isEmpty()) return;
            printer->setOutputFileName(target);
            std::error_code failed;
            if (keep) {
                std::filesystem::rename(ui::to_utf8(partial), ui::to_utf8(target), failed);
                if (!failed) return;
                dialogs_.error_box(this, QStringLiteral("印刷できませんでした。\n%1\n%2")
                                             .arg(target, ui::to_qstring(failed.message())));
            }
            std::filesystem::remove(ui::to_utf8(partial), failed);
        };
        try {
            ui::BusyScope busy(*this, busy_, close_requested_);
            ui::print_result(*textStruct->document(), device, title,
                             result_kind_ == ResultKind::tree, wait_hook());
        } catch (const ui::Cancelled&) {
            if (printer != nullptr) printer->abort();
            finish(false);
            ui::report(ui::k_cancelled_report);
            return;
        } catch (const std::exception& e) {
            finish(false);
            dialogs_.error_box(this, QStringLiteral("印刷できませんでした。\n%1")
                                         .arg(ui::to_qstring(ui::description_of(e))));
            return;
        }
        finish(true);
    });
}
