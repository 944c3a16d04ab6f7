#include "ui/busy_scope.h"

#include "gemini/client.h"
#include "ui/accessible.h"
#include "ui/reports.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace ui {
namespace {

constexpr qint64 k_progress_after_ms = 500;
constexpr int k_progress_steps = 1000;

bool is_user_input(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Whether the progress window's text shows a count of `state`, which its bar then shows too.
bool shows_a_count(const common::WorkState& state) {
    using common::Work;
    if (state.total == 0) return false;
    switch (state.work) {
    case Work::showing_tree:
    case Work::uploading:
    case Work::embedding:
    case Work::finding_uses:
        return true;
    case Work::loading_document:
        return state.total > 1;
    default:
        return false;
    }
}

// Not QLocale::formattedDataSize: its text follows the locale ("kB" in C, "バイト" below a
// KiB, GB past a GiB) where the progress window keeps one form, KB and MB, in every locale.
QString amount_of_bytes(std::uint64_t bytes) {
    const QLocale locale = QLocale::system();
    if (bytes < std::uint64_t{1024} * 1024) {
        return locale.toString(static_cast<double>(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
    }
    return locale.toString(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) +
           QStringLiteral(" MB");
}

} // namespace

// Drops the user's input to everything but the progress window, and holds a close of the window.
class BusyScope::InputFilter final : public QObject {
public:
    explicit InputFilter(BusyScope& scope) : scope_(scope) {}

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Close && receiver == &scope_.window_) {
            // The user wants the program gone: the work stops at its next wait, as after
            // Cancel, and the caller closes the window once the handler has returned.
            scope_.close_requested_ = true;
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::Close && scope_.is_progress(receiver)) {
            // The progress window's ×: Cancel, kept by the scope itself. The dialog's own close
            // would hide it and leave its cancel to its state, which its next update may reset.
            scope_.cancelled_ = true;
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::WindowStateChange && scope_.progress_ != nullptr &&
            receiver == scope_.progress_ && scope_.progress_->isMinimized()) {
            scope_.progress_minimized_ = true;
        }
        if (is_quit_key(event)) {
            // Ctrl+Q, wherever the focus is: as the window's close (its own shortcut would
            // press 終了, but the shortcut's key is input, held off like every other).
            scope_.close_requested_ = true;
            return true;
        }
        return is_user_input(event->type()) && !inside_progress(receiver);
    }

private:
    static bool is_quit_key(const QEvent* event) {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        const auto* key = static_cast<const QKeyEvent*>(event);
        return key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier;
    }

    bool inside_progress(QObject* receiver) const {
        const QProgressDialog* progress = scope_.progress_;
        if (progress == nullptr) return false;
        if (qobject_cast<QWindow*>(receiver) != nullptr) return scope_.is_progress(receiver);
        for (QObject* object = receiver; object != nullptr; object = object->parent()) {
            if (auto* widget = qobject_cast<QWidget*>(object)) {
                return widget == progress || progress->isAncestorOf(widget);
            }
        }
        return false;
    }

    BusyScope& scope_;
};

BusyScope::BusyScope(QWidget& window, BusyScope*& current, bool& close_requested)
    : window_(window), current_(current), filter_(std::make_unique<InputFilter>(*this)),
      close_requested_(close_requested) {
    elapsed_.start();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::instance()->installEventFilter(filter_.get());
    current_ = this;
    ui::set_busy(window_, true);
}

BusyScope::~BusyScope() {
    process_pending_events();
    if (progress_ != nullptr) {
        for (const QMetaObject::Connection& connection : progress_connections_) {
            QObject::disconnect(connection); // the window outlives the scope until it is deleted
        }
        progress_->hide();
        progress_->deleteLater();
    }
    // A minimized progress window took the window down with it: the program is not left
    // hidden once the work is over.
    if (progress_minimized_ && window_.isMinimized()) {
        window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
        window_.show();
        window_.activateWindow();
    }
    QCoreApplication::instance()->removeEventFilter(filter_.get());
    current_ = nullptr;
    ui::set_busy(window_, false);
    QGuiApplication::restoreOverrideCursor();
}

bool BusyScope::is_progress(const QObject* receiver) const {
    return progress_ != nullptr && receiver != nullptr &&
           (receiver == progress_ || receiver == progress_->windowHandle());
}

bool BusyScope::cancelled() const {
    return close_requested_ || cancelled_ || (progress_ != nullptr && progress_->wasCanceled());
}

void BusyScope::waiting(const common::WorkState& state) {
    if (cancelled()) stop();
    if (progress_ == nullptr && elapsed_.elapsed() >= k_progress_after_ms) show_progress();
    if (progress_ != nullptr) {
        const QString text = progress_text(state);
        progress_->setLabelText(text + QLatin1Char('\n') + elapsed_text(elapsed_.elapsed()));
        name_progress(text.section(QLatin1Char('\n'), 0, 0));
        if (shows_a_count(state)) {
            progress_->setRange(0, k_progress_steps);
            progress_->setValue(static_cast<int>(std::min<std::uint64_t>(state.done, state.total) *
                                                 k_progress_steps / state.total));
        } else {
            progress_->setRange(0, 0); // a moving bar: no count to show
        }
        // A longer text makes the window grow from its corner: back to the middle.
        if (progress_->frameGeometry().size() != progress_size_) centre_progress();
    }
    process_pending_events();
    if (cancelled()) stop();
}

// The cancel is told where a reader follows the work: the progress window's text (its name
// changes) and, where the toolkit has them, an announcement; then the work unwinds.
void BusyScope::stop() {
    const QString told = QString::fromUtf8(k_cancelled_report.data(),
                                           static_cast<qsizetype>(k_cancelled_report.size()))
                             .trimmed();
    if (progress_ != nullptr) {
        progress_->setLabelText(told);
        name_progress(told);
    }
    announce(window_, told);
    throw Cancelled{};
}

void BusyScope::show_progress() {
    progress_ = new QProgressDialog(&window_);
    progress_->setObjectName(QStringLiteral("progress"));
    // A dialog's hints: a title and a close button (which cancels), no minimize or maximize.
    // It is not modal: input to the window is held off by the filter already, and a window
    // blocked by a modal one would never hear the window manager's close.
    progress_->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint);
    progress_->setWindowTitle(QStringLiteral("Brackenfold"));
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setMinimumWidth(420);
    progress_->setRange(0, 0); // until a count is known
    // Cancel and Escape: kept by the scope, whatever the dialog does with its own state later.
    // Cancel leaves the window up (its own cancel would hide it) to tell the cancel until the
    // work has unwound.
    QObject::disconnect(progress_, &QProgressDialog::canceled, progress_, &QProgressDialog::cancel);
    const auto cancel = [this] { cancelled_ = true; };
    progress_connections_ = {QObject::connect(progress_, &QProgressDialog::canceled, cancel),
                             QObject::connect(progress_, &QDialog::rejected, cancel)};
    // Its texts are the program's own; plain all the same, like every text the window shows.
    for (QLabel* label : progress_->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    progress_->adjustSize();
    centre_progress();
    progress_->show();
}

// A reader names the progress window and its bar after the task (the text's first line), not
// after the program; told only when the task changes.
void BusyScope::name_progress(const QString& task) {
    if (progress_->accessibleName() == task) return;
    progress_->setAccessibleName(task);
    if (auto* bar = progress_->findChild<QProgressBar*>()) bar->setAccessibleName(task);
}

// Over the middle of the window, inside the screen the window is on; frame on frame, as the
// window manager places them.
void BusyScope::centre_progress() {
    progress_size_ = progress_->frameGeometry().size();
    QRect place(QPoint(0, 0), progress_size_);
    place.moveCenter(window_.frameGeometry().center());
    if (const QScreen* screen = window_.screen()) {
        const QRect room = screen->availableGeometry();
        place.moveRight(std::min(place.right(), room.right()));
        place.moveBottom(std::min(place.bottom(), room.bottom()));
        place.moveLeft(std::max(place.left(), room.left()));
        place.moveTop(std::max(place.top(), room.top()));
    }
    progress_->move(place.topLeft());
}

void BusyScope::process_pending_events() { QCoreApplication::processEvents(); }

QString elapsed_text(qint64 milliseconds) {
    const qint64 seconds = milliseconds / 1000;
    const QString minutes_seconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600) return QStringLiteral("経過時間 ") + minutes_seconds;
    return QStringLiteral("経過時間 %1:%2")
        .arg(seconds / 3600)
        .arg(minutes_seconds.rightJustified(5, QLatin1Char('0')));
}

QString progress_text(const common::WorkState& state) {
    using common::Work;
    const QLocale locale = QLocale::system();
    const auto count = [&](const QString& unit) {
        return locale.toString(static_cast<qulonglong>(state.done)) + QStringLiteral(" / ") +
               locale.toString(static_cast<qulonglong>(state.total)) + unit;
    };
    QString text;
    switch (state.work) {
    case Work::reading_tree:
        text = QStringLiteral("部品の階層を読み込んでいます…");
        break;
    case Work::finding_uses:
        text = QStringLiteral("部品の使用先を調べています…");
        if (state.total > 0) text += QStringLiteral("\n") + count(QStringLiteral(" 製品"));
        break;
    case Work::showing_tree:
        text = QStringLiteral("部品の階層を表示しています…\n") + count(QStringLiteral(" 行"));
        break;
    case Work::uploading:
        text = QStringLiteral("音声ファイルを送信しています…\n") + amount_of_bytes(state.done) +
               QStringLiteral(" / ") + amount_of_bytes(state.total);
        break;
    case Work::processing_upload:
        text = QStringLiteral("サービスが音声ファイルを受け付けるのを待っています…");
        break;
    case Work::transcribing:
        text = QStringLiteral("文字起こしの結果を待っています…");
        break;
    case Work::loading_document:
        text = QStringLiteral("文書を読み込んでいます…");
        if (state.total > 1) text += QStringLiteral("\n") + count(QStringLiteral(" ページ"));
        break;
    case Work::embedding: {
        // What the set-up will take, from its start: its calls, and the minutes of a free key.
        const std::uint64_t calls =
            (state.total + gemini::k_max_embed_batch - 1) / gemini::k_max_embed_batch;
        text = QStringLiteral("文書の内容を解析しています…（%1 個の断片、API の呼び出し %2 回）\n")
                   .arg(locale.toString(static_cast<qulonglong>(state.total)),
                        locale.toString(static_cast<qulonglong>(calls)));
        if (state.total > gemini::k_free_key_texts_per_minute) {
            const std::uint64_t minutes = (state.total + gemini::k_free_key_texts_per_minute - 1) /
                                          gemini::k_free_key_texts_per_minute;
            text += QStringLiteral("無料の API キーでは %1 分ほどかかります\n")
                        .arg(locale.toString(static_cast<qulonglong>(minutes)));
        }
        text += count(QStringLiteral(" 個の断片"));
        break;
    }
    case Work::building_index:
        text = QStringLiteral("検索用の索引を作っています…");
        break;
    case Work::answering:
        text = QStringLiteral("回答を待っています…");
        break;
    case Work::saving:
        text = QStringLiteral("結果を保存しています…\n") + count(QStringLiteral(" 行"));
        break;
    case Work::printing:
        text = QStringLiteral("結果を印刷しています…");
        if (state.total > 0) text += QStringLiteral("\n") + count(QStringLiteral(" ページ"));
        break;
    }
    if (state.service_wait.count() > 0) {
        const auto seconds = (state.service_wait.count() + 999) / 1000;
        if (state.for_quota) {
            text += QStringLiteral("\nAPI の利用上限のため待っています（あと %1 秒）").arg(seconds);
        } else if (state.attempt > 1 && state.attempts > 0) {
            text += QStringLiteral("\nサービスの応答を待っています（再試行 %1/%2：あと %3 秒）")
                        .arg(state.attempt)
                        .arg(state.attempts)
                        .arg(seconds);
        } else {
            text += QStringLiteral("\nサービスの応答を待っています（あと %1 秒）").arg(seconds);
        }
    }
    return text;
}

} // namespace ui
