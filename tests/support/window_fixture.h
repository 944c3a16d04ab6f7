#pragma once
// The ground of the window tests: a working directory with a fixture parts database, scripted
// dialogs, and the window built over them.

#include "support/env_guard.h"
#include "support/fake_dialogs.h"
#include "support/fake_gemini.h"
#include "support/fast_options.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "ui/brackenfold_base.h"
#include "ui/qt_text.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

namespace test_support {

constexpr const char* k_fixture = R"sql(
    INSERT INTO seihin VALUES (1, 'Drill', 'cordless', '');
    INSERT INTO seihin VALUES (2, 'Saw, round', 'a,b', '');
    INSERT INTO seihin VALUES (120, 'Big', '', '');
    INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES
        (1, 1, 'A', NULL), (1, 2, 'C', 'A'), (1, 1, 'B', NULL),
        (2, 1, 'blade', NULL);
)sql";

// Captures what is written to a standard stream for the length of a scope.
class CaptureStream {
public:
    explicit CaptureStream(std::ostream& stream)
        : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStream() { stream_.rdbuf(old_); }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// A window over a fixture database in its own working directory.
class WindowFixture : public ::testing::Test {
protected:
    WindowFixture() : cwd_(dir_.path()) {}
    void TearDown() override {
        EXPECT_EQ(dialogs_.boxes, std::vector<FakeDialogs::Box>{})
            << "boxes the test did not expect";
    }

    void make_db(const std::string& rows = k_fixture) {
        test_support::exec_sql(dir_ / "partslistdb.sqlite3",
                               std::string(test_support::k_schema) + rows);
    }

    // The window as the program opens it; with `room`, resized to that before its layout is made
    // (as a larger screen would give it).
    brackenfoldBase& open_window(ui::WindowSettings settings = {"gemini-test", "key", "/opt/x"},
                                 std::optional<QSize> room = std::nullopt) {
        window_ = std::make_unique<brackenfoldBase>(std::move(settings), dialogs_, service_);
        if (room) window_->resize(*room);
        EXPECT_TRUE(window_->start());
        window_->show();
        return *window_;
    }

    static QString text_of(const QPlainTextEdit* area) { return ui::raw_text(*area); }

    struct Snapshot {
        QString result, question, combo, label0;
        bool mp3, rag, q;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const {
        const auto& w = *window_;
        return {text_of(w.textStruct), text_of(w.textQ),         w.combo->currentText(),
                w.label0->text(),      w.buttonMP3->isEnabled(), w.buttonRag->isEnabled(),
                w.buttonQ->isEnabled()};
    }

    void enable_feature_buttons() {
        window_->buttonMP3->setEnabled(true);
        window_->buttonRag->setEnabled(true);
        window_->buttonQ->setEnabled(true);
    }

    test_support::TempDir dir_;
    test_support::ScopedCwd cwd_;
    FakeDialogs dialogs_;
    // What the window makes its clients from; a test may change it between presses.
    gemini::ServiceConfig service_{"", fast_client_options(2)};
    std::unique_ptr<brackenfoldBase> window_;
};

// A window whose Gemini functions reach the fake service, and the choice of a file through the
// scripted file dialog.
class FeatureWindowFixture : public WindowFixture {
protected:
    FeatureWindowFixture() { service_.base_url = fake_.base_url(); }
    // The window's clients keep their connections open: they go before the fake service, which
    // would otherwise wait for them to time out.
    ~FeatureWindowFixture() override { window_.reset(); }

    brackenfoldBase& open_with(std::string key = "test-key", std::string model = "gemini-test",
                               gemini::ClientOptions options = fast_client_options(2)) {
        make_db();
        service_.options = std::move(options);
        return open_window({std::move(model), std::move(key), (dir_ / "prog").string()});
    }

    // Chooses `path` in the file dialog (the empty text: the dialog is cancelled).
    void choose(const QString& path) {
        dialogs_.open_answers.push_back(path);
        QTest::mouseClick(window_->buttonSelfile, Qt::LeftButton);
    }
    void choose(const std::string& path) { choose(ui::to_qstring(path)); }
    void choose(const char* path) { choose(QString::fromUtf8(path)); }

    // Writes `content` to `name` in the working directory and gives its path.
    std::string write(const char* name, const std::string& content) {
        write_file(dir_ / name, content);
        return (dir_ / name).string();
    }

    EnvGuard env_;
    FakeGemini fake_;
};

} // namespace test_support
