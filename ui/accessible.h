#pragma once
// What the window tells assistive technology beyond Qt's own: the busy state of the window
// while a handler works, and button presses that return at once and are held off meanwhile.

class QObject;
class QString;
class QWidget;

namespace ui {

// Marks `window` as the program's main window and installs (once) the accessible interfaces of
// it and of its push buttons. Call before any accessible interface of them is asked for.
void make_accessible(QWidget& window);

// Marks `window` busy (or no longer busy) with a handler, and tells assistive technology.
void set_busy(QWidget& window, bool busy);

// Whether the window of `widget` is busy with a handler.
bool is_busy(const QWidget& widget);

// Tells a reader `message` at once, where the toolkit can (Qt 6.8 on); say it also where the
// reader finds it when it looks (a description, a name).
void announce(QObject& object, const QString& message);

} // namespace ui
