#include "parts/product_reader.h"

#include "parts/connection.h"
#include "parts/level_query.h"
#include "parts/temp_writes_only.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace parts {
namespace {

// The columns the walk's statements read, in the copy's order.
constexpr std::array<const char*, 7> k_walk_columns = {"id",     "kaiso",  "hinmei", "k1name",
                                                       "k2name", "k3name", "k4name"};

// `text` as an SQL identifier or string body: in double quotes, each double quote doubled.
std::string quoted_identifier(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// One column of the copy, declared so that it has `meisai`'s affinity and collation. SQLite
// takes a column's affinity from the words of its declared type (INT, CHAR, CLOB, TEXT, BLOB,
// REAL, FLOA, DOUB anywhere in it, else NUMERIC; no type at all: BLOB), so the declared type
// goes in again as one quoted word, which keeps every letter of it and lets no text of the
// file into the statement unquoted; no type stays no type.
std::string copy_column(const char* name, const char* declared_type, const char* collation) {
    std::string column = name;
    if (declared_type != nullptr && *declared_type != '\0') {
        column += ' ' + quoted_identifier(declared_type);
    }
    return column + " COLLATE " + quoted_identifier(collation != nullptr ? collation : "BINARY");
}

// SQLite's affinity of a declared column type, by its rules in their order: INT anywhere in it;
// else CHAR, CLOB or TEXT; else BLOB or no type at all; else REAL, FLOA or DOUB; else NUMERIC.
// As a letter: I, T, B, R or N.
char affinity_of(const char* declared_type) {
    std::string upper = declared_type != nullptr ? declared_type : "";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
    if (has("INT")) return 'I';
    if (has("CHAR") || has("CLOB") || has("TEXT")) return 'T';
    if (has("BLOB") || upper.empty()) return 'B';
    if (has("REAL") || has("FLOA") || has("DOUB")) return 'R';
    return 'N';
}

// The column of the table that applies a column's affinity to the walk's parameters once. A REAL
// column stores an integer as a real, rounded past 2^53, where the comparison of the column with a
// text keeps the integer exact ('9007199254740993' is not 9007199254740992.0): so the parameters
// of a REAL column are converted under NUMERIC affinity, which turns a text into the same number
// as the comparison does (an integer kept exact, else a real), and never rounds an integer.
std::string key_column(const char* name, const char* declared_type, const char* collation) {
    return copy_column(name, affinity_of(declared_type) == 'R' ? "NUMERIC" : declared_type,
                       collation);
}

// Whether storing `value` in a column of affinity `affinity` keeps it as it is, by SQLite's
// rules: a TEXT column turns a number into text; INTEGER and NUMERIC turn a text that reads as a
// number into one, and a real of an integer's value into that integer; REAL turns an integer,
// or a text that reads as a number, into a real. BLOB (no type) keeps everything. Whether a
// text reads as a number is SQLite's own answer: sqlite3_value_numeric_type on the argument
// itself, which it converts only where the text reads as a number, and then the copy stops
// anyway. (Asked of a copy made by sqlite3_value_dup, which belongs to no connection, it ended
// the process with the SQLite of Debian testing.)
bool kept_as_it_is(char affinity, sqlite3_value* value) {
    const int type = sqlite3_value_type(value);
    const auto text_reads_as_number = [&] {
        const int becomes = sqlite3_value_numeric_type(value);
        return becomes == SQLITE_INTEGER || becomes == SQLITE_FLOAT;
    };
    switch (affinity) {
    case 'T':
        return type != SQLITE_INTEGER && type != SQLITE_FLOAT;
    case 'I':
    case 'N':
        if (type == SQLITE_TEXT) return !text_reads_as_number();
        if (type == SQLITE_FLOAT) {
            // A real of an integer's value, within 64 bits, would be stored as that integer.
            const double real = sqlite3_value_double(value);
            const bool integral = real >= -9.2233720368547758e18 && real < 9.2233720368547758e18 &&
                                  real == static_cast<double>(static_cast<std::int64_t>(real));
            return !integral;
        }
        return true;
    case 'R':
        if (type == SQLITE_INTEGER) return false;
        return type != SQLITE_TEXT || !text_reads_as_number();
    default:
        return true;
    }
}

constexpr const char* k_changes_a_value = "walk_copy_would_change_a_value";

// walk_kept(affinities, ...): true where the copy stores every value of the row as it is; else it
// stops the statement, with k_changes_a_value. It is given the value of each of k_walk_columns,
// NULL for a column of BLOB affinity (kept_arguments).
void walk_kept(sqlite3_context* context, int count, sqlite3_value** values) {
    const auto* affinities = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    for (int i = 1; i < count; ++i) {
        const char affinity =
            affinities != nullptr && affinities[i - 1] != '\0' ? affinities[i - 1] : 'B';
        if (!kept_as_it_is(affinity, values[i])) {
            sqlite3_result_error(context, k_changes_a_value, -1);
            return;
        }
    }
    sqlite3_result_int(context, 1);
}

constexpr const char* k_past_its_bytes = "walk_copy_past_its_bytes";

// What a row of the copy takes beside its values: its record's header, its rowid, its cell in
// the table's page and its entry in the copy's index (the values it repeats are counted apart).
constexpr std::int64_t k_copied_row_overhead = 48;

// walk_fits(bytes, id, kaiso, hinmei, k1name, k2name, k3name, k4name): adds what the row takes
// in the copy (its values, `id` and `kaiso` twice for the index, and k_copied_row_overhead) to
// the count that the function's user data points to; past `bytes` it stops the statement with
// k_past_its_bytes, an error that ends the statement alone, where running out of memory may end
// the transaction.
void walk_fits(sqlite3_context* context, int count, sqlite3_value** values) {
    auto* used = static_cast<std::int64_t*>(sqlite3_user_data(context));
    std::int64_t row = k_copied_row_overhead;
    for (int i = 1; i < count; ++i) {
        const int type = sqlite3_value_type(values[i]);
        // The text's or blob's length, as it is held; a number's most.
        const std::int64_t bytes = type == SQLITE_TEXT || type == SQLITE_BLOB
                                       ? sqlite3_value_bytes(values[i])
                                   : type == SQLITE_NULL ? 0
                                                         : 8;
        row += i <= 2 ? 2 * bytes : bytes;
    }
    *used += row;
    if (*used > sqlite3_value_int64(values[0])) {
        sqlite3_result_error(context, k_past_its_bytes, -1);
        return;
    }
    sqlite3_result_int(context, 1);
}

// The arguments of walk_kept for meisai's columns of these affinities: a BLOB column keeps every
// value, so its values are not passed.
std::string kept_arguments(const std::string& affinities) {
    std::string arguments = "?8";
    for (std::size_t i = 0; i < k_walk_columns.size(); ++i) {
        const bool blob = i >= affinities.size() || affinities[i] == 'B';
        arguments +=
            blob ? std::string(", NULL") : std::string(", main.meisai.") + k_walk_columns[i];
    }
    return arguments;
}

// Where the copy would keep every result, the statement that declares it; else the reason why
// not. One query on the schema and the column metadata: nothing is written.
struct CopyPlan {
    std::string create_sql;
    std::string affinities; // a letter for each of k_walk_columns: I, T, B, R or N
    std::string keys_sql;   // a table for the parameters of `id` and `kaiso`, of their affinities
    std::string why_not;
    std::string id_key; // the column of walk_keys that holds `id`'s parameter
    // Where `meisai` has indexes: the same indexes on the copy, the name of its table as
    // sqlite_stat1 holds it, and a name of the rowid that no column takes.
    std::vector<std::string> index_sqls;
    std::string table_name;
    std::string rowid_name;
    // Where the rows may not be held in memory, why not: the names are compared there by their
    // bytes, which is SQLite's comparison of texts only under BINARY and in UTF-8.
    std::string why_not_held;
};

// The walk's columns, in any letters.
bool is_walk_column(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(k_walk_columns.begin(), k_walk_columns.end(), name) != k_walk_columns.end();
}

// The indexes of `meisai` declared again on the copy, where each is made of the walk's columns
// alone, by CREATE INDEX (not a constraint's), whole (not partial), on a rowid table. Each keeps
// its name, its columns in their order with their collations and directions, and UNIQUE.
std::string plan_indexes(SQLite::Database& db, CopyPlan& plan, bool without_rowid) {
    SQLite::Statement list(db, "select name, \"unique\", origin, partial from "
                               "pragma_index_list(?1, 'main') order by name");
    list.bind(1, plan.table_name);
    while (list.executeStep()) {
        const std::string name = list.getColumn(0).getString();
        const std::string origin = list.getColumn(2).getString();
        if (without_rowid && origin == "pk") continue; // the table's own key
        if (without_rowid) return "meisai is a WITHOUT ROWID table with an index";
        if (origin != "c") return "meisai has a UNIQUE or PRIMARY KEY constraint";
        if (list.getColumn(3).getInt() != 0) return "meisai has a partial index";
        std::string sql = std::string("CREATE ") +
                          (list.getColumn(1).getInt() != 0 ? "UNIQUE " : "") + "INDEX temp." +
                          quoted_identifier(name) + " ON meisai (";
        SQLite::Statement columns(
            db, "select cid, name, desc, coll from pragma_index_xinfo(?1, 'main') "
                "where key = 1 order by seqno");
        columns.bind(1, name);
        bool first = true;
        while (columns.executeStep()) {
            if (columns.getColumn(0).getInt() < 0) return "meisai has an index on an expression";
            const std::string column = columns.getColumn(1).getString();
            if (!is_walk_column(column)) {
                return "meisai has an index on " + column + ", which the copy does not hold";
            }
            sql += (first ? "" : ", ") + quoted_identifier(column) + " COLLATE " +
                   quoted_identifier(columns.getColumn(3).getString()) +
                   (columns.getColumn(2).getInt() != 0 ? " DESC" : " ASC");
            first = false;
        }
        plan.index_sqls.push_back(sql + ")");
    }
    if (plan.index_sqls.empty()) return {};
    // The copy is filled in the order of the table's rowids, by a name that no column takes.
    SQLite::Statement names(db,
                            "select count(*) from pragma_table_xinfo(?1, 'main') where name = ?2 "
                            "collate nocase");
    for (const char* rowid : {"rowid", "_rowid_", "oid"}) {
        names.reset();
        names.bind(1, plan.table_name);
        names.bind(2, rowid);
        if (names.executeStep() && names.getColumn(0).getInt() == 0) {
            plan.rowid_name = rowid;
            return {};
        }
    }
    return "every name of meisai's rowid is a column's";
}

CopyPlan plan_copy(SQLite::Database& db) {
    const auto refused = [](std::string why) {
        CopyPlan plan;
        plan.why_not = std::move(why);
        return plan;
    };
    SQLite::Statement table(db, "select t.type, t.wr, t.strict, t.name from pragma_table_list t "
                                "where t.schema = 'main' and t.name = 'meisai' collate nocase");
    if (!table.executeStep()) return refused("no table meisai");
    const std::string type = table.getColumn(0).getString();
    if (type != "table") return refused("meisai is a " + type);
    if (table.getColumn(2).getInt() != 0) return refused("meisai is a STRICT table");
    CopyPlan indexed;
    indexed.table_name = table.getColumn(3).getString();
    if (std::string why = plan_indexes(db, indexed, table.getColumn(1).getInt() != 0);
        !why.empty()) {
        return refused(std::move(why));
    }
    std::string create = "CREATE TEMP TABLE meisai (";
    std::string affinities;
    std::string keys = "CREATE TEMP TABLE walk_keys (";
    std::string id_key;
    for (std::size_t i = 0; i < k_walk_columns.size(); ++i) {
        const char* declared_type = nullptr;
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(db.getHandle(), "main", "meisai", k_walk_columns[i],
                                          &declared_type, &collation, nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
            return refused(std::string("no metadata of meisai.") + k_walk_columns[i]);
        }
        if (i > 0) create += ", ";
        create += copy_column(k_walk_columns[i], declared_type, collation);
        affinities += affinity_of(declared_type);
        if (i == 0) {
            id_key = key_column("id", declared_type, collation);
            keys += id_key;
        }
        if (i == 1) keys += ", " + key_column("kaiso", declared_type, collation);
        if (i >= 3 && indexed.why_not_held.empty() && collation != nullptr &&
            sqlite3_stricmp(collation, "BINARY") != 0) {
            indexed.why_not_held =
                std::string(k_walk_columns[i]) + " has the collation " + collation;
        }
    }
    if (const std::string encoding = db.execAndGet("PRAGMA main.encoding").getString();
        encoding != "UTF-8" && indexed.why_not_held.empty()) {
        indexed.why_not_held = "the database's text is " + encoding;
    }
    indexed.create_sql = create + ")";
    indexed.affinities = std::move(affinities);
    indexed.keys_sql = keys + ")";
    indexed.id_key = std::move(id_key);
    return indexed;
}

// The rows of `rows_of` that a statement of the walk can match: at a level from 1 to 5, each
// compared as the statements compare it (parameters ?3 to ?7). A row whose value the copy's
// affinity would store otherwise (a schema edited in place) stops the statement.
std::string walk_rows(const std::string& rows_of, const std::string& affinities) {
    return "FROM main.meisai WHERE " + rows_of +
           " AND (kaiso = ?3 OR kaiso = ?4 OR kaiso = ?5 OR kaiso = ?6 OR kaiso = ?7) AND "
           "walk_kept(" +
           kept_arguments(affinities) + ")";
}

// The statement that copies those rows, in the table's scan order, at most ?2 of them.
std::string copy_sql(const std::string& rows_of, const std::string& affinities,
                     const std::string& and_then = {}, const std::string& order_by = {}) {
    return "INSERT INTO temp.meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name) "
           "SELECT id, kaiso, hinmei, k1name, k2name, k3name, k4name " +
           walk_rows(rows_of, affinities) + (and_then.empty() ? "" : " AND " + and_then) +
           (order_by.empty() ? "" : " ORDER BY " + order_by) + " LIMIT ?2";
}

// The product's rows as they are held: each one's level, then the walk's columns but `id`, in the
// table's scan order, at most ?2 of them.
std::string held_sql(const std::string& affinities) {
    return "SELECT CASE WHEN kaiso = ?3 THEN 1 WHEN kaiso = ?4 THEN 2 WHEN kaiso = ?5 THEN 3 "
           "WHEN kaiso = ?6 THEN 4 ELSE 5 END, kaiso, hinmei, k1name, k2name, k3name, k4name " +
           walk_rows("id = ?1", affinities) + " LIMIT ?2";
}

void bind_copy_bounds(SQLite::Statement& copy, const WalkKeys& keys,
                      const std::string& affinities) {
    copy.bind(2, static_cast<std::int64_t>(ProductReader::k_max_copied_rows + 1));
    for (int n = 1; n <= k_deepest_level; ++n) {
        keys.level[static_cast<std::size_t>(n - 1)].bind_to(copy, n + 2);
    }
    copy.bindNoCopy(8, affinities);
}

// The same for held_sql's statement; `affinities` must outlive its steps.
void bind_held_bounds(sqlite3_stmt* held, const WalkKeys& keys, const std::string& affinities) {
    keys.id.bind_to(held, 1);
    for (int n = 1; n <= k_deepest_level; ++n) {
        keys.level[static_cast<std::size_t>(n - 1)].bind_to(held, n + 2);
    }
    const auto checked = [&](int bound) {
        if (bound != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(held), bound);
    };
    checked(sqlite3_bind_int64(held, 2,
                               static_cast<sqlite3_int64>(ProductReader::k_max_copied_rows) + 1));
    checked(sqlite3_bind_text(held, 8, affinities.data(), static_cast<int>(affinities.size()),
                              SQLITE_STATIC));
}

std::string past_its_rows() {
    return "the product has more than " + std::to_string(ProductReader::k_max_copied_rows) +
           " rows";
}

constexpr const char* k_stored_otherwise =
    "a value of the product is stored under another type than its column declares";

std::string past_its_bytes(std::int64_t max_bytes) {
    return "the product's rows take more than " +
           std::to_string(max_bytes / (std::int64_t{1024} * 1024)) + " MB";
}

// A parameter as a column of its affinity stored it (convert_keys): the number it became, else
// the text as it was.
KeyValue converted_key(const SQLite::Column& stored, const std::string& text) {
    switch (stored.getType()) {
    case SQLITE_INTEGER:
        return {SQLITE_INTEGER, stored.getInt64(), 0, {}};
    case SQLITE_FLOAT:
        return {SQLITE_FLOAT, 0, stored.getDouble(), {}};
    default:
        return KeyValue::of_text(text);
    }
}

// While it lives, SQLite may allocate at most `bytes` more than it holds now; an allocation past
// that fails (SQLITE_NOMEM) before it is made. The bound is the library's, for every connection
// of the process: the walk's is the only one open while it lives.
class HeapBound {
public:
    explicit HeapBound(std::int64_t bytes) : previous_(sqlite3_hard_heap_limit64(-1)) {
        sqlite3_hard_heap_limit64(sqlite3_memory_used() + bytes);
    }
    ~HeapBound() { sqlite3_hard_heap_limit64(previous_); }
    HeapBound(const HeapBound&) = delete;
    HeapBound& operator=(const HeapBound&) = delete;

private:
    sqlite3_int64 previous_;
};

} // namespace

// The transaction ends before the connection closes.
struct ProductReader::Connection {
    explicit Connection(SQLite::Database opened) : db(std::move(opened)) {}
    SQLite::Database db;
    std::optional<ReadTransaction> transaction;
    Statements statements; // finalized first
};

ProductReader::ProductReader(const std::string& dbname, const std::string& product_id,
                             std::chrono::milliseconds time_limit, common::WaitHook on_wait,
                             Source source, std::int64_t max_copied_bytes)
    : ProductReader(dbname, time_limit, std::move(on_wait), source, max_copied_bytes) {
    switch_to(product_id);
}

ProductReader::ProductReader(const std::string& dbname, std::chrono::milliseconds time_limit,
                             common::WaitHook on_wait, Source source, std::int64_t max_copied_bytes)
    : keys_(std::make_unique<WalkKeys>(std::string())), time_limit_(time_limit),
      on_wait_(std::move(on_wait)), source_(source), max_copied_bytes_(max_copied_bytes) {
    try {
        connection_ = std::make_unique<Connection>(open_for_query(dbname));
        SQLite::Database& db = connection_->db;
        // The copy, and the statements' own tables and indexes, in memory: no file anywhere.
        db.exec("PRAGMA temp_store=MEMORY");
        ready_for_level_statements(db);
        const int arguments = static_cast<int>(k_walk_columns.size()) + 1;
        if (sqlite3_create_function_v2(db.getHandle(), "walk_kept", arguments,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                       nullptr, &walk_kept, nullptr, nullptr,
                                       nullptr) != SQLITE_OK ||
            sqlite3_create_function_v2(db.getHandle(), "walk_fits", arguments,
                                       SQLITE_UTF8 | SQLITE_DIRECTONLY, &copied_bytes_, &walk_fits,
                                       nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw DatabaseError("cannot ready the walk's connection: " +
                                std::string(sqlite3_errmsg(db.getHandle())));
        }
    } catch (const SQLite::Exception& e) {
        throw_as_database_error(e);
    }
    run_on(connection_->db, time_limit_, on_wait_,
           [&](SQLite::Database& db) { connection_->transaction.emplace(db); });
}

// The products read in turn: their ids as the walk compares them, and which of them stand in
// the copy now.
struct ProductReader::Turns {
    std::vector<std::string> ids;
    std::vector<KeyValue> keys;  // each id with `id`'s affinity applied
    std::string create_sql;      // the copy's declaration; empty where the copy may not stand
    std::string affinities;      // the copy's columns' (CopyPlan)
    std::string copy_sql;        // copies the rows of the products of a range of turn_ids' rowids
    std::size_t next = 0;        // the product that switch_to_next reads
    std::size_t copied_from = 0; // the products [copied_from, copied_to) stand in the copy
    std::size_t copied_to = 0;
    std::size_t group = 0; // how many products a copy takes: fewer after one that did not fit
};

// A product's rows held in memory, each level's in the table's scan order, every value's text in
// one buffer: a row's level, its line's two texts and the text of its parent column.
struct ProductReader::Held {
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Row {
        Span kaiso;
        Span hinmei;
        Span parent;
        bool kaiso_unchecked = false;  // a text, a blob or a real: its bytes are checked as it is
        bool hinmei_unchecked = false; // taken, as a statement's value is when its row is read
        bool parent_is_text = false;   // only a text can equal a name
    };
    std::string bytes;
    std::array<std::vector<Row>, k_deepest_level> levels;
    std::string kaiso_column; // the columns' names, as a failure names them
    std::string hinmei_column;
    std::size_t rows = 0;

    std::string_view view(Span span) const { return {bytes.data() + span.at, span.size}; }
    std::int64_t size() const {
        return static_cast<std::int64_t>(bytes.size() + rows * sizeof(Row));
    }
    RowView taken(const Row& row, std::size_t parent) const {
        const std::string_view kaiso = view(row.kaiso);
        const std::string_view hinmei = view(row.hinmei);
        if (row.kaiso_unchecked) check_text_form(kaiso, "meisai", kaiso_column);
        if (row.hinmei_unchecked) check_text_form(hinmei, "meisai", hinmei_column);
        return {parent, kaiso, hinmei};
    }
    // The text form of the row's `column`, appended; `unchecked` where it is yet to be checked.
    Span append(sqlite3_stmt* statement, int column, bool& unchecked) {
        const auto at = static_cast<std::uint32_t>(bytes.size());
        unchecked = append_unchecked_text_form(bytes, statement, column);
        return {at, static_cast<std::uint32_t>(bytes.size() - at)};
    }
};

void ProductReader::switch_to(const std::string& product_id) {
    *keys_ = WalkKeys(product_id);
    held_.reset();
    if (turns_) turns_->copied_from = turns_->copied_to = 0;
    run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        drop_copy();
        why_not_copied_ = decide_and_copy(source_, max_copied_bytes_);
        copied_ = why_not_copied_.empty() && !held_;
        // SQLite may end a transaction whose statement ran out of memory: the walk's statements
        // then read the file in a transaction begun anew, all of them in the same one.
        if (sqlite3_get_autocommit(db.getHandle()) != 0) {
            connection_->transaction.reset();
            connection_->transaction.emplace(db);
        }
    });
}

void ProductReader::drop_copy() {
    if (!copied_) return;
    connection_->statements.clear(); // none may read the copy as it goes
    const TempWritesOnly temp_only(connection_->db.getHandle());
    connection_->db.exec("DROP TABLE IF EXISTS temp.meisai");
    copied_ = false;
}

void ProductReader::read_in_turn(std::vector<std::string> product_ids) {
    turns_ = std::make_unique<Turns>();
    turns_->ids = std::move(product_ids);
    turns_->group = turns_->ids.size();
    if (source_ == Source::table || turns_->ids.empty()) return;
    run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        drop_copy();
        CopyPlan plan;
        try {
            plan = plan_copy(db);
        } catch (const SQLite::Exception&) {
            return; // each product's switch_to says why
        }
        // An indexed table's products are copied each on its own, where their plans allow.
        if (!plan.why_not.empty() || !plan.index_sqls.empty()) return;
        const TempWritesOnly temp_only(db.getHandle());
        db.exec("DROP TABLE IF EXISTS temp.turn_ids");
        try {
            db.exec(plan.create_sql);
            db.exec("DROP TABLE temp.meisai");
            db.exec("CREATE TEMP TABLE turn_ids (" + plan.id_key + ")");
        } catch (const SQLite::Exception&) {
            return; // a collation this connection does not know
        }
        *keys_ = WalkKeys(turns_->ids.front());
        convert_keys(plan.keys_sql); // the levels' digits, alike for every product
        // Each id goes into a column of `id`'s affinity, which applies it as the comparison
        // does (convert_keys), and comes back as the walk binds it.
        SQLite::Statement fill(db, "INSERT INTO temp.turn_ids (rowid, id) VALUES (?1, ?2)");
        for (std::size_t i = 0; i < turns_->ids.size(); ++i) {
            fill.reset();
            fill.bind(1, static_cast<std::int64_t>(i + 1));
            fill.bindNoCopy(2, turns_->ids[i]);
            fill.exec();
        }
        turns_->keys.reserve(turns_->ids.size());
        SQLite::Statement read(db, "SELECT id FROM temp.turn_ids ORDER BY rowid");
        while (read.executeStep()) {
            turns_->keys.push_back(
                converted_key(read.getColumn(0), turns_->ids[turns_->keys.size()]));
        }
        // `x IN (SELECT y ...)` compares as `x = y` does, with x's collation: a row of `meisai`
        // is copied where its id equals that of a product of the range, as the walk compares.
        turns_->copy_sql = copy_sql(
            "main.meisai.id IN (SELECT id FROM temp.turn_ids WHERE rowid BETWEEN ?9 "
            "AND ?10)",
            plan.affinities, "walk_fits(?11, id, kaiso, hinmei, k1name, k2name, k3name, k4name)");
        turns_->create_sql = plan.create_sql;
        turns_->affinities = plan.affinities;
    });
}

void ProductReader::switch_to_next() {
    Turns& turns = *turns_;
    if (turns.next >= turns.ids.size()) throw DatabaseError("no product left to read in turn");
    const std::size_t at = turns.next++;
    if (turns.create_sql.empty()) {
        switch_to(turns.ids[at]);
        return;
    }
    if (at < turns.copied_from || at >= turns.copied_to) {
        std::size_t to = at;
        run_on(connection_->db, time_limit_, on_wait_,
               [&](SQLite::Database&) { to = copy_next_group(at); });
        if (to == at) {
            switch_to(turns.ids[at]); // not even its own rows fit a copy made with the others'
            return;
        }
        turns.copied_from = at;
        turns.copied_to = to;
    }
    keys_->id = turns.keys[at];
    held_.reset();
    why_not_copied_.clear();
}

// The products from `first` on, as many as the copy's bytes allow: all the rest at first, half as
// many after each copy that did not fit. Gives the end of those it copied; `first` where none.
std::size_t ProductReader::copy_next_group(std::size_t first) {
    Turns& turns = *turns_;
    while (true) {
        const std::size_t to = std::min(turns.ids.size(), first + turns.group);
        if (copy_turns(first, to)) return to;
        if (turns.group == 1 || turns.create_sql.empty()) return first;
        turns.group /= 2;
    }
}

// The rows of the products [first, to) in one copy, in the table's scan order, with an index on
// (id, kaiso): a statement that finds a product's rows through it yields them in the order of
// its rowids, which is the order of the table's scan, as does a scan of the copy.
bool ProductReader::copy_turns(std::size_t first, std::size_t to) {
    SQLite::Database& db = connection_->db;
    Turns& turns = *turns_;
    drop_copy();
    bool fits = true;
    {
        const TempWritesOnly temp_only(db.getHandle());
        db.exec(turns.create_sql);
        copied_ = true;
        try {
            // The rows' own count stops the copy at half the bound; the bound on SQLite's
            // allocations stays behind it.
            const HeapBound bound(max_copied_bytes_);
            SQLite::Statement copy(db, turns.copy_sql);
            bind_copy_bounds(copy, *keys_, turns.affinities);
            copy.bind(9, static_cast<std::int64_t>(first + 1));
            copy.bind(10, static_cast<std::int64_t>(to));
            copy.bind(11, max_copied_bytes_ / 2);
            copied_bytes_ = 0;
            ++table_scans_;
            try {
                copy.exec();
            } catch (const SQLite::Exception& e) {
                const std::string_view why = e.what();
                if (e.getErrorCode() != SQLITE_NOMEM && why != k_changes_a_value &&
                    why != k_past_its_bytes) {
                    throw;
                }
                copy.tryReset();
                fits = false;
            }
            fits = fits && static_cast<std::size_t>(db.getChanges()) <= k_max_copied_rows;
            if (fits) db.exec("CREATE INDEX temp.meisai_turns ON meisai (id, kaiso)");
        } catch (const SQLite::Exception& e) {
            if (e.getErrorCode() != SQLITE_NOMEM) throw;
            fits = false;
        }
    }
    if (sqlite3_get_autocommit(db.getHandle()) != 0) {
        // Running out of memory ended the transaction, and with it the temp tables made in it:
        // the rest are read as switch_to reads them, in a transaction begun anew as it does.
        copied_ = false;
        turns.create_sql.clear();
        connection_->transaction.reset();
        connection_->transaction.emplace(db);
        return false;
    }
    if (!fits) drop_copy();
    return fits;
}

std::vector<ProductRow> ProductReader::product_rows() {
    std::vector<ProductRow> rows;
    run_on(connection_->db, time_limit_, on_wait_,
           [&](SQLite::Database& db) { rows = product_rows_of(db); });
    return rows;
}

std::vector<bool> ProductReader::products_with_part(const std::vector<std::string>& product_ids,
                                                    const std::string& name) {
    std::vector<bool> with(product_ids.size(), false);
    run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        // The ids of the rows whose part name a line would show as `name`, kept in a table of
        // `id`'s own affinity and collation; each product's id is then compared with them as
        // the walk compares it with `id`. Where that table cannot be made alike, or a value
        // would not be kept as it is, every product is a candidate.
        const char* declared_type = nullptr;
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(db.getHandle(), "main", "meisai", "id", &declared_type,
                                          &collation, nullptr, nullptr, nullptr) != SQLITE_OK) {
            with.assign(product_ids.size(), true);
            return;
        }
        const char affinity = affinity_of(declared_type);
        const TempWritesOnly temp_only(db.getHandle());
        try {
            db.exec("CREATE TEMP TABLE part_ids (" + copy_column("id", declared_type, collation) +
                    ")");
        } catch (const SQLite::Exception&) {
            with.assign(product_ids.size(), true); // a collation this connection does not know
            return;
        }
        // A text's, a number's rendering or a BLOB's bytes, as a line shows them; NULL as the
        // empty text. walk_kept stops the statement where `id` would not be kept as it is.
        std::string kept_affinities(k_walk_columns.size(), 'B');
        kept_affinities[0] = affinity;
        SQLite::Statement fill(
            db, "INSERT INTO temp.part_ids (id) SELECT id FROM main.meisai WHERE "
                "(CAST(hinmei AS TEXT) = ?1 COLLATE BINARY OR (hinmei IS NULL AND ?1 = '')) "
                "AND walk_kept(?2, id, NULL, NULL, NULL, NULL, NULL, NULL)");
        fill.bindNoCopy(1, name);
        fill.bindNoCopy(2, kept_affinities);
        bool alike = true;
        ++table_scans_;
        try {
            fill.exec();
        } catch (const SQLite::Exception& e) {
            if (std::string_view(e.what()) != k_changes_a_value) throw;
            fill.tryReset();
            alike = false;
        }
        if (alike) {
            db.exec("CREATE INDEX temp.part_ids_by_id ON part_ids (id)");
            SQLite::Statement uses(db, "SELECT 1 FROM temp.part_ids WHERE id = ?1 LIMIT 1");
            for (std::size_t i = 0; i < product_ids.size(); ++i) {
                uses.reset();
                uses.bindNoCopy(1, product_ids[i]);
                with[i] = uses.executeStep();
            }
        } else {
            with.assign(product_ids.size(), true);
        }
        db.exec("DROP TABLE temp.part_ids");
    });
    return with;
}

ProductReader::~ProductReader() = default;

namespace {

// The table's indexes on the copy, with the table's statistics where it has them; empty where
// they stand, else why not.
std::string index_copy(SQLite::Database& db, const CopyPlan& plan) {
    try {
        for (const std::string& sql : plan.index_sqls) db.exec(sql);
        const auto has_table = [&](const char* name) {
            SQLite::Statement query(db, "select count(*) from main.sqlite_schema where name = ?1");
            query.bind(1, name);
            return query.executeStep() && query.getColumn(0).getInt() > 0;
        };
        if (has_table("sqlite_stat4")) {
            SQLite::Statement rows(db, "select count(*) from main.sqlite_stat4 where tbl = ?1 "
                                       "collate nocase");
            rows.bind(1, plan.table_name);
            if (rows.executeStep() && rows.getColumn(0).getInt() > 0) {
                return "meisai has sqlite_stat4 statistics, which the copy does not carry";
            }
        }
        if (has_table("sqlite_stat1")) {
            SQLite::Statement rows(db, "select idx, stat from main.sqlite_stat1 where tbl = ?1 "
                                       "collate nocase");
            rows.bind(1, plan.table_name);
            std::vector<std::pair<std::string, std::string>> stats;
            while (rows.executeStep()) {
                stats.emplace_back(rows.getColumn(0).getString(), rows.getColumn(1).getString());
            }
            if (!stats.empty()) {
                // ANALYZE makes the temp schema's sqlite_stat1; the table's own figures then
                // stand in it, and the planner reads them again.
                db.exec("ANALYZE temp.meisai");
                db.exec("DELETE FROM temp.sqlite_stat1");
                SQLite::Statement put(db, "INSERT INTO temp.sqlite_stat1 (tbl, idx, stat) "
                                          "VALUES ('meisai', ?1, ?2)");
                for (const auto& [index, stat] : stats) {
                    put.reset();
                    put.bind(1, index);
                    put.bind(2, stat);
                    put.exec();
                }
                db.exec("ANALYZE temp.sqlite_schema");
            }
        }
    } catch (const SQLite::Exception& e) {
        if (e.getErrorCode() == SQLITE_INTERRUPT || e.getErrorCode() == SQLITE_NOMEM) throw;
        return std::string("the indexes cannot be copied: ") + e.what();
    }
    return {};
}

} // namespace

// The copy holds the product's rows in `meisai`'s scan order (ascending rowids in the copy), so
// that every statement yields its rows in the order it would on `meisai`.
std::string ProductReader::decide_and_copy(Source source, std::int64_t max_copied_bytes) {
    if (source == Source::table) return "the table was asked for";
    SQLite::Database& db = connection_->db;
    CopyPlan plan;
    try {
        plan = plan_copy(db);
    } catch (const SQLite::Exception& e) {
        return std::string("the schema cannot be read: ") + e.what(); // the statements will say
    }
    if (!plan.why_not.empty()) return plan.why_not;
    // The walk's statements run without the copy's authorizer (which would refuse json_each),
    // so their plans are read outside it.
    std::optional<TempWritesOnly> temp_only(std::in_place, db.getHandle());
    try {
        db.exec(plan.create_sql);
    } catch (const SQLite::Exception& e) {
        return std::string("the copy cannot be declared: ") + e.what(); // an unknown collation
    }
    const bool indexed = !plan.index_sqls.empty();
    if (indexed) db.exec("DROP TABLE temp.meisai"); // the table's plans are read first
    // The parameters with the columns' affinities applied once, as the comparisons apply them:
    // the copy's scan of the whole table then compares without converting them for every row.
    convert_keys(plan.keys_sql);
    if (!indexed && source == Source::copy_where_exact && plan.why_not_held.empty()) {
        db.exec("DROP TABLE temp.meisai");
        temp_only.reset();
        if (std::optional<std::string> why = hold_rows(plan.affinities, max_copied_bytes)) {
            return *why;
        }
        temp_only.emplace(db.getHandle()); // a parent column holds a number: the copy compares it
        db.exec(plan.create_sql);
    }
    std::string table_plans;
    if (indexed) {
        temp_only.reset();
        try {
            table_plans = walk_plans(db, *keys_);
        } catch (const SQLite::Exception& e) {
            if (e.getErrorCode() == SQLITE_INTERRUPT) throw;
            return std::string("the table's plans cannot be read: ") + e.what();
        }
        temp_only.emplace(db.getHandle());
        db.exec(plan.create_sql);
    }
    // The product's rows that a statement of the walk can match, in the order of the table's
    // rowids where an index may order them otherwise.
    SQLite::Statement copy(db,
                           copy_sql("id = ?1", plan.affinities, {},
                                    indexed ? "main.meisai." + plan.rowid_name : std::string()));
    keys_->id.bind_to(copy, 1);
    bind_copy_bounds(copy, *keys_, plan.affinities);
    ++table_scans_;
    try {
        const HeapBound bound(max_copied_bytes);
        copy.exec();
    } catch (const SQLite::Exception& e) {
        const bool changes_a_value = std::string_view(e.what()) == k_changes_a_value;
        if (e.getErrorCode() != SQLITE_NOMEM && !changes_a_value) throw;
        copy.tryReset(); // gives the failure again, which is known
        db.exec("DROP TABLE IF EXISTS temp.meisai");
        return changes_a_value ? k_stored_otherwise : past_its_bytes(max_copied_bytes);
    }
    if (static_cast<std::size_t>(db.getChanges()) > k_max_copied_rows) {
        db.exec("DROP TABLE temp.meisai");
        return past_its_rows();
    }
    if (indexed) {
        std::string why = index_copy(db, plan);
        temp_only.reset();
        if (why.empty()) {
            try {
                if (walk_plans(db, *keys_) != table_plans) {
                    why = "the copy's plans differ from the table's";
                }
            } catch (const SQLite::Exception& e) {
                if (e.getErrorCode() == SQLITE_INTERRUPT) throw;
                why = std::string("the copy's plans cannot be read: ") + e.what();
            }
        }
        if (!why.empty()) {
            const TempWritesOnly dropping(db.getHandle());
            db.exec("DROP TABLE IF EXISTS temp.meisai");
            return why;
        }
    }
    return {};
}

// SQLite applies a numeric column's affinity to a text parameter each time it compares the two,
// that is for every row it reads. The parameters are put once into a table whose columns have
// the affinities of `id` and `kaiso`, which applies them as the comparison would (an integer for
// "7", "07" or " 7", a real for "7.5", the text itself where it is no number or the column has
// TEXT or no affinity), and are then bound as they come back: every comparison gives what it
// gave, without the conversion per row.
void ProductReader::convert_keys(const std::string& keys_sql) {
    SQLite::Database& db = connection_->db;
    db.exec(keys_sql);
    SQLite::Statement fill(db, "INSERT INTO temp.walk_keys (rowid, id, kaiso) VALUES (?1, ?2, ?3)");
    for (int n = 1; n <= k_deepest_level; ++n) {
        fill.reset();
        fill.bind(1, n);
        fill.bindNoCopy(2, keys_->id.text);
        fill.bindNoCopy(3, keys_->level[static_cast<std::size_t>(n - 1)].text);
        fill.exec();
    }
    WalkKeys converted(keys_->id.text);
    SQLite::Statement read(db, "SELECT rowid, id, kaiso FROM temp.walk_keys ORDER BY rowid");
    while (read.executeStep()) {
        const auto n = static_cast<std::size_t>(read.getColumn(0).getInt64());
        if (n == 1)
            converted.id = converted_key(read.getColumn(1), keys_->id.text); // alike in each
        converted.level[n - 1] = converted_key(read.getColumn(2), keys_->level[n - 1].text);
    }
    db.exec("DROP TABLE temp.walk_keys");
    *keys_ = std::move(converted);
}

// Reads the product's rows into memory, where a parent's name can be compared with the names by
// its bytes: on a table without indexes, whose parent columns are BINARY, in a UTF-8 database.
// There a text in the parent column equals a name exactly where their bytes are equal (walk_kept
// stops the scan where a column of numeric affinity holds a text that reads as a number), and a
// NULL or a blob equals none. The rows come in the order of the table's scan, which is the order
// the statements yield them on the table and on the copy. Gives "" where they are held, why not
// where the table is to be read, and nothing where a parent column holds a number, which only a
// statement compares as SQLite does: the copy then stands in.
std::optional<std::string> ProductReader::hold_rows(const std::string& affinities,
                                                    std::int64_t max_bytes) {
    sqlite3* db = connection_->db.getHandle();
    sqlite3_stmt* raw = nullptr;
    const std::string sql = held_sql(affinities);
    const int prepared = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
    if (prepared != SQLITE_OK) throw SQLite::Exception(db, prepared);
    bind_held_bounds(raw, *keys_, affinities);
    auto held = std::make_unique<Held>();
    held->kaiso_column = sqlite3_column_name(raw, 1);
    held->hinmei_column = sqlite3_column_name(raw, 2);
    // The spans count bytes in 32 bits.
    const std::int64_t bound =
        std::min<std::int64_t>(max_bytes, std::numeric_limits<std::uint32_t>::max());
    ++table_scans_;
    const HeapBound heap(max_bytes); // a row far past the bound is not read into memory
    while (true) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE) break;
        if (stepped != SQLITE_ROW) {
            if (stepped == SQLITE_NOMEM) return past_its_bytes(max_bytes);
            if (std::string_view(sqlite3_errmsg(db)) == k_changes_a_value)
                return k_stored_otherwise;
            throw SQLite::Exception(db, stepped);
        }
        if (++held->rows > k_max_copied_rows) return past_its_rows();
        const int level = sqlite3_column_int(raw, 0);
        Held::Row row;
        row.kaiso = held->append(raw, 1, row.kaiso_unchecked);
        row.hinmei = held->append(raw, 2, row.hinmei_unchecked);
        if (level > 1) {
            const int parent = level + 1; // k(level - 1)name
            const int type = sqlite3_column_type(raw, parent);
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return std::nullopt;
            if (type == SQLITE_TEXT) {
                const auto at = static_cast<std::uint32_t>(held->bytes.size());
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, parent));
                held->bytes.append(text != nullptr ? text : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(raw, parent)));
                row.parent = {at, static_cast<std::uint32_t>(held->bytes.size() - at)};
                row.parent_is_text = true;
            }
        }
        held->levels[static_cast<std::size_t>(level - 1)].push_back(row);
        if (held->size() > bound) return past_its_bytes(max_bytes);
    }
    held_ = std::move(held);
    return std::string();
}

// The held rows of `level` as the statements yield them: at level 1 every one; below it, those
// under the names, each statement's rows in the order of the scan (one statement unless the names
// are many or long, as read_level packs them), a row under a name given several times once for
// each, in the order given.
void ProductReader::take_held_rows(int level, const std::vector<std::string_view>& parents,
                                   const RowTaker& take) {
    const Held& held = *held_;
    common::Pacer pacer(on_wait_, {common::Work::reading_tree});
    if (level == 1) {
        for (const Held::Row& row : held.levels[0]) {
            pacer.step();
            take(held.taken(row, 0));
        }
        return;
    }
    static_cast<void>(level_children_sql(level)); // fails for a level without a parent column
    const std::vector<Held::Row>& rows = held.levels[static_cast<std::size_t>(level - 1)];
    if (rows.empty()) return;
    const NameStatements statements =
        name_statements(parents, !json_each_keeps_nul(), k_max_names_parameter_bytes, &pacer);
    constexpr auto none = static_cast<std::size_t>(-1);
    std::unordered_map<std::string_view, std::size_t> first; // each name's first place
    std::vector<std::size_t> next(parents.size(), none);     // the same name's next place
    std::vector<std::size_t> last(parents.size(), none);
    first.reserve(parents.size());
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const auto [it, added] = first.try_emplace(parents[i], i);
        if (!added) next[last[it->second]] = i;
        last[it->second] = i;
    }
    for (std::size_t statement = 0; statement < statements.count; ++statement) {
        for (const Held::Row& row : rows) {
            pacer.step();
            if (!row.parent_is_text) continue;
            const auto found = first.find(held.view(row.parent));
            if (found == first.end()) continue;
            for (std::size_t i = found->second; i != none; i = next[i]) {
                if (statements.of[i] == statement) take(held.taken(row, i));
            }
        }
    }
}

bool ProductReader::may_have_rows_at(int level) const {
    return !held_ || level < 1 || level > k_deepest_level ||
           !held_->levels[static_cast<std::size_t>(level - 1)].empty();
}

void ProductReader::for_each_row_of_level(int level, const std::vector<std::string_view>& parents,
                                          const RowTaker& take) {
    if (held_) {
        take_held_rows(level, parents, take);
        return;
    }
    run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        if (level == 1) {
            read_level_one(db, *keys_, take, connection_->statements);
        } else {
            read_level(db, *keys_, level, parents, on_wait_, take, connection_->statements);
        }
    });
}

std::vector<ChildRow> ProductReader::level_one() {
    std::vector<ChildRow> rows;
    for_each_row_of_level(1, {}, [&](const RowView& row) {
        rows.push_back({std::string(row.kaiso), std::string(row.hinmei)});
    });
    return rows;
}

void ProductReader::for_each_child_of_level(int level, const std::vector<std::string>& parents,
                                            const std::function<void(LevelRow&&)>& take) {
    if (level == 1) static_cast<void>(level_children_sql(level)); // fails: no parent column
    const std::vector<std::string_view> names(parents.begin(), parents.end());
    for_each_row_of_level(level, names, [&](const RowView& row) {
        take({row.parent, {std::string(row.kaiso), std::string(row.hinmei)}});
    });
}

} // namespace parts
