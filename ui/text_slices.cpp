#include "ui/text_slices.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <QString>

#include <algorithm>
#include <cstdint>

namespace ui {

void replace_text_in_slices(QPlainTextEdit& area, std::string_view utf8,
                            const common::WaitHook& on_wait) {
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
        // A line break is one byte of its own in UTF-8: a slice cut after one is whole text.
        for (std::size_t start = 0; start < utf8.size();) {
            if (on_wait) on_wait({common::Work::showing_tree, done, lines});
            std::size_t end = start;
            for (qsizetype n = 0; n < k_lines_per_slice && end < utf8.size(); ++n) {
                const std::size_t line_end = utf8.find('\n', end);
                end = line_end == std::string_view::npos ? utf8.size() : line_end + 1;
            }
            cursor.insertText(
                QString::fromUtf8(utf8.data() + start, static_cast<qsizetype>(end - start)));
            done = std::min<std::uint64_t>(done + k_lines_per_slice, lines);
            start = end;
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
