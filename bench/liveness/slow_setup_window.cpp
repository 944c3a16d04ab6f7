// The real window running one document set-up against a fake service that answers each
// embedding call after 2 s, for bench/liveness/window-liveness.sh to watch from outside
// (window-manager pings and accessibility queries). It first runs the same set-up without a window,
// then shows the window, presses ファイルの選択 and 文書利用RAGボタン, and prints both set-up
// times.
//
//   build/release/bench/liveness/slow_setup_window [chunks]     (default 4000: ten rounds of four
//   batches)
//
// With "tree" it shows instead the tree of one product of 1,011,110 rows (1,011,111 lines, fan-out
// 10 at levels 1 to 4 and 100 at level 5): the walk and the text's way into the result area.
//
//   build/release/bench/liveness/slow_setup_window tree

#include "documents/question_pipeline.h"
#include "scripted_dialogs.h"
#include "support/fake_gemini.h"
#include "ui/brackenfold_base.h"
#include "working_folder.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using bench_support::ScriptedDialogs;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// The tree's product: each level's rows made from the level above, names of digits and dashes.
constexpr const char* k_tree_sql =
    "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name, bikou);"
    "INSERT INTO seihin VALUES (1, 'tree', '');"
    "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT, "
    "k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "INSERT INTO meisai (id, kaiso, hinmei) SELECT 1, 1, '部品-' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "INSERT INTO meisai (id, kaiso, hinmei, k1name) SELECT 1, 2, m.hinmei || '-' || i, m.hinmei "
    "FROM meisai m, n WHERE m.kaiso = 1;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name) SELECT 1, 3, m.hinmei || '-' || i, "
    "m.k1name, m.hinmei FROM meisai m, n WHERE m.kaiso = 2;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
    "INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name) SELECT 1, 4, "
    "m.hinmei || '-' || i, m.k1name, m.k2name, m.hinmei FROM meisai m, n WHERE m.kaiso = 3;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
    "INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) SELECT 1, 5, "
    "m.hinmei || '-' || i, m.k1name, m.k2name, m.k3name, m.hinmei FROM meisai m, n "
    "WHERE m.kaiso = 4;";

int show_tree(QApplication& application) {
    if (!bench_support::write_parts_db(k_tree_sql)) return 1;
    ScriptedDialogs dialogs;
    const gemini::ServiceConfig service{};
    brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
    if (!window.start()) return 1;
    window.show();
    QTimer::singleShot(3000, &window, [&] {
        window.combo->setCurrentIndex(0);
        std::cout << "set-up starts" << std::endl; // the watcher's mark of the work's start
        const auto start = std::chrono::steady_clock::now();
        window.buttonKaisou->click();
        const double in_window = seconds_since(start);
        std::cout << "set-up ends\n"
                  << "the tree of " << window.textStruct->blockCount() - 1
                  << " lines in the window: " << in_window << " s" << std::endl;
        QTimer::singleShot(500, &application, &QApplication::quit);
    });
    return QApplication::exec();
}

int main(int argc, char** argv) {
    const bool tree = argc > 1 && std::string(argv[1]) == "tree";
    const int chunks = argc > 1 && !tree ? std::atoi(argv[1]) : 4000;
    QApplication application(argc, argv);
    const bench_support::WorkingFolder folder("brackenfold-liveness");
    if (!folder.made()) return 1;
    if (tree) return show_tree(application);
    if (!bench_support::write_parts_db(bench_support::k_one_product_sql)) return 1;
    {
        // One chunk a paragraph: each is about 200 characters.
        std::ofstream document("document.txt");
        std::string sentence;
        for (int i = 0; i < 20; ++i) sentence += "モーターの寿命。";
        for (int n = 0; n < chunks; ++n) document << "段落" << n << sentence << "\n\n";
    }
    const std::string document = (std::filesystem::current_path() / "document.txt").string();

    test_support::FakeGemini fake;
    fake.dimension = 768;
    fake.embed_delay = [](const std::string&) { return std::chrono::milliseconds(2000); };
    const gemini::ServiceConfig service{fake.base_url()};

    const auto bare_start = std::chrono::steady_clock::now();
    documents::QuestionPipeline::build(document, "bench-key", "chat-model", service);
    const double bare = seconds_since(bare_start);

    ScriptedDialogs dialogs(QString::fromStdString(document));
    brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
    if (!window.start()) return 1;
    window.show();
    QTimer::singleShot(3000, &window, [&] {
        window.buttonSelfile->click();
        std::cout << "set-up starts" << std::endl;
        const auto start = std::chrono::steady_clock::now();
        window.buttonRag->click();
        const double in_window = seconds_since(start);
        std::cout << "set-up ends\n"
                  << "set-up of " << chunks << " chunks without a window: " << bare << " s\n"
                  << "set-up of " << chunks << " chunks in the window:     " << in_window << " s"
                  << std::endl;
        QTimer::singleShot(500, &application, &QApplication::quit);
    });
    return QApplication::exec();
}
