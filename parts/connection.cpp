#include "parts/connection.h"

#include "common/utf8.h"
#include "parts/database.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sqlite3.h>
#include <string_view>
#include <thread>

#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace parts {
namespace {

// How long a query waits for a writer's lock before it fails.
constexpr std::chrono::milliseconds k_lock_wait{5000};

// Stops the statements of one connection once they have run for longer than the limit, and
// tells the wait hook (at least every common::k_wait_slice) while they run. A throw from the
// hook stops the statement too, and is thrown again once SQLite has returned.
class Deadline {
public:
    Deadline(SQLite::Database& db, std::chrono::milliseconds limit, common::WaitHook on_wait)
        : db_(db), limit_(limit), end_(std::chrono::steady_clock::now() + limit),
          on_wait_(std::move(on_wait)), told_at_(std::chrono::steady_clock::now()) {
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
    common::WaitHook on_wait_;
    std::chrono::steady_clock::time_point busy_since_;
    std::chrono::steady_clock::time_point told_at_;
    std::exception_ptr hook_failure_;
    bool passed_ = false;
};

} // namespace

void throw_as_database_error(const SQLite::Exception& e) {
    // SQLite's "out of memory" is worded as every other allocation that fails.
    if (e.getErrorCode() == SQLITE_NOMEM) throw std::bad_alloc();
    const int extended = e.getExtendedErrorCode();
    if (extended == SQLITE_READONLY_ROLLBACK || extended == SQLITE_READONLY_RECOVERY) {
        throw DatabaseError(
            "the parts database was left half-written by the program that writes it, and it "
            "cannot be repaired here because it cannot be written: open it once with that "
            "program, or copy the folder to one that can be written, so that the change is "
            "undone first");
    }
    throw DatabaseError(e.what());
}

namespace {

// Whether the file system that holds `path` is mounted read-only: nothing can change the file
// while it is read.
bool on_read_only_medium(const std::string& path) {
    struct statvfs medium = {};
    return ::statvfs(path.c_str(), &medium) == 0 && (medium.f_flag & ST_RDONLY) != 0;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// `path` as the path of an SQLite URI: '%', '?' and '#' escaped, the rest as it is.
std::string uri_path(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            escaped += '%';
            escaped += hex[static_cast<unsigned char>(c) >> 4];
            escaped += hex[static_cast<unsigned char>(c) & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Whether the file's header says it is in WAL mode (its read and write versions, bytes 18
// and 19, are 2).
bool in_wal_mode(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[20] = {};
    return file.read(header, sizeof header) && header[18] == 2 && header[19] == 2;
}

// A database on a read-only medium with no journal and no write-ahead log beside it is whole
// and cannot change: it is opened as immutable, which needs neither locks nor the -shm file that
// a WAL database would otherwise create (and could not, there). Beside a journal or a log,
// SQLite's own read-only rules apply: a log is read with it, a hot journal is refused.
// Each connection is used by one thread at a time (the deadline's progress handler runs in the
// thread of the statement), so SQLite's own lock on the connection is left out: a row's values
// cost no lock each.
SQLite::Database open_connection(const std::string& dbname) {
    const int busy_ms = static_cast<int>(k_lock_wait.count());
    if (on_read_only_medium(dbname)) {
        if (!exists(dbname + "-wal") && !exists(dbname + "-journal")) {
            return {"file:" + uri_path(dbname) + "?immutable=1",
                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, busy_ms};
        }
        return {dbname, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busy_ms};
    }
    // Where the file may change, a reader of a WAL database needs its -shm file, which SQLite
    // cannot create in a folder this user may not write: said in words, not as SQLite's
    // "unable to open database file". The folder is asked first: mostly it can be written.
    const std::filesystem::path folder = std::filesystem::path(dbname).parent_path();
    const std::string folder_name = folder.empty() ? std::string(".") : folder.string();
    if (::access(folder_name.c_str(), W_OK) != 0 && !exists(dbname + "-shm") &&
        in_wal_mode(dbname)) {
        throw DatabaseError("the parts database is in WAL mode and its folder " + folder_name +
                            " cannot be written by this user: SQLite must create " + dbname +
                            "-shm there to read it. Let this user write to the folder, or "
                            "copy the folder to one that can be written");
    }
    return {dbname, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busy_ms};
}

} // namespace

SQLite::Database open_for_query(const std::string& dbname) {
    SQLite::Database db = open_connection(dbname);
    if (sqlite3_db_config(db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) !=
        SQLITE_OK) {
        throw DatabaseError("cannot open " + dbname + " without checkpoints on close");
    }
    db.exec("PRAGMA query_only=1; PRAGMA mmap_size=0");
    return db;
}

void run_on(SQLite::Database& db, std::chrono::milliseconds time_limit,
            const common::WaitHook& on_wait,
            const std::function<void(SQLite::Database&)>& statements) {
    try {
        Deadline deadline(db, time_limit, on_wait);
        try {
            statements(db);
        } catch (const SQLite::Exception&) {
            deadline.rethrow_hook_failure();
            if (deadline.passed()) throw DatabaseError(deadline.description());
            throw;
        }
    } catch (const SQLite::Exception& e) {
        throw_as_database_error(e);
    }
}

void run_on_own_connection(const std::string& dbname, std::chrono::milliseconds time_limit,
                           const std::function<void(SQLite::Database&)>& statements) {
    std::optional<SQLite::Database> db;
    try {
        db.emplace(open_for_query(dbname));
    } catch (const SQLite::Exception& e) {
        throw_as_database_error(e);
    }
    run_on(*db, time_limit, {}, statements);
}

ReadTransaction::ReadTransaction(SQLite::Database& db) : db_(db.getHandle()) {
    db.exec("BEGIN");
    try {
        // BEGIN alone takes no lock: the first read does, and fixes the state read from here.
        db.exec("SELECT count(*) FROM main.sqlite_schema");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

ReadTransaction::~ReadTransaction() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

namespace {

[[noreturn]] void throw_not_utf8(const char* table, const std::string& column, std::size_t offset) {
    throw DatabaseError(std::string("stored text is not valid UTF-8: ") + table + "." + column +
                        ", byte offset " + std::to_string(offset));
}

// A stored value as its text form needs it: SQLite's type, the integer where it is one, else its
// bytes (a real's as SQLite renders it).
struct StoredValue {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    std::string_view bytes;
};

StoredValue stored_value(const SQLite::Column& column) {
    const int type = column.getType();
    if (type == SQLITE_INTEGER) return {type, column.getInt64(), {}};
    if (type == SQLITE_NULL) return {};
    return {type, 0,
            std::string_view(static_cast<const char*>(column.getBlob()),
                             static_cast<std::size_t>(column.getBytes()))};
}

StoredValue stored_value(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_INTEGER) return {type, sqlite3_column_int64(statement, column), {}};
    if (type == SQLITE_NULL) return {};
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return {type, 0,
            std::string_view(data != nullptr ? data : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))};
}

// The value's text form appended to `out`, its bytes unchecked: true where they are a text's or
// a blob's, which must be valid UTF-8.
bool append_unchecked_form(std::string& out, const StoredValue& value) {
    switch (value.type) {
    case SQLITE_INTEGER: {
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, value.integer).ptr);
        return false;
    }
    case SQLITE_NULL:
        return false;
    default:
        out += value.bytes;
        return true;
    }
}

// The same, checked: a text that is not valid UTF-8 fails, naming `table` and the column that
// `column_name` gives, before anything is appended.
template <typename ColumnName>
void append_form(std::string& out, const StoredValue& value, const char* table,
                 ColumnName&& column_name) {
    if (value.type != SQLITE_INTEGER && value.type != SQLITE_NULL) {
        if (const auto bad = common::first_invalid_utf8(value.bytes)) {
            throw_not_utf8(table, column_name(), *bad);
        }
    }
    append_unchecked_form(out, value);
}

} // namespace

void append_text_form(std::string& out, const SQLite::Column& column, const char* table) {
    append_form(out, stored_value(column), table, [&] { return column.getName(); });
}

std::string text_form(const SQLite::Column& column, const char* table) {
    std::string text;
    append_text_form(text, column, table);
    return text;
}

void check_text_form(std::string_view bytes, const char* table, const std::string& column) {
    if (const auto bad = common::first_invalid_utf8(bytes)) throw_not_utf8(table, column, *bad);
}

void append_text_form(std::string& out, sqlite3_stmt* statement, int column, const char* table) {
    append_form(out, stored_value(statement, column), table,
                [&] { return sqlite3_column_name(statement, column); });
}

bool append_unchecked_text_form(std::string& out, sqlite3_stmt* statement, int column) {
    return append_unchecked_form(out, stored_value(statement, column));
}

} // namespace parts
