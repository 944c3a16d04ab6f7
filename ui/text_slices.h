#pragma once
// A large text put into a text area without leaving the window unanswering: a slice of lines at
// a time, with the wait hook between the slices.

#include "common/waiting.h"

#include <QString>

class QPlainTextEdit;

namespace ui {

// Lines of one slice: a slice goes in within a few tens of milliseconds.
inline constexpr qsizetype k_lines_per_slice = 10000;

// Puts `text` into `area` in place of what it holds. The text goes into a new document that
// takes the area's place at once and fills a slice at a time; `on_wait` is told before each
// slice (Work::showing_tree, lines done of all) and may throw to stop: the area then holds its
// old document again, as before the call. The old document goes once the new one is complete.
void replace_text_in_slices(QPlainTextEdit& area, const QString& text,
                            const common::WaitHook& on_wait);

} // namespace ui
