#pragma once
// Printing what the result area shows, to a printer or to a PDF file: a header on every page,
// and for a parts tree the path down to each page's first line.

#include "common/waiting.h"

#include <QString>

class QPagedPaintDevice;
class QTextDocument;

namespace ui {

// Paints `document`'s lines onto the pages of `device` (a printer; a PDF writer), in the
// result area's font, long lines wrapped at the page's width. Every page begins with a header:
// `title` and "n / m"; for a tree (`is_tree`) a second header line names the product and the
// parts above the page's first line, so that a page on its own says where it stands. The text
// is laid out twice (the pages are counted first), with `on_wait` told after every page of each
// pass (a throw from it stops the painting). Gives the number of pages.
int print_result(const QTextDocument& document, QPagedPaintDevice& device, const QString& title,
                 bool is_tree, const common::WaitHook& on_wait);

} // namespace ui
