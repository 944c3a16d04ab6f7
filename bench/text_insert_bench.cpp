// Inserting a 100,000-line hierarchy text into the result area of the shown window, through
// its first paint; finding a part's name in a tree of a million lines; printing a tree of
// 100,000 lines to a PDF file.
//
//   QT_QPA_PLATFORM=offscreen build/release/bench/text_insert_bench

#include "parts/hierarchy.h"
#include "scan_tables.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "ui/brackenfold_base.h"
#include "ui/find_bar.h"
#include "ui/qt_text.h"
#include "ui/result_print.h"
#include "ui/text_slices.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPageSize>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>
#include <unistd.h>

namespace {

class NoDialogs final : public ui::Dialogs {
public:
    void error_box(QWidget*, const QString&) override { std::abort(); }
    void info_box(QWidget*, const QString&) override { std::abort(); }
    QString open_file(QWidget*, const QString&, const QString&) override { std::abort(); }
    SaveChoice save_file(QWidget*, const QString&, const QStringList&) override { std::abort(); }
    void print(QWidget*, const std::function<void(QPagedPaintDevice&)>&) override { std::abort(); }
};

QString hierarchy_text(int lines) {
    std::string text = "製品名：1\n";
    for (int i = 0; i < lines - 1; ++i) {
        const int level = 1 + i % 5;
        text += parts::level_prefix(level) + std::to_string(level) + "\u3000部品名称-" +
                std::to_string(i) + "\n";
    }
    return ui::to_qstring(text);
}

// The shown window with an empty result area, and the text of state.range(0) lines.
struct ShownWindow {
    explicit ShownWindow(const benchmark::State& state)
        : window({"", "", "."}, dialogs, service),
          text(hierarchy_text(static_cast<int>(state.range(0)))) {
        if (!window.start()) std::abort();
        window.show();
        QCoreApplication::processEvents();
    }
    // Outside the timing: the result area emptied and the window painted.
    void empty_the_result(benchmark::State& state) {
        state.PauseTiming();
        window.clear_textBox();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }

    NoDialogs dialogs;
    const gemini::ServiceConfig service;
    brackenfoldBase window;
    const QString text;
    const std::string utf8 = ui::to_utf8(text); // as the walk gives it
};

// The whole text in one insert, as the window once put it in, without an undo step: the
// measure the slices are held to.
void insert_at_start(QPlainTextEdit& area, const QString& text) {
    QTextDocument* document = area.document();
    document->setUndoRedoEnabled(false); // clears the history, and records nothing of this
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(text);
    document->setUndoRedoEnabled(true);
}

void BM_InsertHierarchyText(benchmark::State& state) {
    ShownWindow shown(state);
    brackenfoldBase& window = shown.window;
    for (auto _ : state) {
        shown.empty_the_result(state);
        insert_at_start(*window.textStruct, shown.text);
        window.textStruct->viewport()->repaint(); // the first paint, synchronously
    }
}

BENCHMARK(BM_InsertHierarchyText)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same text as the tree's handler puts it in: in slices, the events processed between them
// as the busy scope's hook does; `longest_gap_ms` is the longest time between two turns of the
// event loop, the old document's removal at the end included.
void BM_ReplaceInSlices(benchmark::State& state) {
    ShownWindow shown(state);
    brackenfoldBase& window = shown.window;
    double longest_gap = 0;
    for (auto _ : state) {
        shown.empty_the_result(state);
        auto last = std::chrono::steady_clock::now();
        const auto gap = [&] {
            const auto now = std::chrono::steady_clock::now();
            longest_gap = std::max(longest_gap,
                                   std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        };
        ui::replace_text_in_slices(*window.textStruct, shown.utf8, [&](const common::WorkState&) {
            gap();
            QCoreApplication::processEvents();
            last = std::chrono::steady_clock::now();
        });
        gap();
        window.textStruct->viewport()->repaint(); // the first paint, synchronously
    }
    state.counters["longest_gap_ms"] = longest_gap;
}

BENCHMARK(BM_ReplaceInSlices)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Ctrl+F over a tree of state.range(0) lines: the time until every match of one part's name
// (one line in five) is counted, and the longest time between two turns of the event loop
// meanwhile, seen by a timer of the loop.
void BM_FindInTree(benchmark::State& state) {
    ShownWindow shown(state);
    brackenfoldBase& window = shown.window;
    insert_at_start(*window.textStruct, shown.text);
    window.find_in_result();
    auto* bar = static_cast<ui::FindBar*>(
        window.findChild<QFrame*>(QString::fromLatin1(ui::FindBar::k_object_name)));
    double longest_gap = 0;
    auto last = std::chrono::steady_clock::now();
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longest_gap =
            std::max(longest_gap, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    turns.start(1);
    std::size_t matches = 0;
    int round = 0;
    for (auto _ : state) {
        // A different needle each round, so that each is searched from the start.
        bar->edit()->setText(round++ % 2 == 0 ? QStringLiteral("階層3") : QStringLiteral("階層4"));
        last = std::chrono::steady_clock::now();
        while (!bar->counted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        matches = bar->match_count();
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["longest_gap_ms"] = longest_gap;
}

BENCHMARK(BM_FindInTree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A tree of state.range(0) lines printed to a PDF file (A4), both passes: the pages counted,
// then painted; `longest_page_ms` is the longest time between two tellings of the wait hook.
void BM_PrintTreeToPdf(benchmark::State& state) {
    const QTextDocument document(hierarchy_text(static_cast<int>(state.range(0))));
    const test_support::TempDir dir;
    int pages = 0;
    double longest = 0;
    for (auto _ : state) {
        QPdfWriter pdf(QString::fromStdString((dir.path() / "tree.pdf").string()));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        auto last = std::chrono::steady_clock::now();
        pages = ui::print_result(
            document, pdf, QStringLiteral("階層図 1"), true, [&](const common::WorkState&) {
                const auto now = std::chrono::steady_clock::now();
                longest = std::max(longest,
                                   std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            });
    }
    state.counters["pages"] = pages;
    state.counters["longest_page_ms"] = longest;
}

BENCHMARK(BM_PrintTreeToPdf)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One scan of the table, the id bound as text: the floor of any walk (as in the hierarchy
// benchmark), its mean over `runs` on one connection.
double one_scan_ms(const std::string& dbname, int runs) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbname.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from meisai where id = ?1", -1, &count, nullptr);
    sqlite3_bind_text(count, 1, bench_support::k_scan_product.c_str(), -1, SQLITE_STATIC);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        sqlite3_reset(count);
        sqlite3_step(count);
    }
    const auto end = std::chrono::steady_clock::now();
    sqlite3_finalize(count);
    sqlite3_close(db);
    return std::chrono::duration<double, std::milli>(end - start).count() / runs;
}

// When the result area is first painted with some text in it.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QPlainTextEdit& area) : area_(area) {
        area.viewport()->installEventFilter(this);
    }
    void reset() { painted_ = false; }
    bool painted() const { return painted_; }
    std::chrono::steady_clock::time_point at() const { return at_; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted_ && event->type() == QEvent::Paint && !area_.document()->isEmpty()) {
            painted_ = true;
            at_ = std::chrono::steady_clock::now();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPlainTextEdit& area_;
    bool painted_ = false;
    std::chrono::steady_clock::time_point at_;
};

// 階層図表示ボタン pressed on the scan cells' product of 9,331 lines among state.range(0) rows:
// the time until the whole text is in the result area and painted, and `first_paint_ms`, until
// the area is first painted with the tree's start (the rest goes in while the window answers);
// against one scan of the same table timed around each press (`one_scan_ms`).
void BM_TreeThroughTheWindow(benchmark::State& state) {
    const bench_support::Shape& shape = bench_support::k_shapes[1];
    const test_support::TempDir dir;
    const test_support::ScopedCwd in_dir(dir.path());
    bench_support::make_scan_db(brackenfoldBase::dbname, shape, static_cast<int>(state.range(0)),
                                bench_support::Indexed::no);
    NoDialogs dialogs;
    const gemini::ServiceConfig service;
    brackenfoldBase window({"", "", "."}, dialogs, service);
    if (!window.start()) std::abort();
    window.show();
    window.combo->setCurrentText(QString::fromStdString(bench_support::k_scan_product + ",scan,"));
    QCoreApplication::processEvents();
    FirstPaint first(*window.textStruct);
    double scans = 0;
    double first_paints = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scans += one_scan_ms(brackenfoldBase::dbname, 5);
        window.clear_textBox();
        QCoreApplication::processEvents();
        first.reset();
        state.ResumeTiming();
        const auto pressed = std::chrono::steady_clock::now();
        window.buhin_tree_button();
        window.textStruct->viewport()->repaint(); // the last paint, synchronously
        first_paints += std::chrono::duration<double, std::milli>(first.at() - pressed).count();
    }
    const auto lines = static_cast<std::size_t>(window.textStruct->document()->blockCount());
    if (lines != bench_support::lines_of(shape) + 1) { // the last line's newline opens one more
        state.SkipWithError("the result area does not hold the product's tree");
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["one_scan_ms"] = scans / runs;
    state.counters["first_paint_ms"] = first_paints / runs;
}

BENCHMARK(BM_TreeThroughTheWindow)->Arg(125000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const test_support::TempDir dir;
    const test_support::ScopedCwd in_dir(dir.path());
    test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
