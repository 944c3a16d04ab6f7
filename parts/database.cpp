#include "parts/database.h"

#include "common/utf8.h"
#include "common/waiting.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace parts {
namespace {

// The children of one parent name, for names that the level statement cannot carry.
constexpr std::array<const char*, k_deepest_level - 1> k_single_parent_sql = {
    "select kaiso,hinmei from meisai where k1name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k2name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k3name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k4name=?3 and id=?1 and kaiso=?2",
};

constexpr const char* k_level_one_sql = "select kaiso,hinmei from meisai where id=?1 and kaiso='1'";

// One statement per level for all of the level's parent names at once. The names come as one
// JSON array, unpacked by json_each into a table `p` that lives only inside the statement, and
// the rows of `meisai` are matched against it by `c.kNname = p.v`: the parent column stands on
// the left, so that its collation decides and its affinity is applied to the name as to a bound
// text. "cross join" keeps `meisai` the outer loop, scanned once, with the names looked up for
// each of its rows through an automatic index on `p`.
//
// SQLite builds that index only where the comparison's affinity suits the indexed column. For a
// parent column of numeric affinity (INTEGER, NUMERIC, REAL, and declared types such as STRING or
// ANY) it does not, and every row would be compared with every name. So `p` also holds, in `n`,
// each name as the comparison sees it: the text itself, and for a name that numeric affinity
// turns into a number (the name equals its own numeric cast under that affinity) that number as
// a second row. `+c.kNname = p.n` compares without affinity on either side (the unary plus drops
// the column's affinity, not its collation), which SQLite can always index; a row can equal a
// text or a number, never both, so it finds each name at most once. `c.kNname = p.v` then keeps
// exactly the rows that the plain comparison keeps.
std::string level_statement(int level) {
    const std::string column = "c.k" + std::to_string(level - 1) + "name";
    return "with p(k, v, n) as materialized ("
           "select key, value, value from json_each(?1) union all "
           "select key, value, case when value = cast(value as numeric) "
           "then cast(value as numeric) end from json_each(?1) "
           "where value = cast(value as numeric)) "
           "select p.k, c.kaiso, c.hinmei from meisai c cross join p on +" +
           column + " = p.n and " + column + " = p.v where c.kaiso = ?2 and c.id = ?3";
}

// SQLite's internal flag of the query planner's Bloom filter (SQLITE_BloomFilter).
constexpr int k_bloom_filter = 0x00080000;

// Before 3.42.0 the Bloom filter that SQLite puts in front of an automatic index drops rows that
// match only under the RTRIM collation ('a ' = 'a' in a parent column declared COLLATE RTRIM):
// the filter hashes the bytes, the comparison trims them. Upstream fixed it on 2023-02-28 (its
// regression test bears that date); 3.42.0 is the first release cut after the fix. Without the
// filter the automatic index itself gives every match. The switch is a testing interface of
// SQLite's, so it is used only where the fault exists: the level statements (the only joins)
// on an SQLite older than the fix. It can go once the oldest SQLite supported is 3.42.0
// (Debian 13 ships 3.46).
constexpr int k_first_sqlite_without_bloom_fault = 3042000;

void avoid_bloom_filter_fault(SQLite::Database& db) {
    if (sqlite3_libversion_number() >= k_first_sqlite_without_bloom_fault) return;
    if (sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db.getHandle(), k_bloom_filter) !=
        SQLITE_OK) {
        throw DatabaseError("cannot switch off SQLite's Bloom filter, which this SQLite " +
                            std::string(sqlite3_libversion()) + " needs for exact matches");
    }
}

// How long a query waits for a writer's lock before it fails.
constexpr std::chrono::milliseconds k_lock_wait{5000};

constexpr const char* k_product_sql = "select id,name,bikou from seihin order by id asc";

// Opens one connection for one query. It never creates the file (a database that vanished
// must not come back empty) and refuses writes; read-write is still needed so that a hot
// journal left by a crashed writer can be rolled back, which SQLite requires of every reader.
// Closing never checkpoints: a WAL left by a writer that crashed stays as it is, and so do the
// database file's bytes. No memory map: a file that another program truncates or rewrites while it
// is read would end the process with SIGBUS; read through the page cache, it fails the query
// instead.
SQLite::Database open_for_query(const std::string& dbname) {
    SQLite::Database db(dbname, SQLITE_OPEN_READWRITE,
                        static_cast<int>(k_lock_wait.count())); // busy time-out, in ms
    if (sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) !=
        SQLITE_OK) {
        throw DatabaseError("cannot open " + dbname + " without checkpoints on close");
    }
    db.exec("PRAGMA query_only=1; PRAGMA mmap_size=0");
    return db;
}

// Stops the statements of one connection once they have run for longer than the limit, and
// tells the wait hook (at least every common::k_wait_slice) while they run. A throw from the
// hook stops the statement too, and is thrown again once SQLite has returned.
class Deadline {
public:
    Deadline(SQLite::Database& db, std::chrono::milliseconds limit, const common::WaitHook& on_wait)
        : db_(db), limit_(limit), end_(std::chrono::steady_clock::now() + limit), on_wait_(on_wait),
          told_at_(std::chrono::steady_clock::now()) {
        sqlite3_progress_handler(db_.getHandle(), 1000, &Deadline::check, this);
        // In place of the connection's busy time-out: the same wait for a writer's lock, slept
        // in slices so that the hook is told meanwhile.
        sqlite3_busy_handler(db_.getHandle(), &Deadline::busy, this);
    }
    ~Deadline() {
        sqlite3_busy_handler(db_.getHandle(), nullptr, nullptr);
        sqlite3_progress_handler(db_.getHandle(), 0, nullptr, nullptr);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return passed_; }
    // Throws what the hook threw, if it did.
    void rethrow_hook_failure() const {
        if (hook_failure_) std::rethrow_exception(hook_failure_);
    }
    std::string description() const {
        const auto ms = limit_.count();
        return "the query took longer than " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
               " and was stopped";
    }

private:
    static int check(void* self) {
        auto* deadline = static_cast<Deadline*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (now - deadline->told_at_ >= common::k_wait_slice / 2) {
            deadline->told_at_ = now;
            if (!deadline->tell_hook()) return 1;
        }
        deadline->passed_ = now > deadline->end_;
        return deadline->passed_ ? 1 : 0;
    }

    // Called by SQLite while another connection holds the lock it needs; 0 gives up (the
    // statement fails with "database is locked"), as the busy time-out did after k_lock_wait.
    static int busy(void* self, int count) {
        auto* deadline = static_cast<Deadline*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0) deadline->busy_since_ = now;
        if (now - deadline->busy_since_ >= k_lock_wait) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return deadline->tell_hook() ? 1 : 0;
    }

    // Tells the hook, if any; false when it threw, which is kept for rethrow_hook_failure
    // (nothing may cross SQLite's C frames).
    bool tell_hook() {
        if (!on_wait_) return true;
        try {
            on_wait_({common::Work::reading_tree});
            return true;
        } catch (...) {
            hook_failure_ = std::current_exception();
            return false;
        }
    }

    SQLite::Database& db_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point end_;
    const common::WaitHook& on_wait_;
    std::chrono::steady_clock::time_point busy_since_;
    std::chrono::steady_clock::time_point told_at_;
    std::exception_ptr hook_failure_;
    bool passed_ = false;
};

// Runs `fn(db)` under the time limit; SQLite's failures become DatabaseError with SQLite's own
// message, a stopped query one that says it took too long.
template <typename Fn>
auto run_on(SQLite::Database& db, std::chrono::milliseconds time_limit,
            const common::WaitHook& on_wait, Fn&& fn) {
    try {
        Deadline deadline(db, time_limit, on_wait);
        try {
            return fn(db);
        } catch (const SQLite::Exception&) {
            deadline.rethrow_hook_failure();
            if (deadline.passed()) throw DatabaseError(deadline.description());
            throw;
        }
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(e.what());
    }
}

// The same on a connection of its own.
template <typename Fn>
auto run_query(const std::string& dbname, std::chrono::milliseconds time_limit,
               const common::WaitHook& on_wait, Fn&& fn) {
    std::optional<SQLite::Database> db;
    try {
        db.emplace(open_for_query(dbname));
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(e.what());
    }
    return run_on(*db, time_limit, on_wait, std::forward<Fn>(fn));
}

std::string text_form(const SQLite::Column& column, const char* table) {
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return std::to_string(column.getInt64());
    case SQLITE_NULL:
        return {};
    default: {
        std::string text = column.getString();
        if (const auto bad = common::first_invalid_utf8(text)) {
            throw DatabaseError(std::string("stored text is not valid UTF-8: ") + table + "." +
                                column.getName() + ", byte offset " + std::to_string(*bad));
        }
        return text;
    }
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch; // valid UTF-8, as every text form is
        }
    }
    out += '"';
}

} // namespace

std::string json_string_array(const std::vector<std::string>& names) {
    std::string json = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) json += ',';
        append_json_string(json, names[i]);
    }
    json += ']';
    return json;
}

NamePacking pack_names(const std::vector<std::string>& names, bool nul_goes_alone,
                       std::size_t max_bytes, common::Pacer* pacer) {
    NamePacking packing;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (pacer != nullptr) pacer->step();
        const std::string one = json_string_array({names[i]});
        if ((nul_goes_alone && names[i].find('\0') != std::string::npos) ||
            one.size() > max_bytes) {
            packing.alone.push_back(i);
            continue;
        }
        // The name's own brackets stand for the comma before it and the closing bracket.
        if (packing.batches.empty() ||
            packing.batches.back().json.size() + one.size() > max_bytes) {
            packing.batches.push_back({"[", {}});
        }
        NameBatch& batch = packing.batches.back();
        if (!batch.names.empty()) batch.json += ',';
        batch.json.append(one, 1, one.size() - 2); // the string without the array's brackets
        batch.names.push_back(i);
    }
    for (NameBatch& batch : packing.batches) batch.json += ']';
    return packing;
}

bool json_each_keeps_nul() {
    static const bool keeps = [] {
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
        SQLite::Statement probe(db, R"(select hex(value) from json_each('["a\u0000b"]'))");
        return probe.executeStep() && probe.getColumn(0).getString() == "610062";
    }();
    return keeps;
}

const char* level_children_sql(int level) {
    if (level < 2 || level > k_deepest_level) {
        throw DatabaseError("no hierarchy level " + std::to_string(level) + " below another");
    }
    static const std::array<std::string, k_deepest_level - 1> statements = [] {
        std::array<std::string, k_deepest_level - 1> all;
        for (int below = 2; below <= k_deepest_level; ++below) {
            all[static_cast<std::size_t>(below - 2)] = level_statement(below);
        }
        return all;
    }();
    return statements[static_cast<std::size_t>(level - 2)].c_str();
}

// The value a statement's parameter is bound to: a text as given, or that text with a column's
// affinity already applied (an integer, a real or the text itself).
struct KeyValue {
    int type = SQLITE_TEXT;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;

    static KeyValue of_text(std::string text) { return {SQLITE_TEXT, 0, 0, std::move(text)}; }

    void bind_to(SQLite::Statement& query, int index) const {
        switch (type) {
        case SQLITE_INTEGER:
            query.bind(index, static_cast<int64_t>(integer));
            break;
        case SQLITE_FLOAT:
            query.bind(index, real);
            break;
        default:
            query.bindNoCopy(index, text);
            break;
        }
    }
};

// The walk's parameters that SQLite compares with the columns `id` and `kaiso`: the product's id
// and each level's digit.
struct WalkKeys {
    KeyValue id;
    std::array<KeyValue, k_deepest_level> level; // level[n - 1]: the digit of level n

    explicit WalkKeys(const std::string& product_id) : id(KeyValue::of_text(product_id)) {
        for (int n = 1; n <= k_deepest_level; ++n) {
            level[static_cast<std::size_t>(n - 1)] =
                KeyValue::of_text(std::string(1, static_cast<char>('0' + n)));
        }
    }
};

namespace {

// The rows of one level below the first, on `db`, handed to `take` as SQLite yields them.
void read_level(SQLite::Database& db, const WalkKeys& keys, int level,
                const std::vector<std::string>& parents, const common::WaitHook& on_wait,
                const std::function<void(LevelRow&&)>& take) {
    const char* sql = level_children_sql(level);
    common::Pacer pacer(on_wait, {common::Work::reading_tree});
    const NamePacking packing =
        pack_names(parents, !json_each_keeps_nul(), k_max_names_parameter_bytes, &pacer);
    const KeyValue& level_digit = keys.level[static_cast<std::size_t>(level - 1)];
    for (const NameBatch& batch : packing.batches) {
        SQLite::Statement query(db, sql);
        query.bindNoCopy(1, batch.json);
        level_digit.bind_to(query, 2);
        keys.id.bind_to(query, 3);
        while (query.executeStep()) {
            const auto index = query.getColumn(0).getInt64();
            if (index < 0 || static_cast<std::uint64_t>(index) >= batch.names.size()) {
                throw DatabaseError("the level query gave an unknown parent index");
            }
            take({batch.names[static_cast<std::size_t>(index)],
                  {text_form(query.getColumn(1), "meisai"),
                   text_form(query.getColumn(2), "meisai")}});
        }
    }
    for (const std::size_t parent : packing.alone) {
        SQLite::Statement query(db, k_single_parent_sql[static_cast<std::size_t>(level - 2)]);
        keys.id.bind_to(query, 1);
        level_digit.bind_to(query, 2);
        query.bindNoCopy(3, parents[parent]);
        while (query.executeStep()) {
            take({parent,
                  {text_form(query.getColumn(0), "meisai"),
                   text_form(query.getColumn(1), "meisai")}});
        }
    }
}

std::vector<ChildRow> read_level_one(SQLite::Database& db, const WalkKeys& keys) {
    std::vector<ChildRow> rows;
    SQLite::Statement query(db, k_level_one_sql);
    keys.id.bind_to(query, 1);
    while (query.executeStep()) {
        rows.push_back(
            {text_form(query.getColumn(0), "meisai"), text_form(query.getColumn(1), "meisai")});
    }
    return rows;
}

} // namespace

void for_each_child_of_level(const std::string& dbname, const std::string& product_id, int level,
                             const std::vector<std::string>& parents,
                             std::chrono::milliseconds time_limit, const common::WaitHook& on_wait,
                             const std::function<void(LevelRow&&)>& take) {
    level_children_sql(level); // an unknown level fails before the file is opened
    run_query(dbname, time_limit, on_wait, [&](SQLite::Database& db) {
        avoid_bloom_filter_fault(db);
        read_level(db, WalkKeys(product_id), level, parents, on_wait, take);
        return 0;
    });
}

// ---- The walk's reader: one connection, one read transaction, the copy where it is exact ----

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

// Where the copy would keep every result, the statement that declares it; else the reason why
// not. One query on the schema and the column metadata: nothing is written.
struct CopyPlan {
    std::string create_sql;
    std::string keys_sql; // a table for the parameters of `id` and `kaiso`, of their affinities
    std::string why_not;
};

CopyPlan plan_copy(SQLite::Database& db) {
    SQLite::Statement table(
        db, "select t.type, t.wr, t.strict, (select count(*) from pragma_index_list(t.name) i "
            "where not (t.wr and i.origin = 'pk')) from pragma_table_list t "
            "where t.schema = 'main' and t.name = 'meisai' collate nocase");
    if (!table.executeStep()) return {{}, {}, "no table meisai"};
    const std::string type = table.getColumn(0).getString();
    if (type != "table") return {{}, {}, "meisai is a " + type};
    if (table.getColumn(2).getInt() != 0) return {{}, {}, "meisai is a STRICT table"};
    if (table.getColumn(3).getInt64() != 0) return {{}, {}, "meisai has an index"};
    std::string create = "CREATE TEMP TABLE meisai (";
    std::string keys = "CREATE TEMP TABLE walk_keys (";
    for (std::size_t i = 0; i < k_walk_columns.size(); ++i) {
        const char* declared_type = nullptr;
        const char* collation = nullptr;
        if (sqlite3_table_column_metadata(db.getHandle(), "main", "meisai", k_walk_columns[i],
                                          &declared_type, &collation, nullptr, nullptr,
                                          nullptr) != SQLITE_OK) {
            return {{}, {}, std::string("no metadata of meisai.") + k_walk_columns[i]};
        }
        if (i > 0) create += ", ";
        create += copy_column(k_walk_columns[i], declared_type, collation);
        if (i == 0) keys += copy_column("id", declared_type, collation);
        if (i == 1) keys += ", " + copy_column("kaiso", declared_type, collation);
    }
    return {create + ")", keys + ")", {}};
}

// The authorizer while TempWritesOnly lives: reading and the temp schema's own writes.
int temp_writes_only(void*, int action, const char*, const char*, const char* database,
                     const char*) {
    const auto in_temp = [&] {
        return database != nullptr && std::string_view(database) == "temp";
    };
    switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        return in_temp() ? SQLITE_OK : SQLITE_DENY;
    default:
        return SQLITE_DENY; // PRAGMA, ATTACH, every other schema change
    }
}

} // namespace

TempWritesOnly::TempWritesOnly(sqlite3* db) : db_(db) {
    sqlite3_exec(db_, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
    sqlite3_set_authorizer(db_, &temp_writes_only, nullptr);
}

TempWritesOnly::~TempWritesOnly() {
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
}

struct ProductReader::Connection {
    SQLite::Database db;
};

ProductReader::ProductReader(const std::string& dbname, const std::string& product_id,
                             std::chrono::milliseconds time_limit, common::WaitHook on_wait,
                             Source source)
    : keys_(std::make_unique<WalkKeys>(product_id)), time_limit_(time_limit),
      on_wait_(std::move(on_wait)) {
    try {
        connection_ = std::make_unique<Connection>(Connection{open_for_query(dbname)});
        SQLite::Database& db = connection_->db;
        // The copy, and the statements' own tables and indexes, in memory: no file anywhere.
        db.exec("PRAGMA temp_store=MEMORY");
        avoid_bloom_filter_fault(db);
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(e.what());
    }
    why_not_copied_ = run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        // One read transaction from here to the last statement: every statement reads the state
        // of the file as it is now, whatever another program writes meanwhile.
        db.exec("BEGIN");
        db.exec("SELECT count(*) FROM main.sqlite_schema");
        return decide_and_copy(source);
    });
}

ProductReader::~ProductReader() {
    if (connection_ != nullptr) {
        sqlite3_exec(connection_->db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// The copy holds the product's rows in `meisai`'s scan order (ascending rowids in the copy), so
// that every statement yields its rows in the order it would on `meisai`.
std::string ProductReader::decide_and_copy(Source source) {
    if (source == Source::table) return "the table was asked for";
    SQLite::Database& db = connection_->db;
    CopyPlan plan;
    try {
        plan = plan_copy(db);
    } catch (const SQLite::Exception& e) {
        return std::string("the schema cannot be read: ") + e.what(); // the statements will say
    }
    if (!plan.why_not.empty()) return plan.why_not;
    const TempWritesOnly temp_only(db.getHandle());
    try {
        db.exec(plan.create_sql);
    } catch (const SQLite::Exception& e) {
        return std::string("the copy cannot be declared: ") + e.what(); // an unknown collation
    }
    convert_keys(db, plan.keys_sql);
    SQLite::Statement copy(db, "INSERT INTO temp.meisai (id, kaiso, hinmei, k1name, k2name, "
                               "k3name, k4name) SELECT id, kaiso, hinmei, k1name, k2name, k3name, "
                               "k4name FROM main.meisai WHERE id = ?1 LIMIT ?2");
    keys_->id.bind_to(copy, 1);
    copy.bind(2, static_cast<std::int64_t>(k_max_copied_rows + 1));
    copy.exec();
    if (static_cast<std::size_t>(db.getChanges()) > k_max_copied_rows) {
        db.exec("DROP TABLE temp.meisai");
        return "the product has more than " + std::to_string(k_max_copied_rows) + " rows";
    }
    return {};
}

// SQLite applies a numeric column's affinity to a text parameter each time it compares the two,
// that is for every row it reads. The parameters are put once into a table whose columns have
// the affinities of `id` and `kaiso`, which applies them as the comparison would (an integer for
// "7", "07" or " 7", a real for "7.5", the text itself where it is no number or the column has
// TEXT or no affinity), and are then bound as they come back: every comparison gives what it
// gave, without the conversion per row.
void ProductReader::convert_keys(SQLite::Database& db, const std::string& keys_sql) {
    db.exec(keys_sql);
    SQLite::Statement fill(db, "INSERT INTO temp.walk_keys (rowid, id, kaiso) VALUES (?1, ?2, ?3)");
    for (int n = 1; n <= k_deepest_level; ++n) {
        fill.reset();
        fill.bind(1, n);
        fill.bindNoCopy(2, keys_->id.text);
        fill.bindNoCopy(3, keys_->level[static_cast<std::size_t>(n - 1)].text);
        fill.exec();
    }
    const auto value_of = [](const SQLite::Column& column, std::string text) {
        switch (column.getType()) {
        case SQLITE_INTEGER:
            return KeyValue{SQLITE_INTEGER, column.getInt64(), 0, {}};
        case SQLITE_FLOAT:
            return KeyValue{SQLITE_FLOAT, 0, column.getDouble(), {}};
        default:
            return KeyValue::of_text(std::move(text)); // as it was
        }
    };
    WalkKeys converted(keys_->id.text);
    SQLite::Statement read(db, "SELECT rowid, id, kaiso FROM temp.walk_keys ORDER BY rowid");
    while (read.executeStep()) {
        const auto n = static_cast<std::size_t>(read.getColumn(0).getInt64());
        if (n == 1) converted.id = value_of(read.getColumn(1), keys_->id.text); // alike in each
        converted.level[n - 1] = value_of(read.getColumn(2), keys_->level[n - 1].text);
    }
    db.exec("DROP TABLE temp.walk_keys");
    *keys_ = std::move(converted);
}

std::vector<ChildRow> ProductReader::level_one() {
    return run_on(connection_->db, time_limit_, on_wait_,
                  [&](SQLite::Database& db) { return read_level_one(db, *keys_); });
}

void ProductReader::for_each_child_of_level(int level, const std::vector<std::string>& parents,
                                            const std::function<void(LevelRow&&)>& take) {
    run_on(connection_->db, time_limit_, on_wait_, [&](SQLite::Database& db) {
        read_level(db, *keys_, level, parents, on_wait_, take);
        return 0;
    });
}

std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit) {
    return run_query(dbname, time_limit, {}, [&](SQLite::Database& db) {
        std::vector<std::string> entries;
        SQLite::Statement query(db, k_product_sql);
        while (query.executeStep()) {
            entries.push_back(text_form(query.getColumn(0), "seihin") + "," +
                              text_form(query.getColumn(1), "seihin") + "," +
                              text_form(query.getColumn(2), "seihin"));
        }
        return entries;
    });
}

std::vector<ChildRow> level_one_children(const std::string& dbname, const std::string& product_id,
                                         std::chrono::milliseconds time_limit,
                                         const common::WaitHook& on_wait) {
    return run_query(dbname, time_limit, on_wait, [&](SQLite::Database& db) {
        return read_level_one(db, WalkKeys(product_id));
    });
}

} // namespace parts
