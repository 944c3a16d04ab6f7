// One product's hierarchy walk (levels 1 to 5) on two generated databases of 200 products:
// 125,000 rows (fan-out 5,4,3,3,2: 626 lines) and 781,000 rows (fan-out 5,5,5,5,5: 3,906
// lines). Side by side: the program's walk (one statement per level), the walk with one query
// per listed row (the reference of the tests), and that per-row walk written plainly on the
// bare SQLite API.
//
//   build/release/bench/hierarchy_bench
//
// The per-row walks are slow on the large database (a full scan per listed row): they run once.
//
// Then one product of 111,110 rows (fan-out 10 at every level, names of digits) whose parent
// columns are declared TEXT, INTEGER, NUMERIC, REAL, STRING or ANY: the numeric affinities store
// the names as numbers and compare the listed names as numbers; each gives the TEXT column's
// text.

#include "parts/hierarchy.h"
#include "support/reference_walk.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_products = 200;
using FanOut = std::array<int, 5>;
constexpr FanOut k_small_fan_out = {5, 4, 3, 3, 2}; // 625 rows per product
constexpr FanOut k_large_fan_out = {5, 5, 5, 5, 5}; // 3,905 rows per product
const std::string k_small_db = "small.sqlite3";
const std::string k_large_db = "large.sqlite3";
constexpr FanOut k_wide_fan_out = {10, 10, 10, 10, 10}; // 111,110 rows
const std::vector<std::string> k_parent_types = {"TEXT", "INTEGER", "NUMERIC",
                                                 "REAL", "STRING",  "ANY"};
std::string affinity_db(const std::string& type) { return "wide_" + type + ".sqlite3"; }

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << what << ": " << sqlite3_errmsg(db) << '\n';
        std::exit(1);
    }
}

// The databases live in a fresh directory that is the working directory while benchmarks run.
struct BenchDatabases {
    test_support::TempDir dir;
    test_support::ScopedCwd in_dir{dir.path()};

    BenchDatabases() {
        make(k_small_db, k_small_fan_out, k_products, "TEXT", false);
        make(k_large_db, k_large_fan_out, k_products, "TEXT", false);
        for (const std::string& type : k_parent_types) {
            make(affinity_db(type), k_wide_fan_out, 1, type, true);
        }
    }

    // With `digits` the names are the product's number and then one digit per level.
    static void make(const std::string& name, const FanOut& fan_out, int products,
                     const std::string& parent_type, bool digits) {
        sqlite3* db = nullptr;
        check(sqlite3_open(name.c_str(), &db), db, "open");
        std::string schema = "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);"
                             "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso "
                             "INTEGER, hinmei TEXT";
        for (int k = 1; k <= 4; ++k) schema += ", k" + std::to_string(k) + "name " + parent_type;
        schema += ", suuryou INTEGER); BEGIN;";
        check(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), db, "schema");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO meisai (id,kaiso,hinmei,k1name,k2name,k3name,k4name,"
                                 "suuryou) VALUES (?,?,?,?,?,?,?,1)",
                                 -1, &insert, nullptr),
              db, "prepare");
        for (int product = 1; product <= products; ++product) {
            std::array<std::string, 5> ancestors;
            add_level(insert, db, fan_out, product, 1, ancestors,
                      (digits ? "" : "部品") + std::to_string(product), digits);
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
        sqlite3_close(db);
    }

    static void add_level(sqlite3_stmt* insert, sqlite3* db, const FanOut& fan_out, int product,
                          int level, std::array<std::string, 5>& ancestors, const std::string& stem,
                          bool digits) {
        for (int i = 0; i < fan_out[static_cast<std::size_t>(level - 1)]; ++i) {
            const std::string name =
                digits ? stem + std::to_string(i) : stem + "-" + std::to_string(i + 1);
            sqlite3_reset(insert);
            sqlite3_bind_int(insert, 1, product);
            sqlite3_bind_int(insert, 2, level);
            sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            for (int k = 1; k <= 4; ++k) {
                if (k < level) {
                    sqlite3_bind_text(insert, 3 + k,
                                      ancestors[static_cast<std::size_t>(k - 1)].c_str(), -1,
                                      SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_null(insert, 3 + k);
                }
            }
            check(sqlite3_step(insert), db, "insert");
            if (level < 5) {
                ancestors[static_cast<std::size_t>(level - 1)] = name;
                add_level(insert, db, fan_out, product, level + 1, ancestors, name, digits);
            }
        }
    }
};

// The straightforward walk: default open flags, a connection per query, values bound as text.
struct BareRow {
    std::string kaiso, hinmei;
};

std::vector<BareRow> bare_children(const std::string& dbname, const std::string& product_id,
                                   int level, const std::string& parent) {
    static const std::array<const char*, 5> sql = {
        "select kaiso,hinmei from meisai where kaiso=? and id=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k1name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k2name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k3name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k4name=?",
    };
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(dbname.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          db, "bare open");
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql[static_cast<std::size_t>(level - 1)], -1, &stmt, nullptr), db,
          "bare prepare");
    const std::string digit = std::to_string(level);
    sqlite3_bind_text(stmt, 1, digit.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, product_id.c_str(), -1, SQLITE_TRANSIENT);
    if (level > 1) sqlite3_bind_text(stmt, 3, parent.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<BareRow> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))});
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void bare_visit(const std::string& dbname, const std::string& product_id, const BareRow& row,
                int level, std::string& text) {
    text += parts::level_prefix(level) + row.kaiso + "\u3000" + row.hinmei + "\n";
    if (level == 5) return;
    for (const BareRow& child : bare_children(dbname, product_id, level + 1, row.hinmei)) {
        bare_visit(dbname, product_id, child, level + 1, text);
    }
}

std::string bare_walk(const std::string& dbname, const std::string& product_id) {
    std::string text = "製品名：" + product_id + "\n";
    for (const BareRow& row : bare_children(dbname, product_id, 1, {})) {
        bare_visit(dbname, product_id, row, 1, text);
    }
    return text;
}

const std::string k_product = "100";

// Runs `walk` and checks its text against the per-level walk's, once per benchmark.
template <typename Walk>
void run_walk(benchmark::State& state, const std::string& dbname, std::size_t lines, Walk walk) {
    const std::string expected = parts::build_hierarchy_text(dbname, k_product);
    if (static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')) != lines) {
        state.SkipWithError("the generated product has the wrong number of lines");
        return;
    }
    std::string text;
    for (auto _ : state) {
        text = walk(dbname);
        benchmark::DoNotOptimize(text);
    }
    if (text != expected) state.SkipWithError("the walks disagree");
}

void per_level(benchmark::State& state, const std::string& dbname, std::size_t lines) {
    run_walk(state, dbname, lines,
             [](const std::string& db) { return parts::build_hierarchy_text(db, k_product); });
}
void per_row(benchmark::State& state, const std::string& dbname, std::size_t lines) {
    run_walk(state, dbname, lines, [](const std::string& db) {
        return test_support::reference_hierarchy_text(db, k_product);
    });
}
void bare(benchmark::State& state, const std::string& dbname, std::size_t lines) {
    run_walk(state, dbname, lines, [](const std::string& db) { return bare_walk(db, k_product); });
}

// The wide product's walk under one parent type; its text must be the TEXT column's, with
// names in place of the digits the numeric columns hold.
void wide_per_level(benchmark::State& state, const std::string& type) {
    const std::string expected = parts::build_hierarchy_text(affinity_db("TEXT"), "1");
    if (std::count(expected.begin(), expected.end(), '\n') != 111'111) {
        state.SkipWithError("the generated product has the wrong number of lines");
        return;
    }
    std::string text;
    for (auto _ : state) {
        text = parts::build_hierarchy_text(affinity_db(type), "1");
        benchmark::DoNotOptimize(text);
    }
    if (text != expected) state.SkipWithError("the text differs from the TEXT column's");
}

} // namespace

int main(int argc, char** argv) {
    BenchDatabases databases;
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("125k_rows/per_level", per_level, k_small_db, 626)
        ->Unit(ms)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("125k_rows/per_row", per_row, k_small_db, 626)
        ->Unit(ms)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("125k_rows/bare_sqlite_per_row", bare, k_small_db, 626)
        ->Unit(ms)
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("781k_rows/per_level", per_level, k_large_db, 3906)
        ->Unit(ms)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("781k_rows/per_row", per_row, k_large_db, 3906)
        ->Unit(ms)
        ->Iterations(1);
    benchmark::RegisterBenchmark("781k_rows/bare_sqlite_per_row", bare, k_large_db, 3906)
        ->Unit(ms)
        ->Iterations(1);
    for (const std::string& type : k_parent_types) {
        benchmark::RegisterBenchmark(("111k_rows_" + type + "_parents/per_level").c_str(),
                                     wide_per_level, type)
            ->Unit(ms)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
