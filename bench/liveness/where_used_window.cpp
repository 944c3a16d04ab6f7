// The real window over a generated parts database whose products share a few part names under
// many parents, for bench/liveness/where-used.sh: it prints the line of product 1's tree on
// which the watcher asks where the part is used, the text that list must be (the places read off
// every product's own tree text, line by line) and the first place's line in the second product
// of it, then runs until the window is closed (120 s at most).
//
//   build/release/bench/liveness/where_used_window

#include "parts/hierarchy.h"
#include "scripted_dialogs.h"
#include "ui/brackenfold_base.h"
#include "ui/qt_text.h"
#include "ui/where_used.h"
#include "working_folder.h"

#include <QApplication>
#include <QTimer>

#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The places of `name` in a tree's text, read off its lines: the level from the indent, the
// name after the level's digits, the names above from the lines before.
std::vector<parts::PartUse> uses_in_text(const std::string& text, const std::string& name) {
    const std::string space = "\u3000";
    std::vector<parts::PartUse> uses;
    std::vector<std::string> above;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the product's
    while (std::getline(lines, line)) {
        std::size_t at = 0;
        int level = 1;
        while (line.compare(at, space.size(), space) == 0) {
            at += space.size();
            ++level;
        }
        const std::string line_name = line.substr(line.find(space, at) + space.size());
        above.resize(static_cast<std::size_t>(level - 1));
        if (line_name == name) uses.push_back({level, above});
        above.push_back(line_name);
    }
    return uses;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bench_support::WorkingFolder folder("brackenfold-uses");
    if (!folder.made()) return 1;
    std::mt19937 random(11);
    const std::vector<std::string> names = {"ネジ", "ボルト", "ナット", "座金", "本体"};
    std::string sql = "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);"
                      "CREATE TABLE meisai (id INTEGER, kaiso INTEGER, hinmei TEXT, k1name TEXT, "
                      "k2name TEXT, k3name TEXT, k4name TEXT); BEGIN;";
    for (int product = 1; product <= 12; ++product) {
        sql += "INSERT INTO seihin VALUES (" + std::to_string(product) + ", '製品" +
               std::to_string(product) + "', '');";
        for (int row = 0; row < 30; ++row) {
            const int level = row == 0 ? 1 : 1 + static_cast<int>(random() % 4);
            sql += "INSERT INTO meisai VALUES (" + std::to_string(product) + ", " +
                   std::to_string(level) + ", '" + names[random() % names.size()] + "'";
            for (int k = 1; k <= 4; ++k) {
                sql += k < level ? ", '" + names[random() % names.size()] + "'" : ", NULL";
            }
            sql += ");";
        }
    }
    if (!bench_support::write_parts_db(sql + "COMMIT;")) return 1;

    // The part of product 1's first line, and its places as every product's own text has them.
    const std::vector<std::string> entries = parts::product_list("partslistdb.sqlite3");
    const std::string tree = parts::build_hierarchy_text("partslistdb.sqlite3", "1");
    const std::string first_line = tree.substr(tree.find('\n') + 1);
    const std::string part = first_line.substr(
        first_line.find("\u3000") + 3, first_line.find('\n') - first_line.find("\u3000") - 3);
    parts::PartUses expected;
    expected.name = part;
    for (const std::string& entry : entries) {
        const std::string id = parts::product_id_from_entry(entry);
        auto uses = uses_in_text(parts::build_hierarchy_text("partslistdb.sqlite3", id), part);
        if (uses.empty()) continue;
        expected.uses += uses.size();
        expected.products.push_back({entry, id, {}, std::move(uses)});
    }
    std::ofstream(folder.path() + "/expected.txt", std::ios::binary)
        << ui::to_utf8(ui::where_used_text(expected));
    std::cout << "part line 1\nexpected " << folder.path() << "/expected.txt\nproducts "
              << expected.products.size() << std::endl;

    bench_support::ScriptedDialogs dialogs(QString(), false);
    const gemini::ServiceConfig service{};
    {
        brackenfoldBase window({"chat-model", "bench-key", "."}, dialogs, service);
        if (!window.start()) return 1;
        window.show();
        QTimer::singleShot(120000, &application, &QApplication::quit);
        QApplication::exec();
    }
    return 0;
}
