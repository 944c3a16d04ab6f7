#pragma once
// One connection to the parts database: opened read-only in effect, its statements run under a
// time limit that also tells the wait hook, and one read transaction across many statements.

#include "common/waiting.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
namespace SQLite {
class Column;
class Database;
class Exception;
} // namespace SQLite

namespace parts {

struct ProductRow;

// Opens one connection. It never creates the file (a database that vanished must not come back
// empty) and refuses writes; read-write is still needed so that a hot journal left by a crashed
// writer can be rolled back, which SQLite requires of every reader. Closing never checkpoints:
// a WAL left by a writer that crashed stays as it is, and so do the database file's bytes. No
// memory map: a file that another program truncates or rewrites while it is read would end the
// process with SIGBUS; read through the page cache, it fails the query instead.
// SQLite's failures are thrown as SQLite::Exception; run_on turns them into this room's.
SQLite::Database open_for_query(const std::string& dbname);

// SQLite's failure `e` as this room throws it: DatabaseError with SQLite's message, or
// std::bad_alloc where SQLite ran out of memory, as every other allocation that fails.
[[noreturn]] void throw_as_database_error(const SQLite::Exception& e);

// Runs `statements(db)` under the time limit, telling `on_wait` (at least every
// common::k_wait_slice) while SQLite works or waits for a writer's lock. SQLite's failures
// are thrown as throw_as_database_error says, a stopped query as DatabaseError saying that it
// took too long; a throw from the hook stops the statement and is thrown again once SQLite has
// returned.
void run_on(SQLite::Database& db, std::chrono::milliseconds time_limit,
            const common::WaitHook& on_wait,
            const std::function<void(SQLite::Database&)>& statements);

// The same on a connection of its own, opened for it and closed after it.
void run_on_own_connection(const std::string& dbname, std::chrono::milliseconds time_limit,
                           const std::function<void(SQLite::Database&)>& statements);

// From its start to its end every statement of the connection reads one state of the file,
// whatever another program writes meanwhile; nothing is committed. Begin it inside run_on: the
// first read may wait for a writer's lock.
class ReadTransaction {
public:
    explicit ReadTransaction(SQLite::Database& db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
};

// The text form of a stored value (see parts/database.h); `table` names the column's table in
// the failure of a text that is not valid UTF-8.
std::string text_form(const SQLite::Column& column, const char* table);
// The same, appended to `out`.
void append_text_form(std::string& out, const SQLite::Column& column, const char* table);
// Fails as text_form does where `bytes`, the text or blob of a value of `table`.`column`, is not
// valid UTF-8.
void check_text_form(std::string_view bytes, const char* table, const std::string& column);
// The same of column `column` of the row `statement` stands on, appended to `out`: through
// SQLite's C interface, so that a million rows cost no object per value.
void append_text_form(std::string& out, sqlite3_stmt* statement, int column, const char* table);
// The same without the check: true where the bytes appended are a text's or a blob's, which
// check_text_form is still to check.
bool append_unchecked_text_form(std::string& out, sqlite3_stmt* statement, int column);

// The product list's rows (parts/database.h: product_list) read on `db`.
std::vector<ProductRow> product_rows_of(SQLite::Database& db);

} // namespace parts
