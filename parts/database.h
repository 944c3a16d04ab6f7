#pragma once
// Read access to the parts database: the product list and the children queries. Every query
// opens its own connection and closes it before the caller sees the rows.

#include "common/waiting.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
namespace SQLite {
class Database;
}

namespace parts {

struct WalkKeys;

// A failure reading the database; the description is SQLite's own message where it has one.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of a children query: the text forms of its `kaiso` and `hinmei`.
struct ChildRow {
    std::string kaiso;
    std::string hinmei;
    bool operator==(const ChildRow&) const = default;
};

inline constexpr int k_deepest_level = 5;

// A single query that runs longer than this is stopped and fails (a crafted file, such as a
// `meisai` that is a recursive view without end, would otherwise run for ever).
inline constexpr std::chrono::milliseconds k_query_time_limit{60000};

// Text form of a stored value, the same everywhere (product entries, hierarchy lines and the
// parent name of the next children query):
//   integer -> its decimal digits, with '-' when negative;
//   text    -> as stored; it must be valid UTF-8;
//   real    -> SQLite's own rendering ("2.5", "3.0");
//   BLOB    -> its bytes taken as text; they must be valid UTF-8;
//   NULL    -> the empty text. A NULL parent column still never matches, since SQL's NULL
//              equals nothing.
// Product entries: "<id>,<name>,<bikou>" for every row of `seihin`, ordered by id.
std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit = k_query_time_limit);

// One row of a level's children query: the index, in the list of parent names given, of the
// name whose children it holds, and the row itself.
struct LevelRow {
    std::size_t parent;
    ChildRow row;
};

// The statements of one walk on one connection and in one read transaction, so that they all
// read one state of the file. Where that keeps every result exactly as it is, the product's rows
// are first read into an in-memory TEMP copy of `meisai` (one scan of the table, `where id = ?`
// bound as text), declared with `meisai`'s own column affinities and collations and filled in
// its scan order, and the same statements then run on the copy (an unqualified `meisai` names
// the temp schema's table first). The copy stands aside, and the statements read `meisai`
// itself, where it could change a result: `meisai` has an index (other than a WITHOUT ROWID
// table's own key), is a view, a virtual or a STRICT table, its column metadata cannot be read
// or declared again, or the product has more than k_max_copied_rows rows. Nothing is written
// to the file: the copy lives in memory (temp_store=MEMORY), written with query_only lifted for
// its statements alone and an authorizer that refuses every write outside the temp schema.
class ProductReader {
public:
    enum class Source {
        copy_where_exact, // the copy where it keeps every result, else the table
        table,            // the table itself, always
    };

    // The copy's bound: past it the walk reads the table itself (a product this large is far
    // past every real one; the copy holds about 26 MB per million rows).
    static constexpr std::size_t k_max_copied_rows = 2'000'000;

    // Opens the connection, begins the read transaction and makes the copy where it may. The
    // hook is told while the copy is made, and may throw to stop it.
    ProductReader(const std::string& dbname, const std::string& product_id,
                  std::chrono::milliseconds time_limit, common::WaitHook on_wait,
                  Source source = Source::copy_where_exact);
    ~ProductReader();
    ProductReader(const ProductReader&) = delete;
    ProductReader& operator=(const ProductReader&) = delete;

    // Whether the statements read the copy; where not, why not.
    bool on_copy() const { return why_not_copied_.empty(); }
    const std::string& why_not_copied() const { return why_not_copied_; }

    // The rows of level 1 (level_one_children) and of a level below (for_each_child_of_level).
    std::vector<ChildRow> level_one();
    void for_each_child_of_level(int level, const std::vector<std::string>& parents,
                                 const std::function<void(LevelRow&&)>& take);

private:
    struct Connection;
    std::string decide_and_copy(Source source);
    void convert_keys(SQLite::Database& db, const std::string& keys_sql);

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<WalkKeys> keys_;
    std::chrono::milliseconds time_limit_;
    common::WaitHook on_wait_; // a copy: the caller's may be a temporary
    std::string why_not_copied_;
};

// While it lives, the connection may write to its temp schema and to nothing else: query_only
// is lifted and an authorizer refuses every write (and every PRAGMA, ATTACH and schema change)
// outside the temp schema. Both are put back as they were when it ends.
class TempWritesOnly {
public:
    explicit TempWritesOnly(sqlite3* db);
    ~TempWritesOnly();
    TempWritesOnly(const TempWritesOnly&) = delete;
    TempWritesOnly& operator=(const TempWritesOnly&) = delete;

private:
    sqlite3* db_;
};

// Rows of `meisai` of product `product_id` at level 1. The id is bound as text, so quotes,
// commas and digits are matched as SQLite's comparison rules say. On a connection of its own,
// reading the table itself.
// `on_wait` is told while the statement runs (common/waiting.h) and may throw to stop it.
std::vector<ChildRow> level_one_children(const std::string& dbname, const std::string& product_id,
                                         std::chrono::milliseconds time_limit = k_query_time_limit,
                                         const common::WaitHook& on_wait = {});

// The rows of `meisai` of product `product_id` at `level` (2 to 5) whose parent column equals
// one of `parents`, each handed to `take` as SQLite yields it (a throw from `take` stops the
// walk), so that no more rows are held than the caller keeps. SQLite scans the table once,
// compares each row's parent column with the names as it compares it with a bound text (the
// column's affinity and collation rule), and yields the rows in its scan order. A row that
// matches several names comes once for each. The names travel in as many
// statements as keep each one's parameter within k_max_names_parameter_bytes (far below
// SQLite's length limit); a name that holds a NUL (where json_each would cut it) or is longer
// than that alone is looked up in a statement of its own. Every parent's rows come from one
// statement, in its scan order.
// On a connection of its own, reading the table itself.
void for_each_child_of_level(const std::string& dbname, const std::string& product_id, int level,
                             const std::vector<std::string>& parents,
                             std::chrono::milliseconds time_limit, const common::WaitHook& on_wait,
                             const std::function<void(LevelRow&&)>& take);

inline constexpr std::size_t k_max_names_parameter_bytes = std::size_t{16} * 1024 * 1024;

// The fixed statement of children_of_level for `level` (2 to 5).
const char* level_children_sql(int level);

// `names` as a JSON array of strings, the one parameter that carries them into the statement.
std::string json_string_array(const std::vector<std::string>& names);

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
// A million names take a while to pack: each is a step of `pacer`, where one is given.
NamePacking pack_names(const std::vector<std::string>& names, bool nul_goes_alone,
                       std::size_t max_bytes, common::Pacer* pacer = nullptr);

// Whether this SQLite's json_each keeps a string's escaped NUL (3.40 ends the string there, 3.46
// keeps it). Asked of the library once, in memory; where it does not, names with a NUL go alone.
bool json_each_keeps_nul();

} // namespace parts
