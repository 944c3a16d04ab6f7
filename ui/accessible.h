#pragma once
// What the window tells assistive technology beyond Qt's own: the busy state of the window
// while a handler works, and button presses that return at once and are held off meanwhile.

class QWidget;

namespace ui {

// Marks `window` as the program's main window and installs (once) the accessible interfaces of
// it and of its push buttons. Call before any accessible interface of them is asked for.
void make_accessible(QWidget& window);

// Marks `window` busy (or no longer busy) with a handler, and tells assistive technology.
void set_busy(QWidget& window, bool busy);

// Whether the window of `widget` is busy with a handler.
bool is_busy(const QWidget& widget);

} // namespace ui
