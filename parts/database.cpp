#include "parts/database.h"

#include "parts/connection.h"

#include "common/utf8.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <charconv>
#include <memory>
#include <sqlite3.h>

namespace parts {

std::vector<ProductRow> product_rows_of(SQLite::Database& db) {
    std::vector<ProductRow> rows;
    SQLite::Statement query(db, "select id,name,bikou from seihin order by id asc");
    while (query.executeStep()) {
        rows.push_back({text_form(query.getColumn(0), "seihin"),
                        text_form(query.getColumn(1), "seihin"),
                        text_form(query.getColumn(2), "seihin")});
    }
    return rows;
}

std::string ProductRow::entry() const { return id + "," + name + "," + bikou; }

namespace {

// text_form of column `i` of the row `statement` stands on, appended to `out`: read through the
// C interface, a million rows at the start cost no object per value.
void append_text_form(std::string& out, sqlite3_stmt* statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER: {
        char digits[24];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, i)).ptr;
        out.append(digits, end);
        return;
    }
    case SQLITE_NULL:
        return;
    default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
        const std::string_view text(bytes != nullptr ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
        if (const auto bad = common::first_invalid_utf8(text)) {
            throw DatabaseError(std::string("stored text is not valid UTF-8: seihin.") +
                                sqlite3_column_name(statement, i) + ", byte offset " +
                                std::to_string(*bad));
        }
        out += text;
        return;
    }
    }
}

} // namespace

void read_product_list(const std::string& dbname, const std::function<void(std::string_view)>& take,
                       std::chrono::milliseconds time_limit, std::size_t max_bytes) {
    run_on_own_connection(dbname, time_limit, [&](SQLite::Database& db) {
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(
            db.getHandle(), "select id,name,bikou from seihin order by id asc", -1, &raw, nullptr);
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw,
                                                                              &sqlite3_finalize);
        if (prepared != SQLITE_OK) throw SQLite::Exception(db.getHandle(), prepared);
        std::string entry;
        std::size_t bytes = 0;
        while (true) {
            const int stepped = sqlite3_step(raw);
            if (stepped == SQLITE_DONE) break;
            if (stepped != SQLITE_ROW) throw SQLite::Exception(db.getHandle(), stepped);
            entry.clear();
            append_text_form(entry, raw, 0);
            entry += ',';
            append_text_form(entry, raw, 1);
            entry += ',';
            append_text_form(entry, raw, 2);
            bytes += entry.size();
            if (bytes > max_bytes) {
                const std::size_t mib = std::size_t{1024} * 1024;
                throw DatabaseError("the product list takes more than " +
                                    (max_bytes % mib == 0 ? std::to_string(max_bytes / mib) + " MB"
                                                          : std::to_string(max_bytes) + " bytes") +
                                    "; it is not read");
            }
            take(entry);
        }
    });
}

std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit) {
    std::vector<std::string> entries;
    read_product_list(
        dbname, [&](std::string_view entry) { entries.emplace_back(entry); }, time_limit);
    return entries;
}

} // namespace parts
