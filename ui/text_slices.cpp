#include "ui/text_slices.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace ui {

void replace_text_in_slices(QPlainTextEdit& area, const QString& text,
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
    const auto lines = static_cast<std::uint64_t>(text.count(QLatin1Char('\n')));
    try {
        QTextCursor cursor(filled);
        std::uint64_t done = 0;
        for (qsizetype start = 0; start < text.size();) {
            if (on_wait) on_wait({common::Work::showing_tree, done, lines});
            qsizetype end = start;
            for (qsizetype n = 0; n < k_lines_per_slice && end < text.size(); ++n) {
                const qsizetype line_end = text.indexOf(QLatin1Char('\n'), end);
                end = line_end < 0 ? text.size() : line_end + 1;
            }
            cursor.insertText(text.mid(start, end - start));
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
