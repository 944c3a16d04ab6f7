// Peak memory of a walk that passes the line limit: a NOCASE parent column and every case
// variant of one 13-letter name at levels 1 and 2 (8,192 each), so that each level-2 row lies
// under all 8,192 level-1 rows: 67 million lines, refused once 2,000,000 are counted.
//
// And of a small tree beside two unreached rows of 400 MB, on the copy and on the table.
//
// And of the largest product the walk shows: 1,999,999 rows at level 1 (2,000,000 lines with the
// header), on the product's in-memory copy and on the table itself.
//
//   build/release/bench/walk_memory_bench --benchmark_filter=NAME   (one at a time: the figure is
//   the process's peak)

#include "parts/hierarchy.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

const std::string k_db = (std::filesystem::temp_directory_path() /
                          ("brackenfold-walk-memory-" + std::to_string(::getpid()) + ".sqlite3"))
                             .string();

// Writes a database file from `sql`; a benchmark without its data has nothing to measure.
void make_database_file(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
}

void make_database() {
    std::string sql = "BEGIN; CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso "
                      "INTEGER, hinmei TEXT, k1name TEXT COLLATE NOCASE, k2name TEXT, k3name "
                      "TEXT, k4name TEXT);";
    const std::string name = "abcdefghijklm";
    for (int level = 1; level <= 2; ++level) {
        for (unsigned mask = 0; mask < (1U << name.size()); ++mask) {
            std::string variant = name;
            for (std::size_t i = 0; i < name.size(); ++i) {
                if ((mask >> i) & 1U) variant[i] = static_cast<char>(variant[i] - 'a' + 'A');
            }
            sql += "INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (1, " +
                   std::to_string(level) + ", '" + variant + "', " +
                   (level == 1 ? std::string("NULL") : "'" + variant + "'") + ");";
        }
    }
    sql += "COMMIT;";
    make_database_file(k_db, sql);
}

const std::string k_big_db = k_db + "-big";

void make_big_product() {
    make_database_file(
        k_big_db,
        "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT, "
        "k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT, suuryou INTEGER);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1999999) "
        "INSERT INTO meisai (id, kaiso, hinmei, suuryou) SELECT 1, 1, '部品-' || i, 1 FROM n;");
}

void BM_LargestProduct(benchmark::State& state, parts::ProductReader::Source source) {
    parts::WalkOptions options;
    options.source = source;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = parts::build_hierarchy_text(k_big_db, "1", options).size();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["text_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

BENCHMARK_CAPTURE(BM_LargestProduct, on_the_copy, parts::ProductReader::Source::copy_where_exact)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LargestProduct, on_the_table, parts::ProductReader::Source::table)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A 4-line tree beside two rows of 400 MB that no line reaches (level 2, under no name): the
// table's walk never reads them, and the copy must not either. Made once, when first asked
// for; the peak is measured from the walk's start (VmHWM reset), not from the making.
const std::string k_unreached_db = k_db + "-unreached";

double peak_since_reset_mb() {
    return static_cast<double>(test_support::status_kib("VmHWM:")) / 1024.0;
}

void BM_UnreachedLargeRows(benchmark::State& state, parts::ProductReader::Source source) {
    static const bool made = [] {
        make_database_file(
            k_unreached_db,
            "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT, "
            "k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT);"
            "INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name) VALUES "
            "(1, 1, 'A', NULL, NULL, NULL), (1, 2, 'B', 'A', NULL, NULL), "
            "(1, 3, 'C', 'A', 'B', NULL), (1, 4, 'D', 'A', 'B', 'C');"
            "INSERT INTO meisai (id, kaiso, hinmei, k1name) "
            "SELECT 1, 2, replace(hex(zeroblob(200000000)), '00', 'xx'), 'nobody';"
            "INSERT INTO meisai (id, kaiso, hinmei, k1name) "
            "SELECT 1, 2, replace(hex(zeroblob(200000000)), '00', 'yy'), 'none';");
        return true;
    }();
    (void)made;
    parts::WalkOptions options;
    options.source = source;
    test_support::reset_peak_memory();
    const double before = peak_since_reset_mb();
    std::size_t lines = 0;
    for (auto _ : state) {
        const std::string text = parts::build_hierarchy_text(k_unreached_db, "1", options);
        lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    state.counters["peak_MB"] = peak_since_reset_mb();
    state.counters["before_MB"] = before;
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK_CAPTURE(BM_UnreachedLargeRows, on_the_copy,
                  parts::ProductReader::Source::copy_where_exact)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_UnreachedLargeRows, on_the_table, parts::ProductReader::Source::table)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_WalkPastTheLineLimit(benchmark::State& state) {
    std::string outcome;
    for (auto _ : state) {
        try {
            parts::build_hierarchy_text(k_db, "1");
            outcome = "no failure";
        } catch (const parts::DatabaseError& e) {
            outcome = e.what();
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetLabel(outcome);
}

BENCHMARK(BM_WalkPastTheLineLimit)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    make_database();
    make_big_product();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(k_db);
    std::filesystem::remove(k_big_db);
    std::filesystem::remove(k_unreached_db);
}
