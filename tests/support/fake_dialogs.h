#pragma once
// Dialogs that record every box and answer the open dialog from a script; an open dialog that
// the test did not script fails the test.

#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QString>

#include <deque>
#include <string>
#include <vector>

namespace test_support {

class FakeDialogs final : public ui::Dialogs {
public:
    struct Box {
        std::string kind; // "error" or "info"
        QString text;
        bool operator==(const Box&) const = default;
    };
    struct OpenCall {
        QString folder;
        QString filter;
    };

    void error_box(QWidget*, const QString& text) override { record("error", text); }
    void info_box(QWidget*, const QString& text) override { record("info", text); }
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

    std::vector<Box> boxes;
    std::vector<OpenCall> open_calls;
    std::deque<QString> open_answers;
    std::function<void()> on_box; // runs while a box is up, to look at the window then

private:
    void record(const char* kind, const QString& text) {
        boxes.push_back({kind, text});
        if (on_box) on_box();
    }
};

} // namespace test_support
