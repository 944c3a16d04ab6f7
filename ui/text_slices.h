#pragma once
// A large text put into a text area without leaving the window unanswering: a slice of lines at
// a time, with the wait hook between the slices.

#include "common/waiting.h"

#include <QtGlobal>

#include <cstddef>
#include <string_view>

class QPlainTextEdit;

namespace ui {

// Lines of one slice, and its bytes where its lines are long: a slice goes in within a few tens
// of milliseconds.
inline constexpr qsizetype k_lines_per_slice = 10000;
// The first slice is shorter, so that the area shows the text's start within a few milliseconds.
inline constexpr qsizetype k_first_slice_lines = 1000;
inline constexpr std::size_t k_bytes_per_slice = std::size_t{512} * 1024;

// Puts `utf8` into `area` in place of what it holds. The text goes into a new document that
// takes the area's place at once and fills a slice at a time (the first of k_first_slice_lines),
// each slice turned into Qt's text on its own (a million lines turned at once would hold the window
// for a tenth of a second); `on_wait` is told before each slice (`work`, with the lines done of all
// for a tree) and may throw to stop: the area then holds its old document again, as before the
// call. The old document goes once the new one is complete. No undo step is recorded.
void replace_text_in_slices(QPlainTextEdit& area, std::string_view utf8,
                            const common::WaitHook& on_wait,
                            common::Work work = common::Work::showing_tree);

} // namespace ui
