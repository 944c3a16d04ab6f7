#pragma once
// Dialogs that record every box and answer the open and save dialogs from a script; a dialog that
// the test did not script fails the test.

#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QPageSize>
#include <QPrinter>
#include <QString>

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

enum class BoxKind { error, info };

inline std::ostream& operator<<(std::ostream& out, BoxKind kind) {
    return out << (kind == BoxKind::error ? "error box" : "info box");
}

class FakeDialogs final : public ui::Dialogs {
public:
    struct Box {
        BoxKind kind;
        QString text;
        bool operator==(const Box&) const = default;
        friend void PrintTo(const Box& box, std::ostream* out) {
            *out << box.kind << " \"" << box.text.toStdString() << '"';
        }
    };
    struct OpenCall {
        QString folder;
        QString filter;
    };

    void error_box(QWidget*, const QString& text) override { record(BoxKind::error, text); }
    void info_box(QWidget*, const QString& text) override { record(BoxKind::info, text); }
    QString open_file(QWidget*, const QString& folder, const QString& filter) override {
        open_calls.push_back({folder, filter});
        if (open_answers.empty()) {
            ADD_FAILURE() << "unscripted open-file dialog";
            return {};
        }
        QString answer = open_answers.front();
        open_answers.pop_front();
        return answer;
    }

    SaveChoice save_file(QWidget*, const QString& suggested, const QStringList& filters) override {
        save_calls.push_back({suggested, filters});
        if (save_answers.empty()) {
            ADD_FAILURE() << "unscripted save dialog";
            return {};
        }
        SaveChoice answer = save_answers.front();
        save_answers.pop_front();
        return answer;
    }
    // Prints to a PDF file at print_to, as the print dialog's printer to a file does (none: the
    // dialog was not expected).
    void print(QWidget*, const std::function<void(QPagedPaintDevice& device)>& paint) override {
        if (print_to.isEmpty()) {
            ADD_FAILURE() << "unscripted print dialog";
            return;
        }
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(std::exchange(print_to, {}));
        printer.setPageSize(QPageSize(QPageSize::A4));
        paint(printer);
    }
    QString print_to;

    struct SaveCall {
        QString suggested;
        QStringList filters;
    };

    // The boxes shown since the last call, taken off the record: a test takes every box it
    // expects, and the window fixture fails a test that leaves one behind.
    std::vector<Box> take_boxes() { return std::exchange(boxes, {}); }

    std::vector<Box> boxes;
    std::vector<OpenCall> open_calls;
    std::deque<QString> open_answers;
    std::vector<SaveCall> save_calls;
    std::deque<SaveChoice> save_answers;
    std::function<void()> on_box; // runs while a box is up, to look at the window then

private:
    void record(BoxKind kind, const QString& text) {
        boxes.push_back({kind, text});
        if (on_box) on_box();
    }
};

// The record of one box, as take_boxes() gives it.
inline std::vector<FakeDialogs::Box> one_box(BoxKind kind, const QString& text) {
    return {FakeDialogs::Box{kind, text}};
}

} // namespace test_support
