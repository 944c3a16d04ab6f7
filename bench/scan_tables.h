#pragma once
// The generated tables of the scan cells: one product's tree of a given shape among the rows of
// other products, spread evenly through a table of a given size, with or without an index. The
// hierarchy benchmark walks them; the text benchmark shows them through the window.

#include <sqlite3.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

inline void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::cerr << what << ": " << sqlite3_errmsg(db) << '\n';
        std::exit(1);
    }
}

inline constexpr const char* k_insert_sql =
    "INSERT INTO meisai (id,kaiso,hinmei,k1name,k2name,k3name,k4name,suuryou) "
    "VALUES (?,?,?,?,?,?,?,1)";

// One row of `meisai` through `insert` (k_insert_sql): its parent columns are the names of its
// ancestors above `level`, the rest NULL.
inline void insert_row(sqlite3_stmt* insert, sqlite3* db, int id, int level,
                       const std::string& hinmei, const std::array<std::string, 5>& ancestors) {
    sqlite3_reset(insert);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_int(insert, 2, level);
    sqlite3_bind_text(insert, 3, hinmei.c_str(), -1, SQLITE_TRANSIENT);
    for (int k = 1; k <= 4; ++k) {
        if (k < level) {
            sqlite3_bind_text(insert, 3 + k, ancestors[static_cast<std::size_t>(k - 1)].c_str(), -1,
                              SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(insert, 3 + k);
        }
    }
    check(sqlite3_step(insert), db, "insert");
}

// A product's shape: the rows under each row of the level above, level by level.
struct Shape {
    const char* name;
    std::vector<int> fan_out;
};
inline const std::vector<Shape> k_shapes = {
    {"94_lines", {3, 3, 3, 2}},          // 93 rows
    {"9331_lines", {6, 6, 6, 6, 6}},     // 9,330 rows
    {"101111_lines", {10, 10, 10, 100}}, // 101,110 rows
};
inline const std::vector<std::pair<const char*, int>> k_table_sizes = {
    {"125k_rows", 125'000}, {"781k_rows", 781'000}, {"2M_rows", 2'000'000}};
inline const std::string k_scan_product = "7";

// The indexes of the indexed cells: none, one on the id, one on (kaiso, hinmei) with ANALYZE.
enum class Indexed { no, id, level };
inline const char* index_label(Indexed indexed) {
    return indexed == Indexed::id ? "indexed_id" : indexed == Indexed::level ? "indexed_level" : "";
}

inline std::string scan_db(const std::string& size, const std::string& shape, Indexed indexed) {
    return "scan_" + size + "_" + shape + "_" + index_label(indexed) + ".sqlite3";
}

// `rows` rows in all: the product's tree of `shape` and, around it, rows of other products
// (ten-row trees of ids 100, 101, ...), the product's rows spread among them.
inline void make_scan_db(const std::string& name, const Shape& shape, int rows, Indexed indexed) {
    sqlite3* db = nullptr;
    check(sqlite3_open(name.c_str(), &db), db, "open");
    check(sqlite3_exec(db,
                       "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);"
                       "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, "
                       "hinmei TEXT, k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT, "
                       "suuryou INTEGER); BEGIN;",
                       nullptr, nullptr, nullptr),
          db, "schema");
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, k_insert_sql, -1, &insert, nullptr), db, "prepare");
    // The product's rows in pre-order, each followed by filler rows so that they spread evenly.
    std::vector<std::pair<int, std::array<std::string, 5>>> product_rows; // level, names
    std::array<std::string, 5> path;
    const std::function<void(int, const std::string&)> grow = [&](int level,
                                                                  const std::string& stem) {
        if (level > static_cast<int>(shape.fan_out.size())) return;
        for (int i = 0; i < shape.fan_out[static_cast<std::size_t>(level - 1)]; ++i) {
            path[static_cast<std::size_t>(level - 1)] = stem + "-" + std::to_string(i + 1);
            product_rows.emplace_back(level, path);
            grow(level + 1, path[static_cast<std::size_t>(level - 1)]);
        }
    };
    grow(1, "部品");
    const int filler = rows - static_cast<int>(product_rows.size());
    const double per_product_row =
        static_cast<double>(filler) / static_cast<double>(product_rows.size());
    int filled = 0;
    int other = 100;
    for (std::size_t i = 0; i < product_rows.size(); ++i) {
        const auto& [level, names] = product_rows[i];
        insert_row(insert, db, std::stoi(k_scan_product), level,
                   names[static_cast<std::size_t>(level - 1)], names);
        const int until = static_cast<int>(per_product_row * static_cast<double>(i + 1));
        for (; filled < until; ++filled, ++other) {
            std::array<std::string, 5> none;
            none[0] = "他" + std::to_string(other % 1000);
            insert_row(insert, db, other / 10, 1 + other % 5, none[0], none);
        }
    }
    sqlite3_finalize(insert);
    // The product list: the product and every other one, as where-used reads them.
    check(sqlite3_exec(db,
                       ("INSERT INTO seihin VALUES (" + k_scan_product +
                        ", 'scan', ''); WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 "
                        "FROM n WHERE i < " +
                        std::to_string(other / 10) +
                        ") INSERT INTO seihin SELECT i, 'other', '' FROM n;")
                           .c_str(),
                       nullptr, nullptr, nullptr),
          db, "products");
    check(sqlite3_exec(db,
                       indexed == Indexed::id      ? "COMMIT; CREATE INDEX by_id ON meisai(id);"
                       : indexed == Indexed::level ? "COMMIT; CREATE INDEX by_level ON "
                                                     "meisai(kaiso, hinmei); ANALYZE;"
                                                   : "COMMIT;",
                       nullptr, nullptr, nullptr),
          db, "commit");
    sqlite3_close(db);
}

// The lines of the product's text, its header included.
inline std::size_t lines_of(const Shape& shape) {
    std::size_t lines = 1;
    std::size_t at_level = 1;
    for (const int n : shape.fan_out) lines += at_level *= static_cast<std::size_t>(n);
    return lines;
}

} // namespace bench_support
