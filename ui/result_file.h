#pragma once
// Writing what the result area shows to a file the user chose: its text, or a tree as a table.

#include "common/waiting.h"

#include <QString>

#include <stdexcept>

class QTextDocument;

namespace parts {
struct PartUses;
}

namespace ui {

// A save that failed: the path and the reason, fit to be shown.
class SaveError : public std::runtime_error {
public:
    SaveError(const QString& at, const QString& why);
    QString path;
    QString reason;
};

// Writes `document`'s text to `path` as UTF-8, byte for byte what the area shows (its lines
// joined by line breaks), a slice of lines at a time with `on_wait` told between slices. The
// write is atomic: a temporary file beside the target becomes it only once all is written, so
// that a failure or a throw from the hook (a cancel) leaves the path as it was and no file of
// ours beside it. Throws SaveError.
void save_text(const QTextDocument& document, const QString& path, const common::WaitHook& on_wait);

// Writes a parts tree's text as CSV (UTF-8 with a byte-order mark, fields quoted where RFC 4180
// asks, lines ended by CR LF): a header row, then one row per part: the product id, its level,
// its name, and the names above it, one column per level from level 1. Atomic as save_text.
void save_tree_csv(const QTextDocument& document, const QString& path,
                   const common::WaitHook& on_wait);

// One CSV field, quoted where it holds a comma, a quote or a line break.
QString csv_field(const QString& text);

// A where-used result as CSV (UTF-8 with a byte-order mark): a row for each place, its
// product's id and name, its level and its path. `document` holds where_used_text(uses).
void save_uses_csv(const QTextDocument& document, const parts::PartUses& uses, const QString& path,
                   const common::WaitHook& on_wait);

// Whether `path` is one of the files the program reads in the working directory (the parts
// database, conf.txt, .env), which a save must never replace.
bool is_programs_own_file(const QString& path);

} // namespace ui
