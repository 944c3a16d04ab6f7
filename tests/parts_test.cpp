/*
 * Runs the reading of the parts database against real SQLite files in temporary folders: the
 * product list, the rows of one level, and the hierarchy text that a walk builds. Small tables
 * settle order, matching and text forms. Further tests pass the bounds on bytes, lines, time and
 * memory, which must end in an exception and not in a shortened result. The rest put the file
 * itself in a difficult state, such as locked, read-only, overwritten or left by a crashed writer,
 * and expect the right rows or a worded failure. Where a test needs a crash, another user or other
 * mounts, a child process does that part and its exit status carries the result.
 */
#include "parts/database.h"
#include "parts/hierarchy.h"
#include "support/db_lock.h"
#include "support/failure.h"
#include "support/level_rows.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <new>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test_support::exec_sql;
using Rows = std::vector<parts::ChildRow>;

// Each test gets its own working directory holding a parts database made from `sql`.
class PartsDb : public ::testing::Test {
protected:
    // Running the SQL is what creates the file, so this comes before any query: the queries do not
    // create a missing database.
    void make(const std::string& sql) { exec_sql(dir_ / "partslistdb.sqlite3", sql); }
    std::string db() const { return (dir_ / "partslistdb.sqlite3").string(); }
    test_support::TempDir dir_;
};

TEST_F(PartsDb, ProductListOrderAndTextForms) {
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO seihin VALUES (10, 'ten', 'x', 'm');
        INSERT INTO seihin VALUES (2, 'two, with comma', 'a,b', 'm');
        INSERT INTO seihin VALUES (-3, 'It''s "quoted"', NULL, 'm');
        INSERT INTO seihin VALUES (7, 2.5, x'E983A8E59381', 'm');
    )sql");
    // Sorted by id as a number: as text, 10 would come before 2. The first three columns are
    // joined by commas without quoting, so a comma inside a name stays as it is. NULL gives an
    // empty field, 2.5 its decimal text, and a blob its bytes read as UTF-8. The last column is
    // left out.
    const std::vector<std::string> expected = {
        "-3,It's \"quoted\",",
        "2,two, with comma,a,b",
        "7,2.5,部品",
        "10,ten,x",
    };
    EXPECT_EQ(parts::product_list(db()), expected);
}

// The list is held while the program runs: past its bound in bytes it is refused, and the
// entries read until then are all that was handed on.
TEST_F(PartsDb, AProductListPastItsBoundIsRefused) {
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO seihin VALUES (1, 'abc', '', 'm');
        INSERT INTO seihin VALUES (2, 'defg', 'h', 'm');
        INSERT INTO seihin VALUES (3, 'i', '', 'm');
    )sql");
    std::vector<std::string> taken;
    const auto take = [&](std::string_view entry) { taken.emplace_back(entry); };
    // The three entries add up to exactly the bound, which is still allowed.
    parts::read_product_list(db(), take, parts::k_query_time_limit, 18); // 6 + 8 + 4 bytes
    EXPECT_EQ(taken, (std::vector<std::string>{"1,abc,", "2,defg,h", "3,i,"}));
    // The callback only adds to the vector, so it is emptied before the second reading.
    taken.clear();
    try {
        parts::read_product_list(db(), take, parts::k_query_time_limit, 17);
        ADD_FAILURE() << "a list past its bound was read";
    } catch (const parts::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "the product list takes more than 17 bytes; it is not read");
    }
    // The first two entries make 14 bytes and fit into 17. The third would make 18, so the reading
    // fails before that entry is handed on.
    EXPECT_EQ(taken, (std::vector<std::string>{"1,abc,", "2,defg,h"}));
}

TEST_F(PartsDb, EmptyProductTableGivesEmptyList) {
    make(test_support::k_schema);
    EXPECT_TRUE(parts::product_list(db()).empty());
}

TEST_F(PartsDb, ValuesAreBoundAsTextUnderColumnAffinity) {
    make(R"sql(
        CREATE TABLE meisai (id, kaiso INTEGER, hinmei TEXT, k1name TEXT, k2name TEXT,
                             k3name TEXT, k4name TEXT, int_id INTEGER);
        CREATE TABLE seihin (id TEXT, name TEXT, bikou TEXT);
        INSERT INTO meisai (id, kaiso, hinmei) VALUES (12, 1, 'stored integer');
        INSERT INTO meisai (id, kaiso, hinmei) VALUES ('12', 1, 'stored text');
        INSERT INTO meisai (id, kaiso, hinmei) VALUES ('0''1', 1, 'quoted id');
        INSERT INTO meisai (id, kaiso, hinmei) VALUES (12, '1', 'text level');
    )sql");
    // The `id` column here has no affinity: the text "12" matches only the stored text.
    EXPECT_EQ(test_support::level_one_rows(db(), "12"), (Rows{{"1", "stored text"}}));
    // Pasted into the SQL, the quote would end the string literal early. As a bound value it is
    // compared like any other character.
    EXPECT_EQ(test_support::level_one_rows(db(), "0'1"), (Rows{{"1", "quoted id"}}));

    // Against an INTEGER column the text converts: "12" and "012" both match 12.
    exec_sql(db(), "CREATE TABLE m2 AS SELECT * FROM meisai; DROP TABLE meisai;"
                   "CREATE TABLE meisai (id INTEGER, kaiso INTEGER, hinmei TEXT, k1name TEXT,"
                   " k2name TEXT, k3name TEXT, k4name TEXT);"
                   "INSERT INTO meisai (id, kaiso, hinmei) VALUES (12, 1, 'a'), (12, 1, 'b');");
    EXPECT_EQ(test_support::level_one_rows(db(), "012").size(), 2U);
    // "12a" is not a number, so it stays text and equals no integer.
    EXPECT_TRUE(test_support::level_one_rows(db(), "12a").empty());
}

TEST_F(PartsDb, ChildrenMatchLevelProductAndParentOnly) {
    // Each level finds its parent in one column: level 2 in k1name, level 3 in k2name, level 5 in
    // k4name. The other columns hold fillers such as 'x' and 'ignored', which must not affect the
    // match. The remaining rows are wrong in one respect each: product, parent or level.
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
            (1, 1, 'A', NULL, NULL, NULL, NULL),
            (1, 2, 'A-child', 'A', 'ignored', NULL, NULL),
            (2, 2, 'other product', 'A', NULL, NULL, NULL),
            (1, 2, 'null parent', NULL, NULL, NULL, NULL),
            (1, 0, 'level zero', NULL, NULL, NULL, NULL),
            (1, 6, 'level six', 'A', 'A', 'A', 'A'),
            (1, 5, 'deep', 'x', 'x', 'x', 'D'),
            (1, 3, 'grandchild', 'x', 'A-child', NULL, NULL);
    )sql");
    // Asks for the children of a single parent and drops the parent position once it is checked,
    // so the expectations below list rows only.
    const auto below = [&](int level, const std::string& parent) {
        Rows rows;
        for (const parts::LevelRow& row :
             test_support::children_of_level(db(), "1", level, {parent})) {
            EXPECT_EQ(row.parent, 0U);
            rows.push_back(row.row);
        }
        return rows;
    };
    EXPECT_EQ(test_support::level_one_rows(db(), "1"), (Rows{{"1", "A"}}));
    EXPECT_EQ(below(2, "A"), (Rows{{"2", "A-child"}}));
    EXPECT_EQ(below(3, "A-child"), (Rows{{"3", "grandchild"}}));
    EXPECT_EQ(below(5, "D"), (Rows{{"5", "deep"}}));
    EXPECT_TRUE(below(2, "").empty()) << "NULL parent never matches";
    // The four columns k1name to k4name serve levels 2 to 5, so level 6 has no parent column.
    // Although such a row exists, asking for the level is an error and not an empty answer.
    EXPECT_THROW(below(6, "A"), parts::DatabaseError);
}

TEST_F(PartsDb, WalkIsDepthFirstPreOrderToLevelFive) {
    // A row hangs on its direct parent's name alone: 'under quote' has no k1name and still appears
    // below It's "x". The orphan names a level-2 part that does not exist, so no step of the walk
    // reaches it.
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
            (7, 1, 'A', NULL, NULL, NULL, NULL),
            (7, 1, 'B', NULL, NULL, NULL, NULL),
            (7, 2, 'C', 'A', NULL, NULL, NULL),
            (7, 3, 'D', 'A', 'C', NULL, NULL),
            (7, 4, 'E', 'A', 'C', 'D', NULL),
            (7, 5, 'F g', 'A', 'C', 'D', 'E'),
            (7, 2, 'It''s "x"', 'B', NULL, NULL, NULL),
            (7, 3, 'under quote', NULL, 'It''s "x"', NULL, NULL),
            (7, 3, 'orphan', 'A', 'nobody', NULL, NULL),
            (8, 2, 'other product', 'A', NULL, NULL, NULL);
    )sql");
    // The whole branch of A comes before B, and each level below the first adds one full-width
    // space of indent. Level 5 has four.
    const std::string expected = "製品名：7\n"
                                 "階層1　A\n"
                                 "　階層2　C\n"
                                 "　　階層3　D\n"
                                 "　　　階層4　E\n"
                                 "　　　　階層5　F g\n"
                                 "階層1　B\n"
                                 "　階層2　It's \"x\"\n"
                                 "　　階層3　under quote\n";
    EXPECT_EQ(parts::build_hierarchy_text(db(), "7"), expected);
    // An id without parts is no failure: the text is the heading alone.
    EXPECT_EQ(parts::build_hierarchy_text(db(), "99"), "製品名：99\n");
}

TEST_F(PartsDb, DuplicateNamesAndCyclesRepeatChildrenAndEnd) {
    // Children are found by name, so both bolts of product 1 get the same washer. In product 2
    // each X is the parent of the next X, but every step goes one level down, so the walk ends at
    // level 5.
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) VALUES
            (1, 1, 'S', NULL, NULL, NULL, NULL),
            (1, 2, 'bolt', 'S', NULL, NULL, NULL),
            (1, 2, 'bolt', 'S', NULL, NULL, NULL),
            (1, 3, 'washer', NULL, 'bolt', NULL, NULL),
            (2, 1, 'X', NULL, NULL, NULL, NULL),
            (2, 2, 'X', 'X', NULL, NULL, NULL),
            (2, 3, 'X', NULL, 'X', NULL, NULL),
            (2, 4, 'X', NULL, NULL, 'X', NULL),
            (2, 5, 'X', NULL, NULL, NULL, 'X');
    )sql");
    EXPECT_EQ(parts::build_hierarchy_text(db(), "1"),
              "製品名：1\n階層1　S\n　階層2　bolt\n　　階層3　washer\n"
              "　階層2　bolt\n　　階層3　washer\n");
    EXPECT_EQ(parts::build_hierarchy_text(db(), "2"),
              "製品名：2\n階層1　X\n　階層2　X\n　　階層3　X\n　　　階層4　X\n　　　　階層5　X\n");
}

TEST_F(PartsDb, NullRealAndBlobNamesUseTheirTextForms) {
    // A name is matched through its text form: 1.5 finds '1.5' and x'41' finds 'A'. The NULL name
    // becomes an empty one and is found by the empty parent, but a parent that is itself NULL
    // matches nothing, so 'under null' is missing from the expected text.
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES
            (1, 1, NULL, NULL), (1, 2, 'under empty', ''), (1, 2, 'under null', NULL),
            (1, 1, 1.5, NULL), (1, 2, 'under real', '1.5'),
            (1, 1, x'41', NULL), (1, 2, 'under blob', 'A');
    )sql");
    EXPECT_EQ(parts::build_hierarchy_text(db(), "1"),
              "製品名：1\n階層1　\n　階層2　under empty\n階層1　1.5\n　階層2　under real\n"
              "階層1　A\n　階層2　under blob\n");
}

struct FailureCase {
    const char* name;
    std::string sql_or_bytes;
    // True writes sql_or_bytes into the file as it stands, and false runs it as SQL to build a
    // database.
    bool raw_bytes;
    std::string description_part;
};

// Test names and failures show the row by its name, not as bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PartsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PartsFailure, BothQueriesFailWithADescription) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    if (GetParam().raw_bytes)
        test_support::write_file(path, GetParam().sql_or_bytes);
    else
        exec_sql(path, GetParam().sql_or_bytes);
    // Both queries read the same file, so each case has to spoil it for both. That is why
    // InvalidUtf8 puts a bad value into seihin and another into meisai.
    for (const auto& query :
         {std::function<void()>([&] { parts::product_list(path); }),
          std::function<void()>([&] { parts::build_hierarchy_text(path, "1"); })}) {
        const std::string description = test_support::failure_text<parts::DatabaseError>(query);
        // Only a part of the message is compared, which leaves the words around it free.
        EXPECT_NE(description.find(GetParam().description_part), std::string::npos) << description;
    }
}

// Casting a blob to TEXT keeps its bytes unchecked, which is how invalid UTF-8 gets into a text
// column here. The 4096 plain bytes of the first case lack the header that begins every SQLite
// file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartsFailure,
    ::testing::Values(
        FailureCase{"NotSqlite", std::string(4096, 'x'), true, "file is not a database"},
        FailureCase{"MissingTables", "CREATE TABLE other (x);", false, "no such table"},
        FailureCase{
            "InvalidUtf8",
            std::string(test_support::k_schema) +
                "INSERT INTO seihin VALUES (1, CAST(x'ff41' AS TEXT), '', '');"
                "INSERT INTO meisai (id, kaiso, hinmei) VALUES (1, 1, CAST(x'c328' AS TEXT));",
            false, "not valid UTF-8"}),
    [](const auto& info) { return info.param.name; });

TEST(PartsFile, VanishedFileFailsAndIsNotCreated) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    EXPECT_THROW(parts::product_list(path), parts::DatabaseError);
    EXPECT_THROW(test_support::level_one_rows(path, "1"), parts::DatabaseError);
    // Plain sqlite3_open creates a file that is missing, so this holds only while the reader opens
    // without leave to create one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PartsFile, QueriesWriteNothing) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path,
             std::string(test_support::k_schema) + "INSERT INTO seihin VALUES (1,'a','b','');");
    // Time and size are noted after the writing connection is done, so a change seen below can
    // come only from the query.
    const auto before = std::filesystem::last_write_time(path);
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ(parts::product_list(path).size(), 1U);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    // One entry in the folder means the database alone: no journal, -wal or -shm file is left
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PartsFile, DatabaseInWalModeIsRead) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    // The journal mode is stored in the database file, so the later readers meet WAL mode without
    // asking for it.
    exec_sql(path, std::string("PRAGMA journal_mode=WAL;") + test_support::k_schema +
                       "INSERT INTO seihin VALUES (1,'wal','',''); "
                       "INSERT INTO meisai (id,kaiso,hinmei) VALUES (1,1,'p');");
    EXPECT_EQ(parts::product_list(path), std::vector<std::string>{"1,wal,"});
    EXPECT_EQ(parts::build_hierarchy_text(path, "1"), "製品名：1\n階層1　p\n");
}

// Runs `sql` on the database in a child process that then dies without closing it, as a writer
// that crashes leaves the file.
void crash_while_writing(const std::filesystem::path& path, const char* sql) {
    const pid_t child = ::fork();
    // This leaves the helper only, not the test that called it. The callers check for the file a
    // crash should have left.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The connection stays open on purpose and _exit runs no exit handlers, so SQLite gets no
        // chance to commit, roll back or tidy up. It also keeps the child from flushing output
        // buffers copied from the parent.
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    // Waits until the child is gone, so its locks are released before the test opens the file.
    int status = 0;
    ::waitpid(child, &status, 0);
}

// A rollback-journal database of 300 long level-1 rows, "old0-ppp…" to "old299-ppp…", enough
// for a writer with a tiny cache to spill pages into the file before it commits.
void make_old_rows(const std::filesystem::path& path) {
    // DELETE mode keeps the old pages in a -journal file beside the database, and the tests look
    // for that file after a crash.
    std::string sql = std::string("PRAGMA journal_mode=DELETE;") + test_support::k_schema;
    for (int i = 0; i < 300; ++i) {
        // Three hundred names of over 200 characters come to more than 60,000 bytes, far beyond
        // the single page that the crashing writer caches.
        sql += "INSERT INTO meisai (id,kaiso,hinmei) VALUES (1,1,'old" + std::to_string(i) + "-" +
               std::string(200, 'p') + "');";
    }
    exec_sql(path, sql);
}

// A writer that dies in the middle of a transaction leaves a hot journal and a half-written
// database file behind; the next reader must roll it back and see the old rows.
TEST(PartsFile, HotJournalOfACrashedWriterIsRolledBack) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    make_old_rows(path);
    const std::size_t rows_before = test_support::level_one_rows(path, "1").size();

    // A tiny cache makes the writer spill changed pages into the file before commit; it dies
    // holding the transaction.
    crash_while_writing(path, "PRAGMA cache_size=1; BEGIN; UPDATE meisai SET hinmei='new';"
                              "DELETE FROM meisai WHERE rowid % 2 = 0;");
    // Without this file the crash left nothing to repair, and the checks below would pass without
    // testing anything.
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-journal")) << "no hot journal left";

    const Rows rows = test_support::level_one_rows(path, "1");
    // The writer had renamed every row and deleted every second one. The old count and the old
    // name together show that both changes were undone.
    EXPECT_EQ(rows.size(), rows_before);
    EXPECT_EQ(rows.front().hinmei.substr(0, 4), "old0");
    // A journal is deleted once it has been rolled back, so its absence shows that the reader did
    // repair the file.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
}

// Runs `body` in a child process that sees `dir` mounted read-only (a mount namespace of its
// own) and gives its exit status; -1 where this machine lends no such namespace.
int in_read_only_folder(const std::filesystem::path& dir, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Root may open a mount namespace directly. Another user first needs a user namespace,
        // which gives the right to mount inside it.
        const int own = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        // The order matters. Making the mounts private keeps what follows from spreading to the
        // rest of the system. Binding the folder onto itself makes it a mount of its own, and only
        // then can it be remounted read-only, since the first bind ignores that flag.
        if (::unshare(own) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                0) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal gives -2, so a crash is not mistaken for a missing namespace.
    // Status 100 is kept for a failed setup, and `body` must not return it.
    if (!WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// On a read-only medium a database that is whole is read, WAL or not, with no -shm to create;
// one that a crashed writer left half-written is refused with words that say what it needs.
TEST(PartsFile, ReadOnlyMediaAreReadAndAHotJournalThereIsRefusedInWords) {
    test_support::TempDir dir;
    const auto wal = dir / "partslistdb.sqlite3";
    exec_sql(wal, std::string("PRAGMA journal_mode=WAL;") + test_support::k_schema +
                      "INSERT INTO seihin VALUES (1,'wal','',''); "
                      "INSERT INTO meisai (id,kaiso,hinmei) VALUES (1,1,'p');");
    // The last connection to close folds the -wal file into the database and removes it. If one
    // were still here, the case would not be that of a whole database.
    ASSERT_FALSE(std::filesystem::exists(wal.string() + "-wal")) << "not closed cleanly";
    const auto hot = dir / "hot.sqlite3";
    make_old_rows(hot);
    crash_while_writing(hot, "PRAGMA cache_size=1; BEGIN; UPDATE meisai SET hinmei='new';");
    ASSERT_TRUE(std::filesystem::exists(hot.string() + "-journal"));

    // Test assertions made in a child are lost to the parent, so each step that fails returns its
    // own number, 1 to 5, and messages go to standard error.
    const int status = in_read_only_folder(dir.path(), [&] {
        try {
            if (parts::product_list(wal) != std::vector<std::string>{"1,wal,"}) return 1;
            if (parts::build_hierarchy_text(wal, "1") != "製品名：1\n階層1　p\n") return 2;
        } catch (const std::exception& e) {
            std::cerr << "the whole WAL database: " << e.what() << '\n';
            return 3;
        }
        // Rolling the journal back means writing to the file, which is impossible here, so the
        // reader must refuse and not show half-written rows.
        try {
            parts::product_list(hot);
            return 4;
        } catch (const parts::DatabaseError& e) {
            const std::string says = e.what();
            if (says.rfind("the parts database was left half-written", 0) != 0) {
                std::cerr << "the hot journal: " << says << '\n';
                return 5;
            }
        }
        return 0;
    });
    // Comes before the comparison: where the namespace cannot be had, the test is skipped and not
    // failed.
    if (status == -1) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(hot.string() + "-journal")) << "the journal is kept";
}

// A WAL database in a folder this user may not write cannot be read (SQLite must create its
// -shm file beside it): said in words. As root, the folder is tried by an unprivileged user.
TEST(PartsFile, AWalDatabaseInAFolderThatCannotBeWrittenIsRefusedInWords) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string("PRAGMA journal_mode=WAL;") + test_support::k_schema +
                       "INSERT INTO seihin VALUES (1,'wal','','');");
    // Read and execute rights without write: the folder can be listed and entered, but no file can
    // be created in it.
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::others_read);
    const pid_t child = ::fork();
    if (child == 0) {
        // Root is not held back by permission bits, so the child gives root up. The group goes
        // first, because after setuid it would no longer have the right to change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        try {
            parts::product_list(path);
            ::_exit(1);
        } catch (const parts::DatabaseError& e) {
            // The exit status tells the outcomes apart: 0 for a refusal with the expected opening
            // words, 1 for a database that was read after all, 2 for any other message.
            const std::string says = e.what();
            ::_exit(says.rfind("the parts database is in WAL mode and its folder", 0) == 0 ? 0 : 2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Write permission comes back before the assertions, which may return early, so that the
    // temporary folder can still be removed.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no unprivileged user to try it as";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string file_bytes(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so the test below first asserts that
    // the -wal file exists.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A writer that crashed in WAL mode leaves its committed rows in the -wal file. Readers see
// them, and closing the last connection must not fold them into the database file.
TEST(PartsFile, WalOfACrashedWriterStaysAsItWas) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string("PRAGMA journal_mode=WAL;") + test_support::k_schema);
    // With automatic checkpoints off, the writer leaves both rows in the -wal file alone. Each
    // INSERT commits by itself, so a reader has to see them after the crash.
    crash_while_writing(path, "PRAGMA wal_autocheckpoint=0;"
                              "INSERT INTO seihin VALUES (1,'in the wal','','');"
                              "INSERT INTO meisai (id,kaiso,hinmei) VALUES (1,1,'p');");
    const std::string wal = path.string() + "-wal";
    ASSERT_TRUE(std::filesystem::exists(wal));
    const std::string db_before = file_bytes(path);
    const std::string wal_before = file_bytes(wal);

    // Each query opens the database and is its last connection when it closes, the moment at which
    // SQLite would normally fold the -wal file in and delete it. The byte comparisons below cover
    // both queries.
    EXPECT_EQ(parts::product_list(path), std::vector<std::string>{"1,in the wal,"});
    EXPECT_EQ(parts::build_hierarchy_text(path, "1"), "製品名：1\n階層1　p\n");
    EXPECT_EQ(file_bytes(path), db_before) << "the database file changed";
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_EQ(file_bytes(wal), wal_before);
}

// The parts application (or a copy of a backup) writes a new file over the database while a
// walk reads it: truncated, then rewritten. The walk fails as a query fails; the process lives
// (a memory-mapped read of the vanished pages would end it with SIGBUS).
TEST(PartsFile, FileReplacedDuringAWalkFailsTheWalkNotTheProcess) {
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    // The 300,000 rows name a parent 'B' that does not exist, so none reaches the text. They are
    // there to keep the search for level 2 busy long enough for on_wait to be called.
    exec_sql(path, std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei) VALUES (1, 1, 'A');
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000)
        INSERT INTO meisai (id, kaiso, hinmei, k1name)
            SELECT 1, 2, printf('part %d with a name long enough to fill pages', i), 'B' FROM n;
    )sql");
    // The statement runs in a process of its own, so a SIGBUS would fail this test and not end the
    // whole run.
    EXPECT_EXIT(
        {
            parts::WalkOptions options;
            bool replaced = false;
            options.on_wait = [&](const common::WorkState&) {
                // on_wait may be called many times, and the file is replaced at the first call
                // only.
                if (replaced) return;
                replaced = true;
                std::ofstream(path, std::ios::trunc) << std::string(4096, 'x');
            };
            int status = 3;
            try {
                parts::build_hierarchy_text(path, "1", options);
                status = replaced ? 2 : 4; // 2: read on as if nothing happened, 4: too quick
            } catch (const parts::DatabaseError&) {
                // 0 is the failure hoped for. 5 means that the walk failed before the file was
                // replaced, which would prove nothing about the replacement.
                status = replaced ? 0 : 5;
            }
            std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}

// A `meisai` (or `seihin`) that is a view without end would run for ever.
TEST(PartsFile, QueryPastItsTimeLimitIsStopped) {
    using namespace std::chrono_literals;
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    // Neither recursion has an end. In meisai the level runs through 1 to 5 again and again, so
    // matching rows keep coming. In seihin the ORDER BY needs all rows before it can give the
    // first.
    exec_sql(path, R"sql(
        CREATE VIEW meisai AS
            WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
            SELECT CAST(1 AS INTEGER) AS id, CAST(n % 5 + 1 AS INTEGER) AS kaiso, n AS hinmei,
                   'A' AS k1name, n AS k2name, n AS k3name,
                   n AS k4name FROM r;
        CREATE VIEW seihin AS
            WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
            SELECT n AS id, 'x' AS name, '' AS bikou FROM r ORDER BY n;
    )sql");
    // Each query gets a limit of 200 ms in place of its default, which keeps the test short and
    // puts a known number into the message.
    const std::vector<std::function<void()>> queries = {
        [&] { parts::product_list(path, 200ms); },
        [&] { test_support::level_one_rows(path, "1", 200ms); },
        [&] { test_support::children_of_level(path, "1", 2, {"A"}, 200ms); },
    };
    for (const auto& query : queries) {
        EXPECT_EQ(test_support::failure_text<parts::DatabaseError>(query),
                  "the query took longer than 200 ms and was stopped");
    }
}

// SQLite's running out of memory is worded as every allocation that fails (std::bad_alloc,
// which the window words for a person), not as SQLite's bare "out of memory".
TEST_F(PartsDb, AWalkOutOfMemoryFailsAsEveryAllocationDoes) {
    // Even numbers are level 1 and odd ones level 2, each naming the part before it as parent:
    // part 3 stands under part 2. That gives 10,000 level-1 parts for the walk to hold.
    make(std::string(test_support::k_schema) +
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
         "INSERT INTO meisai (id, kaiso, hinmei, k1name) SELECT 1, 1 + i % 2, 'part ' || i, "
         "'part ' || (i - 1) FROM n;");
    // A negative argument changes nothing and only returns the present limit.
    const sqlite3_int64 previous = sqlite3_hard_heap_limit64(-1);
    // Leaves 64 KiB above what SQLite uses now, too little for this walk.
    sqlite3_hard_heap_limit64(sqlite3_memory_used() + 64 * 1024);
    EXPECT_THROW(parts::build_hierarchy_text(db(), "1"), std::bad_alloc);
    // The limit holds for the whole process, so it is put back before the next walk and the tests
    // that follow. EXPECT_THROW does not leave the test when it fails, so this line is always
    // reached.
    sqlite3_hard_heap_limit64(previous);
    EXPECT_NO_THROW(parts::build_hierarchy_text(db(), "1"));
}

TEST_F(PartsDb, WalkPastTheLineLimitFails) {
    // Three level-1 rows named X and three level-2 rows under X: 1 + 3 + 9 lines.
    make(std::string(test_support::k_schema) + R"sql(
        INSERT INTO meisai (id, kaiso, hinmei, k1name) VALUES
            (1, 1, 'X', NULL), (1, 1, 'X', NULL), (1, 1, 'X', NULL),
            (1, 2, 'Y', 'X'), (1, 2, 'Y', 'X'), (1, 2, 'Y', 'X');
    )sql");
    // Thirteen lines are allowed by a limit of 13, and the text is as long as without the limit
    // given. With 12 the walk fails instead of returning a shortened text.
    EXPECT_EQ(parts::build_hierarchy_text(db(), "1", {13}).size(),
              parts::build_hierarchy_text(db(), "1").size());
    EXPECT_EQ(test_support::failure_text<parts::DatabaseError>(
                  [&] { parts::build_hierarchy_text(db(), "1", {12}); }),
              "the hierarchy has more than 12 lines; it is not shown");
}

TEST(PartsLock, ExclusiveLockHeldTooLongFailsAndAShortOneIsWaitedFor) {
    using namespace std::chrono_literals;
    test_support::TempDir dir;
    const auto path = dir / "partslistdb.sqlite3";
    exec_sql(path, std::string(test_support::k_schema) +
                       "INSERT INTO seihin VALUES (1,'a','b','');"
                       "INSERT INTO meisai (id,kaiso,hinmei) VALUES (1,1,'p');");
    {
        // Held for far longer than the reader waits, so the query gives up by itself with SQLite's
        // own words.
        test_support::ExclusiveLockHolder lock(path, 60s);
        try {
            parts::product_list(path);
            ADD_FAILURE() << "no failure";
        } catch (const parts::DatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), "database is locked");
        }
    }
    {
        test_support::ExclusiveLockHolder lock(path, 1s); // released well within the wait
        // This call has to wait for the lock to go, while the walk after it finds the file free.
        EXPECT_EQ(parts::product_list(path), std::vector<std::string>{"1,a,b"});
        EXPECT_EQ(parts::build_hierarchy_text(path, "1"), "製品名：1\n階層1　p\n");
    }
}

TEST(ProductId, CutAtFirstCommaOrWholeText) {
    EXPECT_EQ(parts::product_id_from_entry("12,name,remarks"), "12");
    // Spaces are kept, so the id is used exactly as the entry holds it. An entry without a comma
    // is an id as a whole, which lets a bare number be typed in place of an entry.
    EXPECT_EQ(parts::product_id_from_entry(" 12 ,x"), " 12 ");
    EXPECT_EQ(parts::product_id_from_entry(",x"), "");
    EXPECT_EQ(parts::product_id_from_entry(""), "");
    EXPECT_EQ(parts::product_id_from_entry("7"), "7");
    EXPECT_EQ(parts::product_id_from_entry("12"), "12");
}

} // namespace
