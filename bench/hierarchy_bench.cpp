// One product's hierarchy walk (levels 1 to 5, 266 queries) over a 125,000-row database:
// the program's own walk beside the same walk written plainly on the bare SQLite API.
//
//   build/bench/hierarchy_bench
//
// The two run interleaved in random order, several repetitions each, unless flags say otherwise.

#include "parts/hierarchy.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int k_products = 200;
constexpr std::array<int, 5> k_fan_out = {5, 4, 3, 3, 2}; // 625 rows per product

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << what << ": " << sqlite3_errmsg(db) << '\n';
        std::exit(1);
    }
}

// The database lives in a fresh directory that is the working directory while benchmarks run.
struct BenchDatabase {
    std::filesystem::path dir;

    BenchDatabase() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brackenfold-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::exit(1);
        dir = pattern;
        std::filesystem::current_path(dir);
        sqlite3* db = nullptr;
        check(sqlite3_open("partslistdb.sqlite3", &db), db, "open");
        check(sqlite3_exec(db,
                           "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);"
                           "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER,"
                           " hinmei TEXT, k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT,"
                           " suuryou INTEGER);"
                           "BEGIN;",
                           nullptr, nullptr, nullptr),
              db, "schema");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO meisai (id,kaiso,hinmei,k1name,k2name,k3name,k4name,"
                                 "suuryou) VALUES (?,?,?,?,?,?,?,1)",
                                 -1, &insert, nullptr),
              db, "prepare");
        for (int product = 1; product <= k_products; ++product) {
            std::array<std::string, 5> ancestors;
            add_level(insert, db, product, 1, ancestors, "部品" + std::to_string(product));
        }
        sqlite3_finalize(insert);
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
        sqlite3_close(db);
    }
    ~BenchDatabase() {
        std::error_code ec;
        std::filesystem::current_path(dir.parent_path(), ec);
        std::filesystem::remove_all(dir, ec);
    }

    static void add_level(sqlite3_stmt* insert, sqlite3* db, int product, int level,
                          std::array<std::string, 5>& ancestors, const std::string& stem) {
        for (int i = 0; i < k_fan_out[static_cast<std::size_t>(level - 1)]; ++i) {
            const std::string name = stem + "-" + std::to_string(i + 1);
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
                add_level(insert, db, product, level + 1, ancestors, name);
            }
        }
    }
};

// The straightforward walk: default open flags, a connection per query, values bound as text.
struct BareRow {
    std::string kaiso, hinmei;
};

std::vector<BareRow> bare_children(const std::string& product_id, int level,
                                   const std::string& parent) {
    static const std::array<const char*, 5> sql = {
        "select kaiso,hinmei from meisai where kaiso=? and id=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k1name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k2name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k3name=?",
        "select kaiso,hinmei from meisai where kaiso=? and id=? and k4name=?",
    };
    sqlite3* db = nullptr;
    check(sqlite3_open_v2("partslistdb.sqlite3", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr),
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

void bare_visit(const std::string& product_id, const BareRow& row, int level, std::string& text) {
    text += parts::level_prefix(level) + row.kaiso + "\u3000" + row.hinmei + "\n";
    if (level == 5) return;
    for (const BareRow& child : bare_children(product_id, level + 1, row.hinmei)) {
        bare_visit(product_id, child, level + 1, text);
    }
}

std::string bare_walk(const std::string& product_id) {
    std::string text = "製品名：" + product_id + "\n";
    for (const BareRow& row : bare_children(product_id, 1, {}))
        bare_visit(product_id, row, 1, text);
    return text;
}

const std::string k_product = "137";

void BM_HierarchyWalk_Ours(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(parts::build_hierarchy_text("partslistdb.sqlite3", k_product));
    }
}

void BM_HierarchyWalk_BareSqlite(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bare_walk(k_product));
}

BENCHMARK(BM_HierarchyWalk_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyWalk_BareSqlite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    BenchDatabase database;
    const std::string ours = parts::build_hierarchy_text("partslistdb.sqlite3", k_product);
    if (ours != bare_walk(k_product) || std::count(ours.begin(), ours.end(), '\n') != 626) {
        std::cerr << "the two walks disagree\n";
        return 1;
    }
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=6";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (argc == 1) {
        args.push_back(interleave.data());
        args.push_back(repetitions.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
