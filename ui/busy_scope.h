#pragma once
// While a handler works on the one thread: the window keeps painting and answering the window
// system and the accessibility bus, the user's input is held off (dropped, never replayed), the
// window is busy to assistive technology, and a handler that runs for half a second shows a
// progress window that says what it is doing, with a Cancel button.

#include "common/waiting.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>

#include <array>
#include <memory>

class QObject;
class QProgressDialog;
class QWidget;

namespace ui {

// Thrown from the wait hook when the user cancels. It is no std::exception, so that a handler's
// catch of failures does not take it for one; the slot guard reports it.
struct Cancelled {};

class BusyScope {
public:
    // From now until the scope ends `window` is busy and `current` points at this scope. A close
    // of the window asked for meanwhile sets `close_requested` and stops the work at its next
    // wait, as Cancel does; the caller closes the window once the handler has returned.
    BusyScope(QWidget& window, BusyScope*& current, bool& close_requested);
    // One last pass over the pending events (input that came while the handler computed is
    // dropped too), then the progress window closes, input is taken again and the busy state
    // ends.
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // The wait hook: shows or updates the progress window, processes the pending events (input
    // dropped) and throws Cancelled once the user has cancelled or asked for the window's close.
    void waiting(const common::WorkState& state);

    // The progress window, once shown (tests read it).
    QProgressDialog* progress() const { return progress_; }

private:
    class InputFilter;

    bool is_progress(const QObject* receiver) const; // the progress window, widget or window
    bool cancelled() const;
    [[noreturn]] void stop(); // tells the cancel and throws Cancelled
    void show_progress();
    void centre_progress();
    void name_progress(const QString& task);
    void process_pending_events();

    QWidget& window_;
    BusyScope*& current_;
    QElapsedTimer elapsed_;
    std::unique_ptr<InputFilter> filter_;
    QProgressDialog* progress_ = nullptr; // owned by the window through Qt's parent ownership
    QSize progress_size_;                 // when it was last centred
    bool& close_requested_;
    bool cancelled_ = false; // Cancel, Escape or the progress window's close
    std::array<QMetaObject::Connection, 2> progress_connections_; // that set it
    // A window manager minimized the progress window (and, with it, the window it belongs to):
    // the window is shown again when the work ends.
    bool progress_minimized_ = false;
};

// The text of the progress window for `state`, in Japanese; the window shows below it the time
// since the work began, as elapsed_text gives it ("経過時間 1:05", past an hour "経過時間
// 1:02:05").
QString progress_text(const common::WorkState& state);
QString elapsed_text(qint64 milliseconds);

} // namespace ui
