#include "ui/text_slices.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <QString>

#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

// Where a slice from `start` ends, and how many line breaks it holds: after `max_lines` lines,
// or at a code point's start near k_bytes_per_slice on, whichever comes first.
struct Slice {
    std::size_t end;
    std::uint64_t lines;
};

Slice slice_from(std::string_view utf8, std::size_t start, qsizetype max_lines) {
    const std::size_t most = std::min(utf8.size(), start + k_bytes_per_slice);
    std::size_t end = start;
    std::uint64_t lines = 0;
    while (lines < static_cast<std::uint64_t>(max_lines) && end < most) {
        const std::size_t line_end = utf8.find('\n', end);
        if (line_end == std::string_view::npos) {
            end = utf8.size(); // the last line, without a break
            break;
        }
        end = line_end + 1;
        if (end > most) break; // this line passes the bytes of a slice
        ++lines;
    }
    if (end <= most) return {end, lines};
    // Cut the long line before a code point, which never starts with a continuation byte
    // (10xxxxxx).
    end = most;
    while (end > start && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return {end > start ? end : most, lines};
}

} // namespace

void replace_text_in_slices(QPlainTextEdit& area, std::string_view utf8,
                            const common::WaitHook& on_wait, common::Work work) {
    QTextDocument* before = area.document();
    // The area deletes a document that its own text control owns when another takes its place;
    // owned by the area itself, the old one stays until it is known to be no longer needed.
    before->setParent(&area);
    auto* filled = new QTextDocument(&area);
    filled->setDocumentLayout(new QPlainTextDocumentLayout(filled));
    filled->setDefaultFont(before->defaultFont());
    filled->setDocumentMargin(before->documentMargin());
    filled->setUndoRedoEnabled(false); // the program's text is no step the user can undo
    area.setDocument(filled);
    const auto lines = static_cast<std::uint64_t>(std::count(utf8.begin(), utf8.end(), '\n'));
    try {
        QTextCursor cursor(filled);
        std::uint64_t done = 0;
        // A slice cut after a line break or before a code point is whole text.
        for (std::size_t start = 0; start < utf8.size();) {
            if (on_wait) {
                on_wait(work == common::Work::showing_tree ? common::WorkState{work, done, lines}
                                                           : common::WorkState{work});
            }
            const Slice slice =
                slice_from(utf8, start, start == 0 ? k_first_slice_lines : k_lines_per_slice);
            cursor.insertText(
                QString::fromUtf8(utf8.data() + start, static_cast<qsizetype>(slice.end - start)));
            done += slice.lines;
            start = slice.end;
        }
    } catch (...) {
        area.setDocument(before);
        delete filled;
        throw;
    }
    filled->setUndoRedoEnabled(true);
    delete before;
}

} // namespace ui
