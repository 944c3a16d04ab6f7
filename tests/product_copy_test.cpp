// The walk on the in-memory copy of the product's rows against the walk on `meisai` itself:
// byte for byte the same text (or the same failure) on databases made to tell them apart, the
// copy standing aside where it could not be exact, and nothing written while it is made.

#include "parts/database.h"
#include "parts/hierarchy.h"
#include "parts/temp_writes_only.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "support/uses_in_text.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::exec_sql;
using Source = parts::ProductReader::Source;

struct Outcome {
    std::string text;
    std::string failure;
    bool operator==(const Outcome&) const = default;
};

Outcome walk(const std::filesystem::path& path, const std::string& id, Source source) {
    parts::WalkOptions options;
    options.source = source;
    try {
        return {parts::build_hierarchy_text(path, id, options), {}};
    } catch (const parts::DatabaseError& e) {
        return {{}, e.what()};
    }
}

std::string table_of(const std::string& columns, const std::string& after = "") {
    return "CREATE TABLE meisai (" + columns + ")" + after + ";";
}

// Columns of every kind the walk reads, with `type` (and a collation) on each.
std::string typed_columns(const std::string& type) {
    return "no INTEGER PRIMARY KEY, id " + type + ", kaiso " + type + ", hinmei " + type +
           ", k1name " + type + ", k2name " + type + ", k3name " + type + ", k4name " + type;
}

// Rows that tell affinities, collations and scan orders apart: names as integers, reals,
// texts that look like numbers, case and trailing-blank variants, a NUL, a blob and NULLs,
// repeated names, and rows of other ids written as the same number in other forms.
constexpr const char* k_telling_rows = R"sql(
    INSERT INTO meisai (no, id, kaiso, hinmei, k1name, k2name) VALUES
        (9, 7, 1, 'b', NULL, NULL), (3, 7, 1, 'a', NULL, NULL), (5, '7', 1, 'A ', NULL, NULL),
        (4, 7, '1', 10, NULL, NULL), (8, 7.0, 1, '10.0', NULL, NULL), (2, '07', 1, 'x', NULL, NULL),
        (20, 7, 2, 'under a', 'a', NULL), (21, 7, 2, 'under A', 'A', NULL),
        (22, 7, 2, 'under a blank', 'a ', NULL), (23, 7, 2, 'under 10', '10', NULL),
        (24, 7, 2, 'under 10.0', 10.0, NULL), (25, 7, 2, 'under 1e1', '1e1', NULL),
        (26, 7, 2, 'under b', 'b', NULL), (27, 7, 2, 'under b again', 'b', NULL),
        (28, 7, 2, 'a', 'b', NULL), (29, 7, 3, 'deep', 'b', 'a'),
        (30, 7, 2, 'under nul', 'a' || char(0), NULL), (31, 7, 1, x'61', NULL, NULL),
        (32, 7, 2, NULL, 'a', NULL), (33, 7, 1, NULL, NULL, NULL), (34, 7, 2, 'blob', x'61', NULL),
        (35, ' 7', 1, 'blank id', NULL, NULL), (36, '7e0', 1, 'exponent id', NULL, NULL),
        (37, '+7', 1, 'plus id', NULL, NULL), (38, 8, 1, 'other product', NULL, NULL),
        (39, 'x', 1, 'lower x id', NULL, NULL), (40, 'X', 1, 'upper X id', NULL, NULL),
        (41, 'x ', 1, 'x blank id', NULL, NULL);
)sql";

struct Case {
    std::string name;
    std::string sql;
    bool on_copy;     // whether the copy is taken (or the rows held)
    bool held = true; // whether the rows are held: BINARY texts in the parent columns, no index
};

// The telling rows whose parent columns hold no number, so that the rows can be held.
constexpr const char* k_no_numbers_above =
    "DELETE FROM meisai WHERE typeof(k1name) IN ('integer', 'real') OR typeof(k2name) IN "
    "('integer', 'real');";

std::vector<Case> semantic_cases() {
    std::vector<Case> cases;
    for (const char* type : {"INTEGER", "TEXT", "NUMERIC", "REAL", "", "STRING", "ANY", "NUM",
                             "BLOB", "VARCHAR(10)", "DOUBLE PRECISION", "INT8"}) {
        // A number in a parent column is compared by a statement: the copy stands in. (Without
        // affinity, only the rows of the id '7' as a text are product 7's, and they hold none.)
        const std::string t = type;
        const bool held = t == "TEXT" || t == "VARCHAR(10)" || t.empty() || t == "BLOB";
        cases.push_back({type, table_of(typed_columns(type)) + k_telling_rows, true, held});
        cases.push_back({std::string(type) + ", texts above",
                         table_of(typed_columns(type)) + k_telling_rows + k_no_numbers_above,
                         true});
    }
    for (const char* collation : {"NOCASE", "RTRIM", "BINARY"}) {
        const bool binary = std::string(collation) == "BINARY";
        cases.push_back(
            {collation,
             table_of(typed_columns(std::string("TEXT COLLATE ") + collation)) + k_telling_rows,
             true, binary});
        cases.push_back({collation,
                         table_of(typed_columns(std::string("INTEGER COLLATE ") + collation)) +
                             k_telling_rows + k_no_numbers_above,
                         true, binary});
    }
    cases.push_back(
        {"UTF-16",
         "PRAGMA encoding = 'UTF-16le';" + table_of(typed_columns("TEXT")) + k_telling_rows, true,
         false});
    cases.push_back({"texts that are not UTF-8, reached and not",
                     table_of(typed_columns("TEXT")) + k_telling_rows +
                         "INSERT INTO meisai (no, id, kaiso, hinmei, k1name) VALUES (50, 7, 2, "
                         "CAST(x'ff' AS TEXT), 'nobody'), (51, 8, 1, 'x' || CAST(x'c3' AS TEXT), "
                         "NULL), (52, 8, 2, 'under', 'x' || CAST(x'c3' AS TEXT));",
                     true});
    cases.push_back({"mixed types and collations",
                     table_of("no INTEGER PRIMARY KEY, id NUMERIC, kaiso TEXT, hinmei, "
                              "k1name INTEGER COLLATE NOCASE, k2name TEXT COLLATE RTRIM, "
                              "k3name REAL, k4name ANY") +
                         k_telling_rows,
                     true, false});
    cases.push_back({"types with quotes, brackets and 10,000 letters",
                     table_of("no INTEGER PRIMARY KEY, id \"INT\"\"EGER\", kaiso [TEXT], hinmei "
                              "`odd type`, k1name " +
                              std::string(10000, 'T') +
                              "EXT, k2name CHARACTER VARYING (5, 2), "
                              "k3name, k4name") +
                         k_telling_rows,
                     true});
    cases.push_back({"WITHOUT ROWID: the key's order",
                     table_of(typed_columns("TEXT"), " WITHOUT ROWID") + k_telling_rows, true});
    cases.push_back({"a table whose name is in other letters",
                     "CREATE TABLE MeiSai (" + typed_columns("INTEGER") + ");" + k_telling_rows,
                     true, false});
    cases.push_back({"the id as the row id",
                     table_of("id INTEGER PRIMARY KEY, kaiso, hinmei, k1name, k2name, k3name, "
                              "k4name") +
                         "INSERT INTO meisai VALUES (7, 1, 'only', NULL, NULL, NULL, NULL);",
                     true});
    // Indexes that the copy carries, with the table's statistics: its rows are copied in the
    // order of the table's rowids, and the walk takes it only where every statement's plan is
    // the table's.
    const std::string text_table = table_of(typed_columns("TEXT")) + k_telling_rows;
    cases.push_back({"an index and its statistics",
                     text_table + "CREATE INDEX by_level ON meisai(kaiso, hinmei); ANALYZE;", true,
                     false});
    cases.push_back({"an index on each parent column",
                     text_table + "CREATE INDEX p1 ON meisai(k1name); CREATE INDEX p2 ON "
                                  "meisai(k2name); CREATE INDEX p3 ON meisai(k3name); CREATE "
                                  "INDEX p4 ON meisai(k4name);",
                     true, false});
    cases.push_back({"an index on the name, NOCASE",
                     text_table + "CREATE INDEX by_name ON meisai(hinmei COLLATE NOCASE);", true,
                     false});
    cases.push_back({"an index on the id, analysed",
                     table_of(typed_columns("INTEGER")) + k_telling_rows +
                         "CREATE INDEX by_id ON meisai(id); ANALYZE;",
                     true, false});
    cases.push_back({"a descending index",
                     text_table + "CREATE INDEX down ON meisai(kaiso DESC, hinmei DESC, id);", true,
                     false});
    cases.push_back({"a UNIQUE index",
                     text_table + "CREATE UNIQUE INDEX one ON meisai(kaiso, hinmei, k1name, id);",
                     true, false});
    // The copy is read from the table through one index and walked through another, whose
    // ties must come in the table's rowid order.
    cases.push_back({"two indexes that order the rows apart",
                     text_table + "CREATE INDEX by_id_name ON meisai(id, hinmei DESC); CREATE "
                                  "INDEX by_parent ON meisai(kaiso, k1name); ANALYZE; DELETE FROM "
                                  "sqlite_stat1; INSERT INTO sqlite_stat1 VALUES ('meisai', "
                                  "'by_id_name', '28 2 1'), ('meisai', 'by_parent', '28 1 1');",
                     true, false});
    // Statistics that claim the level's index finds one row in two million: the table's plan
    // takes it, and so does the copy's, which carries them.
    cases.push_back({"a forged sqlite_stat1",
                     text_table + "CREATE INDEX by_level ON meisai(kaiso); CREATE INDEX by_id ON "
                                  "meisai(id); ANALYZE; DELETE FROM sqlite_stat1; INSERT INTO "
                                  "sqlite_stat1 VALUES ('meisai', 'by_level', '2000000 1'), "
                                  "('meisai', 'by_id', '2000000 1000000');",
                     true, false});
    // Where the copy could change the order of the rows or their comparison: the table itself.
    cases.push_back({"a partial index",
                     text_table + "CREATE INDEX some ON meisai(kaiso) WHERE kaiso > 1;", false,
                     false});
    cases.push_back({"an index on an expression",
                     text_table + "CREATE INDEX lowered ON meisai(lower(hinmei));", false, false});
    cases.push_back({"an index on a column the copy does not hold",
                     text_table + "CREATE INDEX by_no ON meisai(kaiso, no);", false, false});
    cases.push_back({"WITHOUT ROWID with an index",
                     table_of(typed_columns("TEXT"), " WITHOUT ROWID") + k_telling_rows +
                         "CREATE INDEX by_level ON meisai(kaiso);",
                     false, false});
    cases.push_back({"a unique constraint",
                     table_of(typed_columns("TEXT") + ", UNIQUE (no, hinmei)") + k_telling_rows,
                     false, false});
    cases.push_back({"a view",
                     table_of(typed_columns("TEXT")) + k_telling_rows +
                         "ALTER TABLE meisai RENAME TO rows; CREATE VIEW meisai AS SELECT * FROM "
                         "rows ORDER BY hinmei DESC;",
                     false, false});
    cases.push_back({"a STRICT table",
                     table_of("no INTEGER PRIMARY KEY, id ANY, kaiso ANY, hinmei ANY, k1name "
                              "ANY, k2name ANY, k3name ANY, k4name ANY",
                              " STRICT") +
                         k_telling_rows,
                     false, false});
    cases.push_back(
        {"a column missing",
         table_of("id, kaiso, hinmei, k1name") + "INSERT INTO meisai VALUES (7, 1, 'a', NULL);",
         false, false});
    return cases;
}

TEST(ProductCopy, GivesTheTablesTextByteForByte) {
    test_support::TempDir dir;
    int n = 0;
    for (const Case& c : semantic_cases()) {
        const auto path = dir / ("case" + std::to_string(++n) + ".sqlite3");
        exec_sql(path, c.sql);
        {
            const parts::ProductReader reader(path, "7", parts::k_query_time_limit, {});
            EXPECT_EQ(reader.on_copy(), c.on_copy) << c.name << ": " << reader.why_not_copied();
            EXPECT_EQ(reader.held(), c.held) << c.name;
        }
        for (const char* id : {"7", "7.0", "07", " 7", "7e0", "+7", "8", "x", "X"}) {
            const Outcome on_table = walk(path, id, Source::table);
            for (const Source source : {Source::copy_where_exact, Source::temp_copy_where_exact}) {
                EXPECT_EQ(walk(path, id, source), on_table)
                    << c.name << ", id '" << id << "'"
                    << (source == Source::copy_where_exact ? "" : ", on the TEMP copy") << "\n"
                    << on_table.text << on_table.failure;
            }
        }
    }
}

// A level's rows under names given more than once, NULs and numbers that read as names among
// them: the held rows come in the order the table's statement yields them, once for each name.
TEST(ProductCopy, HeldRowsComeAsTheTablesStatementYieldsThem) {
    using namespace std::string_literals;
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, table_of(typed_columns("TEXT")) + k_telling_rows);
    const std::vector<std::vector<std::string>> parent_lists = {
        {"b", "a", "b"}, {"a", "a", "a"}, {"a\0"s, "b", "10", "10.0", "a"}, {}, {"nobody"}};
    for (const std::vector<std::string>& parents : parent_lists) {
        for (const int level : {2, 3}) {
            std::vector<std::pair<std::size_t, parts::ChildRow>> rows[2];
            for (const Source source : {Source::table, Source::copy_where_exact}) {
                parts::ProductReader reader(path, "7", parts::k_query_time_limit, {}, source);
                ASSERT_EQ(reader.held(), source == Source::copy_where_exact);
                reader.for_each_child_of_level(level, parents, [&](parts::LevelRow&& row) {
                    rows[source == Source::table ? 0 : 1].emplace_back(row.parent, row.row);
                });
            }
            EXPECT_EQ(rows[1], rows[0]) << "level " << level << ", " << parents.size() << " names";
        }
    }
}

// Where-used copies the rows of all its products at once (or in groups, or each product's own)
// and reads each product's through the copy's index: on every semantic case, with product ids
// written in other forms of the same number, repeated, and in other letters, the places are
// those of each product's own text, for every bound of the copy.
TEST(ProductCopy, WhereUsedOnTheProductsCopyGivesEachProductsOwnPlaces) {
    test_support::TempDir dir;
    int n = 0;
    std::size_t found = 0;
    for (const Case& c : semantic_cases()) {
        if (c.name.find("not UTF-8") != std::string::npos) continue; // a product fails its walk
        const auto path = dir / ("uses" + std::to_string(++n) + ".sqlite3");
        exec_sql(path, c.sql + "CREATE TABLE seihin (id, name TEXT, bikou TEXT); INSERT INTO "
                               "seihin VALUES ('7', 'p', ''), ('8', 'q', ''), ('07', 'r', ''), "
                               "(' 7', 's', ''), ('7.0', 't', ''), ('x', 'u', ''), "
                               "('7', 'v', ''), ('7e0', 'w', ''), ('+7', 'y', ''), "
                               "('X', 'z', '');");
        const std::vector<std::string> entries = parts::product_list(path);
        std::vector<std::string> texts;
        for (const std::string& entry : entries) {
            texts.push_back(walk(path, parts::product_id_from_entry(entry), Source::table).text);
        }
        for (const std::int64_t copy_bytes :
             {parts::ProductReader::k_max_copied_bytes, std::int64_t{1} << 17, std::int64_t{1}}) {
            parts::WalkOptions options;
            options.copy_bytes = copy_bytes;
            for (const char* name :
                 {"a", "A ", "b", "10", "10.0", "x", "a", "deep", "under a", "blank id",
                  "other product", "lower x id", "upper X id", "x blank id", ""}) {
                const auto expected = test_support::uses_in_texts(entries, texts, name);
                EXPECT_EQ(test_support::uses_found(parts::find_part_uses(path, name, options)),
                          expected)
                    << c.name << ", '" << name << "', copy bound " << copy_bytes;
                found += expected.size();
            }
        }
    }
    EXPECT_GT(found, 300U) << "too few names were used anywhere";
}

// Ids at and past 2^53, and at the ends of 64 bits, under every kind of declared type: a REAL
// column holds 2^53 + 1 as 2^53, where its comparison with the text "9007199254740993" keeps the
// text's integer exact. The copy must keep exactly the rows the table's statements keep.
TEST(ProductCopy, KeepsTheTablesRowsForIdsPast2To53UnderEveryType) {
    test_support::TempDir dir;
    const std::string rows = R"sql(
        INSERT INTO meisai (no, id, kaiso, hinmei, k1name) VALUES
            (1, 9007199254740992, 1, 'of 2^53', NULL), (2, 9007199254740993, 1, 'of 2^53 + 1', NULL),
            (3, 9007199254740993, 2, 'under', 'of 2^53 + 1'), (4, '9007199254740993', 1, 'text', NULL),
            (5, 9223372036854775807, 1, 'largest', NULL), (6, -9223372036854775808, 1, 'least', NULL),
            (7, 9007199254740992.0, 1, 'real 2^53', NULL), (8, 1e300, 1, 'huge', NULL);
    )sql";
    int n = 0;
    for (const char* type : {"REAL", "DOUBLE", "FLOAT", "DOUBLE PRECISION", "NUMERIC", "INTEGER",
                             "TEXT", "BLOB", "", "DECIMAL(20, 0)", "FLOATING POINT"}) {
        const auto path = dir / ("ids" + std::to_string(++n) + ".sqlite3");
        exec_sql(path, table_of(typed_columns(type)) + rows);
        {
            const parts::ProductReader reader(path, "9007199254740993", parts::k_query_time_limit,
                                              {});
            ASSERT_TRUE(reader.on_copy()) << type << ": " << reader.why_not_copied();
        }
        for (const char* id : {"9007199254740992", "9007199254740993", "9007199254740993.0",
                               "9.007199254740993e15", " 9007199254740993", "9223372036854775807",
                               "9223372036854775808", "-9223372036854775808", "1e300"}) {
            const Outcome on_table = walk(path, id, Source::table);
            EXPECT_EQ(walk(path, id, Source::copy_where_exact), on_table)
                << "type '" << type << "', id '" << id << "'\n"
                << on_table.text << on_table.failure;
        }
    }
}

// A schema edited in place leaves values stored under another type than their column now
// declares: the copy, which would store them under the declared one, stands aside.
TEST(ProductCopy, ValuesStoredUnderAnotherTypeThanDeclaredKeepTheTablesText) {
    test_support::TempDir dir;
    int n = 0;
    for (const auto& [from, to] :
         std::vector<std::pair<const char*, const char*>>{{"TEXT", "INTEGER"},
                                                          {"TEXT", "REAL"},
                                                          {"", "NUMERIC"},
                                                          {"INTEGER", "TEXT"},
                                                          {"REAL", "INTEGER"},
                                                          {"NUMERIC", "TEXT"}}) {
        const auto path = dir / ("edited" + std::to_string(++n) + ".sqlite3");
        exec_sql(path,
                 table_of(typed_columns(from)) + k_telling_rows +
                     "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = '" +
                     table_of(typed_columns(to)).substr(0, table_of(typed_columns(to)).size() - 1) +
                     "' WHERE name = 'meisai'; PRAGMA writable_schema=OFF;");
        for (const char* id : {"7", "07", "7.0", "8"}) {
            const Outcome on_table = walk(path, id, Source::table);
            EXPECT_EQ(walk(path, id, Source::copy_where_exact), on_table)
                << from << " declared " << to << ", id '" << id << "'\n"
                << on_table.text << on_table.failure;
        }
    }
}

// Rows that the walk never reaches cost the copy nothing past its bound: a product whose rows
// take more than the bound in bytes is walked on the table, with the same text, and the walk
// still reads one state of the file.
TEST(ProductCopy, AProductPastTheCopysByteBoundIsWalkedOnTheTable) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, "PRAGMA journal_mode=WAL;" + table_of(typed_columns("TEXT")) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name) VALUES
            (1, 1, 'A', NULL, NULL), (1, 2, 'B', 'A', NULL), (1, 3, 'C', 'A', 'B'),
            (1, 2, 'unreached ' || replace(hex(zeroblob(750000)), '00', 'xx'), 'nobody', NULL),
            (1, 2, 'unreached too ' || replace(hex(zeroblob(750000)), '00', 'yy'), 'none', NULL),
            (2, 1, 'other', NULL, NULL);
    )sql");
    const std::int64_t bound = std::int64_t{2} * 1024 * 1024;
    parts::ProductReader reader(path, "1", parts::k_query_time_limit, {}, Source::copy_where_exact,
                                bound);
    EXPECT_FALSE(reader.on_copy());
    EXPECT_EQ(reader.why_not_copied(), "the product's rows take more than 2 MB");
    exec_sql(path, "INSERT INTO meisai (id, kaiso, hinmei) VALUES (1, 1, 'written later');");
    EXPECT_EQ(reader.level_one(), (std::vector<parts::ChildRow>{{"1", "A"}}));
    std::vector<std::string> below;
    reader.for_each_child_of_level(2, {"A"},
                                   [&](parts::LevelRow&& row) { below.push_back(row.row.hinmei); });
    EXPECT_EQ(below, std::vector<std::string>{"B"});
    // Within the bound the same product is copied.
    const parts::ProductReader roomy(path, "1", parts::k_query_time_limit, {});
    EXPECT_TRUE(roomy.on_copy()) << roomy.why_not_copied();
}

// A collation the walk's connection does not know: the copy cannot be declared, and the walk
// fails as it does on the table, with SQLite's description.
TEST(ProductCopy, AnUnknownCollationFailsAsOnTheTable) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_create_collation(
        db, "MINE", SQLITE_UTF8, nullptr, [](void*, int a, const void* x, int b, const void* y) {
            const int common = a < b ? a : b;
            const int order = std::memcmp(x, y, static_cast<std::size_t>(common));
            return order != 0 ? order : a - b;
        });
    ASSERT_EQ(sqlite3_exec(db,
                           (table_of(typed_columns("TEXT COLLATE MINE")) + k_telling_rows).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const Outcome on_table = walk(path, "7", Source::table);
    EXPECT_NE(on_table.failure.find("no such collation sequence: MINE"), std::string::npos)
        << on_table.failure;
    EXPECT_EQ(walk(path, "7", Source::copy_where_exact), on_table);
}

// The copy's columns carry the table's affinities and collations, each one: for every column
// the walk compares, rows whose lines appear only under that column's declaration (a text id
// '07' under INTEGER, a level '1.0' under NUMERIC, 'p' under 'P' with NOCASE, 'R ' under 'R'
// with RTRIM and 5.0 under '5' with REAL, 12 under '12' with a TEXT affinity, '3.0' under '3'
// with NUMERIC). Each declaration changes the table's text, and the copy's text follows it.
TEST(ProductCopy, DeclaresTheTablesAffinitiesAndCollations) {
    // Ids, levels and names as texts, so that the rows of the tree match under any declaration.
    constexpr const char* rows = R"sql(
        INSERT INTO meisai (no, id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
            (1, '7', '1', 'P', NULL, NULL, NULL, NULL),
            (2, '07', '1', 'by integer id', NULL, NULL, NULL, NULL),
            (3, '7', '1.0', 'by numeric level', NULL, NULL, NULL, NULL),
            (4, '7', '2', 'by nocase', 'p', NULL, NULL, NULL),
            (5, '7', '1', 'Q', NULL, NULL, NULL, NULL),
            (6, '7', '2', 'R', 'Q', NULL, NULL, NULL), (7, '7', '2', '5', 'Q', NULL, NULL, NULL),
            (8, '7', '3', 'by rtrim', 'Q', 'R ', NULL, NULL),
            (9, '7', '3', 'by real', 'Q', 5.0, NULL, NULL),
            (10, '7', '3', '12', 'Q', 'R', NULL, NULL),
            (11, '7', '4', 'by text', 'Q', 'R', 12, NULL),
            (12, '7', '4', '3', 'Q', 'R', '12', NULL),
            (13, '7', '5', 'by numeric name', 'Q', 'R', '12', '3.0');
    )sql";
    const std::vector<std::pair<const char*, const char*>> declared = {
        {"id", "INTEGER"},
        {"kaiso", "NUMERIC"},
        {"k1name", "TEXT COLLATE NOCASE"},
        {"k2name", "REAL COLLATE RTRIM"},
        {"k3name", "VARCHAR(3)"},
        {"k4name", "ANY"},
    };
    const auto table_with = [&](const std::string& only) {
        std::string columns = "no INTEGER PRIMARY KEY, hinmei";
        for (const auto& [column, type] : declared) {
            columns += std::string(", ") + column +
                       (only == column || only == "all" ? " " + std::string(type) : "");
        }
        return table_of(columns) + rows;
    };
    test_support::TempDir dir;
    const auto plain = dir / "plain.sqlite3";
    exec_sql(plain, table_with("none"));
    const Outcome plain_text = walk(plain, "7", Source::table);
    ASSERT_TRUE(plain_text.failure.empty()) << plain_text.failure;
    int n = 0;
    for (const std::string only : {"id", "kaiso", "k1name", "k2name", "k3name", "k4name", "all"}) {
        const auto path = dir / ("declared" + std::to_string(++n) + ".sqlite3");
        exec_sql(path, table_with(only));
        {
            const parts::ProductReader reader(path, "7", parts::k_query_time_limit, {});
            ASSERT_TRUE(reader.on_copy()) << only << ": " << reader.why_not_copied();
        }
        const Outcome on_table = walk(path, "7", Source::table);
        EXPECT_NE(on_table, plain_text) << only << " changes nothing: the rows tell nothing";
        EXPECT_EQ(walk(path, "7", Source::copy_where_exact), on_table) << only << "\n"
                                                                       << on_table.text;
    }
    const Outcome all =
        walk(dir / ("declared" + std::to_string(n) + ".sqlite3"), "7", Source::copy_where_exact);
    for (const char* line : {"階層1　by integer id", "階層1　by numeric level",
                             "　階層2　by nocase", "　　階層3　by rtrim", "　　階層3　by real",
                             "　　　階層4　by text", "　　　　階層5　by numeric name"}) {
        EXPECT_NE(all.text.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                              << all.text;
    }
}

// Every statement of a walk reads the file as it was when the walk began, on the copy and on the
// table alike: another program's write in between is not seen.
TEST(ProductCopy, TheWalkReadsOneStateOfTheFile) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, "PRAGMA journal_mode=WAL;" + std::string(test_support::k_schema) +
                       "INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (1, 1, 'A', NULL),"
                       "(1, 2, 'under A', 'A');");
    for (const Source source : {Source::copy_where_exact, Source::table}) {
        parts::ProductReader reader(path, "1", parts::k_query_time_limit, {}, source);
        exec_sql(path, "INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (1, 1, 'B', NULL),"
                       "(1, 2, 'also under A', 'A');");
        EXPECT_EQ(reader.level_one(), (std::vector<parts::ChildRow>{{"1", "A"}}));
        std::vector<std::string> below;
        reader.for_each_child_of_level(
            2, {"A"}, [&](parts::LevelRow&& row) { below.push_back(row.row.hinmei); });
        EXPECT_EQ(below, std::vector<std::string>{"under A"});
        exec_sql(path, "DELETE FROM meisai WHERE hinmei IN ('B', 'also under A');");
    }
}

// A cancel while the copy is made (the wait hook throws) ends the walk with the hook's throw,
// and leaves nothing behind.
TEST(ProductCopy, TheCopyCanBeStoppedByTheWaitHook) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string(test_support::k_schema) +
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "600000) INSERT INTO meisai (id, kaiso, hinmei) SELECT 1, 1, 'part ' || i "
                       "FROM n;");
    struct Stopped {};
    int told = 0;
    const common::WaitHook stop = [&](const common::WorkState& state) {
        EXPECT_EQ(state.work, common::Work::reading_tree);
        if (++told == 1) throw Stopped{};
    };
    // A copy of 600,000 rows is past the default bound of bytes: this one has room for it.
    const std::int64_t room = std::int64_t{256} * 1024 * 1024;
    EXPECT_THROW(parts::ProductReader(path, "1", parts::k_query_time_limit, stop,
                                      Source::copy_where_exact, room),
                 Stopped);
    EXPECT_EQ(told, 1) << "the copy ran on after the throw";
    // And the file can be walked again at once.
    parts::ProductReader reader(path, "1", parts::k_query_time_limit, {}, Source::copy_where_exact,
                                room);
    EXPECT_TRUE(reader.on_copy());
    EXPECT_EQ(reader.level_one().size(), 600000U);
}

// While the copy is made the connection writes to its temp schema and to nothing else.
TEST(ProductCopy, OnlyTheTempSchemaIsWrittenWhileTheCopyIsMade) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string(test_support::k_schema) +
                       "INSERT INTO meisai (id, kaiso, hinmei) VALUES (1, 1, 'A');");
    std::ifstream in(path, std::ios::binary);
    std::stringstream before;
    before << in.rdbuf();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA query_only=1; PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    const auto result = [&](const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    };
    {
        const parts::TempWritesOnly temp_only(db);
        EXPECT_EQ(result("CREATE TEMP TABLE copy (x)"), SQLITE_OK);
        EXPECT_EQ(result("INSERT INTO temp.copy SELECT hinmei FROM main.meisai"), SQLITE_OK);
        for (const char* write :
             {"INSERT INTO main.meisai (id) VALUES (2)", "UPDATE meisai SET hinmei = 'B'",
              "DELETE FROM main.meisai", "CREATE TABLE main.other (x)", "DROP TABLE main.seihin",
              "CREATE INDEX main.i ON meisai(id)", "PRAGMA user_version = 5",
              "PRAGMA query_only = 0", "ATTACH ':memory:' AS other",
              "ALTER TABLE main.meisai ADD COLUMN z"}) {
            EXPECT_EQ(result(write), SQLITE_AUTH) << write;
        }
    }
    EXPECT_EQ(result("INSERT INTO temp.copy VALUES (1)"), SQLITE_READONLY) << "query_only is back";
    EXPECT_EQ(result("SELECT count(*) FROM meisai"), SQLITE_OK) << "the authorizer is gone";
    sqlite3_close(db);
    std::ifstream again(path, std::ios::binary);
    std::stringstream after;
    after << again.rdbuf();
    EXPECT_EQ(after.str(), before.str());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"partslistdb.sqlite3"});
}

} // namespace
