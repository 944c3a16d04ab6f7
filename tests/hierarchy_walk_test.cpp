// The per-level walk against the per-row reference on generated databases: every declared
// type, collations on the parent columns, WITHOUT ROWID, indexes, mixed stored types,
// duplicate names, cycles, quotes and ids typed in other forms.

#include "parts/database.h"
#include "parts/hierarchy.h"
#include "parts/level_query.h"
#include "support/reference_walk.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"
#include "support/uses_in_text.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace {

using test_support::exec_sql;
using test_support::uses_in_text;

struct Outcome {
    std::string text;
    std::string failure;
    bool operator==(const Outcome&) const = default;
};

template <typename Walk> Outcome outcome_of(Walk&& walk) {
    try {
        return {walk(), {}};
    } catch (const parts::DatabaseError& e) {
        return {{}, e.what()};
    }
}

// A small random parts database: the schema and the values drawn from `seed`.
std::string generated_sql(unsigned seed, std::vector<std::string>& ids) {
    std::mt19937 random(seed);
    const auto pick = [&](const auto& choices) { return choices[random() % choices.size()]; };
    const std::vector<std::string> types = {"INTEGER", "TEXT",   "NUMERIC", "REAL",
                                            "",        "STRING", "ANY"};
    const std::vector<std::string> collations = {"", " COLLATE NOCASE", " COLLATE RTRIM"};
    // Stored values: integers, reals, texts that look like numbers, blobs, NULLs, quotes.
    const std::vector<std::string> names = {
        "1", "2", "'1'", "'01'", "' 1'", "'1.0'", "2.0", "'a'", "'A'", "'a '", "'b'", "'B'",
        "'it''s'", "'\"q\"'", "x'61'", "x'62'", "NULL", "''", "'部品'", "'部品 '", "1.5", "'x'",
        "'X'", "'y'",
        // a NUL inside and at the end, which a JSON string
        // in SQLite 3.40 does not carry through
        "'a' || char(0) || 'b'", "'a' || char(0)", "'a' || char(0) || 'b'",
        // lone surrogate bytes and other bytes that are no
        // UTF-8: both walks fail alike
        "x'EDA080'", "CAST(x'FF61' AS TEXT)"};
    const std::vector<std::string> stored_ids = {"1", "'1'", "'01'", "2", "'2'", "1.0", "'abc'"};
    const std::vector<std::string> levels = {"1", "2", "3", "4", "5", "'2'", "2.0", "0", "6"};

    std::string sql = "BEGIN; CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT);";
    const bool without_rowid = random() % 4 == 0;
    sql += "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id " + pick(types) + ", kaiso " +
           pick(types) + ", hinmei " + pick(types);
    for (int i = 1; i <= 4; ++i) {
        sql += ", k" + std::to_string(i) + "name " + pick(types) + pick(collations);
    }
    sql += without_rowid ? ") WITHOUT ROWID;" : ");";
    if (random() % 3 == 0) sql += "CREATE INDEX i_kaiso ON meisai(kaiso);";
    if (random() % 3 == 0) sql += "CREATE INDEX i_id ON meisai(id);";
    if (random() % 3 == 0) {
        for (int i = 1; i <= 4; ++i) {
            const std::string column = "k" + std::to_string(i) + "name";
            sql += "CREATE INDEX i_" + column + " ON meisai(" + column + ");";
        }
    }
    const int rows = 20 + static_cast<int>(random() % 60);
    std::vector<int> order(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) order[static_cast<std::size_t>(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), random); // the key order differs from the insert order
    for (int i = 0; i < rows; ++i) {
        const std::string level =
            random() % 5 == 0 ? pick(levels) : std::to_string(1 + random() % 5);
        sql += "INSERT INTO meisai VALUES (" + std::to_string(order[static_cast<std::size_t>(i)]) +
               ", " + (random() % 6 == 0 ? pick(stored_ids) : "1") + ", " + level + ", " +
               pick(names);
        for (int k = 0; k < 4; ++k) sql += ", " + pick(names);
        sql += ");";
    }
    ids = {"1", "01", " 1", "1.0", "1 ", "abc", "2"};
    return sql + "COMMIT;";
}

// On the product's copy where the database allows it, and on the table itself always.
TEST(PerLevelWalk, GivesTheReferenceTextOnGeneratedDatabases) {
    using Source = parts::ProductReader::Source;
    test_support::TempDir dir;
    int compared = 0;
    int on_copy = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const auto path = dir / ("db" + std::to_string(seed) + ".sqlite3");
        std::vector<std::string> ids;
        exec_sql(path, generated_sql(seed, ids));
        if (parts::ProductReader(path, "1", parts::k_query_time_limit, {}).on_copy()) ++on_copy;
        for (const std::string& id : ids) {
            const Outcome expected =
                outcome_of([&] { return test_support::reference_hierarchy_text(path, id); });
            for (const Source source : {Source::copy_where_exact, Source::table}) {
                parts::WalkOptions options;
                options.source = source;
                const Outcome actual =
                    outcome_of([&] { return parts::build_hierarchy_text(path, id, options); });
                ASSERT_EQ(actual, expected)
                    << "seed " << seed << ", id '" << id << "', "
                    << (source == Source::table ? "on the table" : "on the copy where exact")
                    << "\nreference:\n"
                    << expected.text << expected.failure << "\nper level:\n"
                    << actual.text << actual.failure;
            }
            if (expected.text.find('\n') != expected.text.rfind('\n')) ++compared;
        }
    }
    EXPECT_GT(compared, 300) << "too few generated trees had any rows";
    EXPECT_GT(on_copy, 80) << "too few generated databases took the copy";
    EXPECT_LT(on_copy, 250) << "too few generated databases kept to the table";
}

// Where-used against every product's own text, on the generated databases: the products that
// use a name, in the list's order, and each place with the names above it, exactly.
TEST(WhereUsed, FindsExactlyThePlacesThatEveryProductsWalkShows) {
    test_support::TempDir dir;
    int compared = 0;
    int found = 0;
    int in_several = 0; // names used by more than one product
    const std::vector<std::string> names = {
        "1",      "2",     "1.0", "1.5",  "a",
        "A",      "a ",    "b",   "it's", "\"q\"",
        "部品",   "部品 ", "x",   "",     std::string("a\0b", 3),
        "nowhere"};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const auto path = dir / ("db" + std::to_string(seed) + ".sqlite3");
        std::vector<std::string> ids;
        exec_sql(path, generated_sql(seed, ids) +
                           "INSERT INTO seihin VALUES (1, 'one', ''), (2, 'two', 'b'), "
                           "(3, 'three', '');");
        const std::vector<std::string> entries = parts::product_list(path);
        std::vector<std::string> texts;
        try {
            for (const std::string& entry : entries) {
                texts.push_back(
                    parts::build_hierarchy_text(path, parts::product_id_from_entry(entry)));
            }
        } catch (const parts::DatabaseError&) {
            continue; // a stored text that is no UTF-8: compared by the walk's own tests
        }
        for (const std::string& name : names) {
            const parts::PartUses actual = parts::find_part_uses(path, name);
            EXPECT_EQ(actual.products_read, entries.size());
            std::size_t product = 0;
            std::size_t places = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::vector<parts::PartUse> expected = uses_in_text(texts[i], name);
                if (expected.empty()) continue;
                ASSERT_LT(product, actual.products.size()) << "seed " << seed << " " << name;
                EXPECT_EQ(actual.products[product].entry, entries[i]);
                EXPECT_EQ(actual.products[product].uses, expected)
                    << "seed " << seed << ", name '" << name << "', product " << entries[i];
                places += expected.size();
                ++product;
            }
            EXPECT_EQ(actual.products.size(), product) << "seed " << seed << " " << name;
            EXPECT_EQ(actual.uses, places);
            ++compared;
            if (places > 0) ++found;
            if (product > 1) ++in_several;
        }
    }
    EXPECT_GT(compared, 1500);
    EXPECT_GT(found, 300) << "too few names were found anywhere";
    EXPECT_GT(in_several, 5) << "too few names were used by several products";
}

// Many products whose trees share a few names under many parents, a name repeated under itself,
// and one used at every level: the places of each name against every product's text; a name no
// product uses gives none; past the bound of places, the failure says so.
TEST(WhereUsed, SharedNamesUnderManyParentsAndProducts) {
    test_support::TempDir dir;
    const auto path = dir / "shared.sqlite3";
    std::mt19937 random(7);
    std::string sql = std::string(test_support::k_schema) + "BEGIN;";
    // Long names, so that the rows rather than SQLite's own needs fill a copy's bound.
    const std::string long_tail = " " + std::string(300, 'x');
    std::vector<std::string> names = {"ネジ", "ボルト", "ナット", "座金", "本体"};
    for (std::string& name : names) name += long_tail;
    for (int product = 1; product <= 8; ++product) {
        sql += "INSERT INTO seihin VALUES (" + std::to_string(product) + ", 'p', '', '');";
        for (int row = 0; row < 40; ++row) {
            const int level = 1 + static_cast<int>(random() % 5);
            sql += "INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) "
                   "VALUES (" +
                   std::to_string(product) + ", " + std::to_string(level) + ", '" +
                   names[random() % names.size()] + "'";
            for (int k = 1; k <= 4; ++k) {
                sql += k < level ? ", '" + names[random() % names.size()] + "'" : ", NULL";
            }
            sql += ");";
        }
    }
    exec_sql(path, sql + "COMMIT;");
    const auto bytes_of = [&] {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string before = bytes_of();
    const std::vector<std::string> entries = parts::product_list(path);
    std::vector<std::string> texts;
    for (const std::string& entry : entries) {
        texts.push_back(parts::build_hierarchy_text(path, parts::product_id_from_entry(entry)));
    }
    // The products' rows copied all at once, in groups as the copy's bound allows, and each
    // product's own (or the table) where not even one product's rows fit.
    std::set<std::size_t> scans_seen;
    for (const std::int64_t copy_bytes :
         {parts::ProductReader::k_max_copied_bytes, std::int64_t{1} << 20, std::int64_t{1} << 19,
          std::int64_t{1} << 18, std::int64_t{1}}) {
        parts::WalkOptions bounded;
        bounded.copy_bytes = copy_bytes;
        for (const std::string& name : names) {
            const parts::PartUses actual = parts::find_part_uses(path, name, bounded);
            const auto expected = test_support::uses_in_texts(entries, texts, name);
            EXPECT_EQ(test_support::uses_found(actual), expected) << name << ", " << copy_bytes;
            EXPECT_GE(expected.size(), 6U) << name << " is not shared by most products";
            scans_seen.insert(actual.table_scans);
            if (copy_bytes == parts::ProductReader::k_max_copied_bytes) {
                EXPECT_EQ(actual.table_scans, 2U) << "one scan finds the products, one copies them";
            }
        }
    }
    EXPECT_GT(std::count_if(scans_seen.begin(), scans_seen.end(),
                            [](std::size_t scans) { return scans > 2 && scans < 9; }),
              0)
        << "no bound copied the products in groups";
    EXPECT_TRUE(parts::find_part_uses(path, "ネジ").products.empty()) << "matched without its tail";
    // The hook hears how many of the products with the name are walked, and nothing else.
    std::vector<common::WorkState> told;
    parts::WalkOptions telling;
    telling.on_wait = [&](const common::WorkState& state) { told.push_back(state); };
    const parts::PartUses counted = parts::find_part_uses(path, names[0], telling);
    ASSERT_FALSE(told.empty());
    for (const common::WorkState& state : told) {
        EXPECT_EQ(state.work, common::Work::finding_uses);
        EXPECT_LE(state.done, state.total);
    }
    EXPECT_GE(told.back().total, counted.products.size());
    EXPECT_EQ(told.back().done + 1, told.back().total) << "the last product's walk is told";
    EXPECT_EQ(bytes_of(), before) << "the database was written";
    const std::size_t places = parts::find_part_uses(path, names[0]).uses;
    EXPECT_EQ(parts::find_part_uses(path, names[0], {}, places).uses, places);
    try {
        (void)parts::find_part_uses(path, names[0], {}, places - 1);
        ADD_FAILURE() << "more places than the bound were given";
    } catch (const parts::DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("more than " + std::to_string(places - 1) + " places"),
                  std::string::npos)
            << e.what();
    }
}

TEST(PerLevelWalk, FailsLikeTheReferenceOnABadStoredText) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string(test_support::k_schema) +
                       "INSERT INTO meisai (id,kaiso,hinmei,k1name) VALUES (1,1,'A',NULL),"
                       "(1,2,x'FF','A');");
    const Outcome expected =
        outcome_of([&] { return test_support::reference_hierarchy_text(path, "1"); });
    EXPECT_FALSE(expected.failure.empty());
    EXPECT_EQ(outcome_of([&] { return parts::build_hierarchy_text(path, "1"); }), expected);
}

// A parent column without affinity under RTRIM: 'A ' and 'A  ' match 'A'; a planner that hashes
// the bytes before it compares them would drop those rows.
TEST(PerLevelWalk, RowsThatMatchOnlyUnderRtrimAreListed) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, R"sql(
        CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT,
                             k1name COLLATE RTRIM,
                             k2name, k3name, k4name);
        INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES
            (1, 1, 'A', NULL), (1, 1, 'B', NULL),
            (1, 2, 'exact', 'A'), (1, 2, 'one blank', 'A '), (1, 2, 'two blanks', 'A  '),
            (1, 2, 'other', 'B'), (1, 2, 'leading blank', ' A');
    )sql");
    EXPECT_EQ(parts::build_hierarchy_text(path, "1"), "製品名：1\n"
                                                      "階層1\u3000A\n"
                                                      "\u3000階層2\u3000exact\n"
                                                      "\u3000階層2\u3000one blank\n"
                                                      "\u3000階層2\u3000two blanks\n"
                                                      "階層1\u3000B\n"
                                                      "\u3000階層2\u3000other\n");
    EXPECT_EQ(parts::build_hierarchy_text(path, "1"),
              test_support::reference_hierarchy_text(path, "1"));
}

// Parent names that hold a NUL: where json_each cuts them (SQLite 3.40) they go alone, where it
// keeps them (3.46) they travel in the array; either way 'A' and 'A<NUL>x' keep their own
// children.
TEST(PerLevelWalk, NamesWithANulKeepTheirOwnChildren) {
    if (sqlite3_libversion_number() >= 3046000) {
        EXPECT_TRUE(parts::json_each_keeps_nul());
    } else if (sqlite3_libversion_number() < 3041000) {
        EXPECT_FALSE(parts::json_each_keeps_nul());
    }
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, R"sql(
        CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT,
                             k1name TEXT, k2name, k3name, k4name);
        INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES
            (1, 1, 'A', NULL), (1, 1, 'A' || char(0) || 'x', NULL),
            (1, 2, 'under A', 'A'), (1, 2, 'under A-nul-x', 'A' || char(0) || 'x'),
            (1, 2, 'under A-nul', 'A' || char(0));
    )sql");
    using namespace std::string_literals;
    EXPECT_EQ(parts::build_hierarchy_text(path, "1"), "製品名：1\n"
                                                      "階層1\u3000A\n"
                                                      "\u3000階層2\u3000under A\n"
                                                      "階層1\u3000A\0x\n"s
                                                      "\u3000階層2\u3000under A-nul-x\n");
}

// The line limit counts a row once for every line of its parent name: 16 case variants at level
// 1 and 16 at level 2 under a NOCASE column give 1 + 16 + 16 * 16 = 273 lines.
TEST(PerLevelWalk, TheLineLimitCountsEveryListingOfAName) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    std::string sql = "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, "
                      "hinmei TEXT, k1name TEXT COLLATE NOCASE, k2name, k3name, k4name);";
    for (int level = 1; level <= 2; ++level) {
        for (unsigned mask = 0; mask < 16; ++mask) {
            std::string variant = "abcd";
            for (std::size_t i = 0; i < 4; ++i) {
                if ((mask >> i) & 1U) variant[i] = static_cast<char>(variant[i] - 'a' + 'A');
            }
            sql += "INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES (1, " +
                   std::to_string(level) + ", '" + variant + "', " +
                   (level == 1 ? std::string("NULL") : "'" + variant + "'") + ");";
        }
    }
    exec_sql(path, sql);
    parts::WalkOptions options;
    options.max_lines = 273;
    const std::string text = parts::build_hierarchy_text(path, "1", options);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 273);
    options.max_lines = 272;
    EXPECT_EQ(outcome_of([&] { return parts::build_hierarchy_text(path, "1", options); }).failure,
              "the hierarchy has more than 272 lines; it is not shown");
}

// Names whose JSON forms pass the bound of one statement's parameter (a control character takes
// six bytes there): they travel in several statements, or alone, and the text is the same.
TEST(PerLevelWalk, NamesPastOneParametersBoundGiveTheSameText) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    std::string sql = std::string(test_support::k_schema) +
                      "CREATE TEMP TABLE long_names (n INTEGER, name TEXT);";
    // Five names of 6 MB as JSON (two to a statement) and one of 18 MB (a statement of its own).
    for (int n = 0; n < 6; ++n) {
        const int length = n < 5 ? 1'000'000 : 3'000'000;
        sql += "INSERT INTO long_names VALUES (" + std::to_string(n) + ", replace(printf('%.*c', " +
               std::to_string(length) + ", 'x'), 'x', char(1)) || '" + std::to_string(n) + "');";
    }
    sql += "INSERT INTO meisai (id, kaiso, hinmei) SELECT 1, 1, name FROM long_names;"
           "INSERT INTO meisai (id, kaiso, hinmei, k1name) "
           "SELECT 1, 2, 'child of ' || n, name FROM long_names;";
    exec_sql(path, sql);
    const std::string text = parts::build_hierarchy_text(path, "1");
    EXPECT_EQ(text, test_support::reference_hierarchy_text(path, "1"));
    EXPECT_NE(text.find("child of 5\n"), std::string::npos);
    EXPECT_NE(text.find("child of 0\n"), std::string::npos);
}

// The plan of every level's statement: `meisai` is read by one scan (or one index search),
// the names by a table of the statement's own.
// Each level reads `meisai` once and finds the names through an index, whatever the parent
// columns' affinity: without one a level costs rows times names.
TEST(PerLevelWalk, EachLevelScansMeisaiOnceAndLooksNamesUpByIndex) {
    test_support::TempDir dir;
    for (const std::string type : {"TEXT", "INTEGER", "NUMERIC", "REAL", "STRING", "ANY", "",
                                   "TEXT COLLATE NOCASE", "INTEGER COLLATE RTRIM"}) {
        for (const bool indexed : {false, true}) {
            const auto path = dir / ("plan" + std::to_string(indexed) + type + ".sqlite3");
            std::string schema = "CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso "
                                 "INTEGER, hinmei TEXT";
            for (int i = 1; i <= 4; ++i) schema += ", k" + std::to_string(i) + "name " + type;
            schema += ");";
            if (indexed) {
                schema += "CREATE INDEX i_kaiso ON meisai(kaiso); CREATE INDEX i_k1 ON "
                          "meisai(k1name); CREATE INDEX i_id ON meisai(id);";
            }
            exec_sql(path, schema);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            for (int level = 2; level <= parts::k_deepest_level; ++level) {
                const std::string sql =
                    std::string("EXPLAIN QUERY PLAN ") + parts::level_children_sql(level);
                sqlite3_stmt* plan = nullptr;
                ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &plan, nullptr), SQLITE_OK);
                int meisai_reads = 0;
                std::string all;
                while (sqlite3_step(plan) == SQLITE_ROW) {
                    const std::string detail =
                        reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
                    all += detail + "\n";
                    if (detail.starts_with("SCAN c") || detail.starts_with("SEARCH c ")) {
                        ++meisai_reads;
                    }
                    EXPECT_EQ(detail.find("meisai"), std::string::npos) << detail;
                }
                sqlite3_finalize(plan);
                const auto where = "'" + type + "', indexed " + std::to_string(indexed) +
                                   ", level " + std::to_string(level) + ":\n" + all;
                EXPECT_EQ(meisai_reads, 1) << where;
                EXPECT_NE(all.find("MATERIALIZE p"), std::string::npos) << where;
                EXPECT_NE(all.find("SEARCH p USING AUTOMATIC"), std::string::npos) << where;
            }
            sqlite3_close(db);
        }
    }
}

TEST(PerLevelWalk, NamesTravelAsOneJsonArray) {
    EXPECT_EQ(parts::json_string_array({}), "[]");
    EXPECT_EQ(parts::json_string_array(
                  {"a", "it's \"q\"", "back\\slash", std::string("\x01\n", 2), "部品"}),
              "[\"a\",\"it's \\\"q\\\"\",\"back\\\\slash\",\"\\u0001\\u000a\",\"部品\"]");
}

struct PackingCase {
    const char* name;
    std::vector<std::string_view> names;
    bool nul_goes_alone;
    std::size_t max_bytes;
    std::vector<std::string> arrays;                 // the batches' JSON, in order
    std::vector<std::vector<std::size_t>> in_arrays; // the names' indexes in each
    std::vector<std::size_t> alone;
};

// A level's names in as few arrays as fit the parameter's bound, in order; the names an array
// cannot carry go alone.
TEST(PerLevelWalk, NamesArePackedInOrderIntoArraysWithinTheBound) {
    using namespace std::string_view_literals;
    const std::vector<PackingCase> cases = {
        {"all in one", {"a", "b", "c"}, true, 100, {R"(["a","b","c"])"}, {{0, 1, 2}}, {}},
        {"exactly at the bound", {"a", "b"}, true, 9, {R"(["a","b"])"}, {{0, 1}}, {}},
        {"one byte short", {"a", "b"}, true, 8, {R"(["a"])", R"(["b"])"}, {{0}, {1}}, {}},
        {"a NUL alone", {"a", "x\0y"sv, "b"}, true, 100, {R"(["a","b"])"}, {{0, 2}}, {1}},
        {"a NUL carried", {"a", "x\0y"sv}, false, 100, {R"(["a","x\u0000y"])"}, {{0, 1}}, {}},
        {"too long alone", {"abcdefgh", "a"}, true, 8, {R"(["a"])"}, {{1}}, {0}},
        {"none", {}, true, 100, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const parts::NamePacking packing =
            parts::pack_names(c.names, c.nul_goes_alone, c.max_bytes);
        std::vector<std::string> arrays;
        std::vector<std::vector<std::size_t>> in_arrays;
        for (const auto& batch : packing.batches) {
            arrays.push_back(batch.json);
            in_arrays.push_back(batch.names);
            EXPECT_LE(batch.json.size(), c.max_bytes) << c.name;
        }
        EXPECT_EQ(arrays, c.arrays) << c.name;
        EXPECT_EQ(in_arrays, c.in_arrays) << c.name;
        EXPECT_EQ(packing.alone, c.alone) << c.name;
    }
}

} // namespace
