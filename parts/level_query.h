#pragma once
// The statements of the walk, on a connection that parts::ProductReader holds: the product's
// level-1 rows, and the rows of a level below for all of the level above's names at once, the
// names packed into JSON arrays.

#include "common/waiting.h"
#include "parts/database.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace parts {

// The value a statement's parameter is bound to: a text as given, or that text with a column's
// affinity already applied (an integer, a real or the text itself).
struct KeyValue {
    int type = SQLITE_TEXT;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    static KeyValue of_text(std::string text);
    void bind_to(SQLite::Statement& query, int index) const;
    void bind_to(sqlite3_stmt* query, int index) const; // SQLite's failure thrown as SQLite's
};

// The walk's parameters that SQLite compares with the columns `id` and `kaiso`: the product's id
// and each level's digit, as texts until the reader applies the columns' affinities.
struct WalkKeys {
    KeyValue id;
    std::array<KeyValue, k_deepest_level> level; // level[n - 1]: the digit of level n

    explicit WalkKeys(const std::string& product_id);
};

// Readies a connection for the level statements (works around a fault of older SQLite that
// would drop rows; see the source).
void ready_for_level_statements(SQLite::Database& db);

// The walk's statements, each prepared once and used again, reset, for every product read on the
// connection while the tables it reads stand. Clear it before a table it reads is dropped, and
// before the connection closes.
class Statements {
public:
    Statements();
    ~Statements();
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;

    // `sql`'s statement on `db`, reset and without bindings.
    SQLite::Statement& get(SQLite::Database& db, const char* sql);
    void clear();

private:
    std::vector<std::pair<const char*, std::unique_ptr<SQLite::Statement>>> prepared_;
};

// The rows of `meisai` at level 1 of the product, each handed to `take` as SQLite yields it.
void read_level_one(SQLite::Database& db, const WalkKeys& keys, const RowTaker& take,
                    Statements& statements);

// The rows of `meisai` of the product at `level` (2 to 5) whose parent column equals one of
// `parents`, each handed to `take` as SQLite yields it (a throw from `take` stops the walk),
// so that no more rows are held than the caller keeps. SQLite scans the table once, compares
// each row's parent column with the names as it compares it with a bound text (the column's
// affinity and collation rule), and yields the rows in its scan order. A row that matches
// several names comes once for each. The names travel in as many statements as keep each one's
// parameter within k_max_names_parameter_bytes (far below SQLite's length limit); a name that
// holds a NUL (where json_each would cut it) or is longer than that alone is looked up in a
// statement of its own. Every parent's rows come from one statement, in its scan order.
// Packing a million names takes a while: `on_wait` is told meanwhile.
void read_level(SQLite::Database& db, const WalkKeys& keys, int level,
                const std::vector<std::string_view>& parents, const common::WaitHook& on_wait,
                const RowTaker& take, Statements& statements);

// How SQLite would run each statement of the walk with these keys, as EXPLAIN QUERY PLAN tells
// it, in lower case: two connections' tables alike in their rows' order and their indexes yield
// the rows in the same order where their plans are the same.
std::string walk_plans(SQLite::Database& db, const WalkKeys& keys);

// ---- The pieces of read_level ----

inline constexpr std::size_t k_max_names_parameter_bytes = std::size_t{16} * 1024 * 1024;

// The fixed statement of a level below the first (2 to 5); DatabaseError for any other level.
const char* level_children_sql(int level);

// `names` as a JSON array of strings, the one parameter that carries them into the statement.
std::string json_string_array(const std::vector<std::string_view>& names);

// The names of one level packed into JSON arrays (the statement's parameter), in order, each
// array at most `max_bytes` long, and the indexes of the names that must go in a statement of
// their own: one that holds a NUL where `nul_goes_alone`, one whose array alone is too long.
struct NameBatch {
    std::string json;
    std::vector<std::size_t> names; // the index, in the names given, of each name in the array
};
struct NamePacking {
    std::vector<NameBatch> batches;
    std::vector<std::size_t> alone;
};
// Which statement each name travels in, as pack_names packs them: its array's index among the
// batches, else (a name that goes alone) `batches` plus its index among those that go alone.
struct NameStatements {
    std::vector<std::size_t> of; // of[i]: the statement of the i-th name
    std::size_t batches = 0;
    std::size_t count = 0; // the statements in all, batches first
};
NameStatements name_statements(const std::vector<std::string_view>& names, bool nul_goes_alone,
                               std::size_t max_bytes, common::Pacer* pacer = nullptr);
// A million names take a while to pack: each is a step of `pacer`, where one is given.
NamePacking pack_names(const std::vector<std::string_view>& names, bool nul_goes_alone,
                       std::size_t max_bytes, common::Pacer* pacer = nullptr);

// Whether this SQLite's json_each keeps a string's escaped NUL (3.40 ends the string there, 3.46
// keeps it). Asked of the library once, in memory; where it does not, names with a NUL go alone.
bool json_each_keeps_nul();

} // namespace parts
