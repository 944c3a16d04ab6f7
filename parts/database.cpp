#include "parts/database.h"

#include "common/utf8.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <sqlite3.h>

namespace parts {
namespace {

// The terms stand most selective first: every query is a full scan, and SQLite tests the terms
// of a scan in the order written, so the parent name rules out most rows at the first test.
constexpr std::array<const char*, k_deepest_level> k_children_sql = {
    "select kaiso,hinmei from meisai where id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k1name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k2name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k3name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k4name=?3 and id=?1 and kaiso=?2",
};

constexpr const char* k_product_sql = "select id,name,bikou from seihin order by id asc";

// Opens one connection for one query. It never creates the file (a database that vanished
// must not come back empty) and refuses writes; read-write is still needed so that a hot
// journal left by a crashed writer can be rolled back. Memory-mapped reads spare each full
// scan a copy of every page.
SQLite::Database open_for_query(const std::string& dbname) {
    SQLite::Database db(dbname, SQLITE_OPEN_READWRITE, /*busy timeout ms=*/5000);
    db.exec("PRAGMA query_only=1; PRAGMA mmap_size=268435456");
    return db;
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

template <typename Fn> auto with_sqlite_errors(Fn&& fn) {
    try {
        return fn();
    } catch (const SQLite::Exception& e) {
        throw DatabaseError(e.what());
    }
}

} // namespace

std::vector<std::string> product_list(const std::string& dbname) {
    return with_sqlite_errors([&] {
        std::vector<std::string> entries;
        SQLite::Database db = open_for_query(dbname);
        SQLite::Statement query(db, k_product_sql);
        while (query.executeStep()) {
            entries.push_back(text_form(query.getColumn(0), "seihin") + "," +
                              text_form(query.getColumn(1), "seihin") + "," +
                              text_form(query.getColumn(2), "seihin"));
        }
        return entries;
    });
}

std::vector<ChildRow> children(const std::string& dbname, const std::string& product_id, int level,
                               const std::string& parent) {
    if (level < 1 || level > k_deepest_level) {
        throw DatabaseError("no hierarchy level " + std::to_string(level));
    }
    return with_sqlite_errors([&] {
        std::vector<ChildRow> rows;
        SQLite::Database db = open_for_query(dbname);
        SQLite::Statement query(db, k_children_sql[static_cast<std::size_t>(level - 1)]);
        const char level_digit[2] = {static_cast<char>('0' + level), '\0'};
        query.bindNoCopy(1, product_id);
        query.bind(2, level_digit);
        if (level > 1) query.bindNoCopy(3, parent);
        while (query.executeStep()) {
            rows.push_back(
                {text_form(query.getColumn(0), "meisai"), text_form(query.getColumn(1), "meisai")});
        }
        return rows;
    });
}

} // namespace parts
