#pragma once
// The dialogs of the windows that the liveness scripts watch: the file dialog answered with one
// document, boxes taken without waiting for anyone. An error box, and where `strict` a print or
// save dialog, ends the program with status 1 (the watcher then fails).

#include "ui/dialogs.h"

#include <cstdlib>
#include <iostream>
#include <utility>

namespace bench_support {

class ScriptedDialogs final : public ui::Dialogs {
public:
    explicit ScriptedDialogs(QString document = {}, bool strict = true)
        : document_(std::move(document)), strict_(strict) {}
    void error_box(QWidget*, const QString& text) override {
        std::cerr << "error box: " << text.toStdString() << '\n';
        std::exit(1);
    }
    void info_box(QWidget*, const QString&) override {}
    QString open_file(QWidget*, const QString&, const QString&) override { return document_; }
    void print(QWidget*, const std::function<void(QPagedPaintDevice&)>&) override {
        refuse("print dialog");
    }
    SaveChoice save_file(QWidget*, const QString&, const QStringList&) override {
        refuse("save dialog");
        return {};
    }

private:
    void refuse(const char* what) const {
        if (!strict_) return;
        std::cerr << what << '\n';
        std::exit(1);
    }

    QString document_;
    bool strict_;
};

} // namespace bench_support
