#pragma once
// The sources of the last answer (回答の根拠): a window of its own beside the main window, not
// modal, listing the passages that the answer's prompt held, nearest first, each with its rank,
// its place in the document (page or lines), the distance the index measured and its text.
// It follows the last answer and names its question; while a new question runs it holds
// nothing, and a new document empties it. Reached by Ctrl+I and the result area's menu.

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace documents {
struct AnswerSources;
struct Chunk;
} // namespace documents

namespace ui {

// One passage as the window shows it.
struct SourcePassage {
    int rank = 0;
    QString place; // "p. 12", "p. 12–13", "1 行目", "3–5 行目"
    float distance = 0;
    QString text;
};

// Where a chunk stands in its document.
QString place_of(const documents::Chunk& chunk);

// The answer, its question and its passages as one text, for the clipboard.
QString sources_as_text(const QString& question, const QString& answer,
                        const std::vector<SourcePassage>& passages);

class AnswerSourcesWindow final : public QWidget {
public:
    static constexpr const char* k_object_name = "answer_sources";

    explicit AnswerSourcesWindow(QWidget& main_window);

    // The passages of an answer just given: copied, so that they outlive the document's index.
    void show_answer(const QString& answer, const documents::AnswerSources& sources);
    // A question runs: the last answer's passages go, so that none stand under another answer.
    void question_started();
    // A new document replaced the one the passages came from.
    void document_replaced();

    bool has_passages() const { return !passages_.empty(); }
    // Shows the window beside the main window (the first time) and raises it.
    void open();

private:
    void empty(const QString& why);
    void show_passage(int row);
    void copy_all() const;

    QWidget& main_window_;
    QLabel* heading_;
    QListWidget* list_;
    QPlainTextEdit* passage_;
    QPushButton* copy_;
    QString question_;
    QString answer_;
    std::vector<SourcePassage> passages_;
    bool placed_ = false;
};

} // namespace ui
