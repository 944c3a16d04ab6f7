/*
 * Reads the `seihin` rows through one shared loop over SQLite's C interface and turns them into
 * text, either as three separate fields or as one comma-joined entry. The fields are read on the
 * caller's connection, the entries on one opened for the call under a time limit.
 */
#include "parts/database.h"

#include "parts/connection.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <sqlite3.h>

namespace parts {

namespace {

// Hands each row of `seihin`, in the list's order, to `take` as the statement stands on it.
void for_each_product_row(SQLite::Database& db, const std::function<void(sqlite3_stmt*)>& take) {
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(
        db.getHandle(), "select id,name,bikou from seihin order by id asc", -1, &raw, nullptr);
    // Owned before `prepared` is checked, so the statement is finalized on every way out, a throw
    // from `take` included.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
    if (prepared != SQLITE_OK) throw SQLite::Exception(db.getHandle(), prepared);
    while (true) {
        const int stepped = sqlite3_step(raw);
        if (stepped == SQLITE_DONE) return;
        if (stepped != SQLITE_ROW) throw SQLite::Exception(db.getHandle(), stepped);
        take(raw);
    }
}

} // namespace

std::vector<ProductRow> product_rows_of(SQLite::Database& db) {
    std::vector<ProductRow> rows;
    for_each_product_row(db, [&](sqlite3_stmt* row) {
        // The row is added empty and its texts are appended in place, which saves a temporary
        // string per value.
        ProductRow& product = rows.emplace_back();
        append_text_form(product.id, row, 0, "seihin");
        append_text_form(product.name, row, 1, "seihin");
        append_text_form(product.bikou, row, 2, "seihin");
    });
    return rows;
}

// Commas inside a field are not escaped, so an id "a,b" cannot be told from an id "a" once joined.
std::string ProductRow::entry() const { return id + "," + name + "," + bikou; }

void read_product_list(const std::string& dbname, const std::function<void(std::string_view)>& take,
                       std::chrono::milliseconds time_limit, std::size_t max_bytes) {
    run_on_own_connection(dbname, time_limit, [&](SQLite::Database& db) {
        std::string entry;
        std::size_t bytes = 0;
        for_each_product_row(db, [&](sqlite3_stmt* row) {
            entry.clear();
            append_text_form(entry, row, 0, "seihin");
            entry += ',';
            append_text_form(entry, row, 1, "seihin");
            entry += ',';
            append_text_form(entry, row, 2, "seihin");
            // Counted before `take`: with a limit of 10, two entries of 6 bytes give 6, then 12,
            // and the second is never handed over.
            bytes += entry.size();
            if (bytes > max_bytes) {
                const std::size_t mib = std::size_t{1024} * 1024;
                // 100663296 reads as "96 MB", 1000 as "1000 bytes".
                throw DatabaseError("the product list takes more than " +
                                    (max_bytes % mib == 0 ? std::to_string(max_bytes / mib) + " MB"
                                                          : std::to_string(max_bytes) + " bytes") +
                                    "; it is not read");
            }
            take(entry);
        });
    });
}

std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit) {
    std::vector<std::string> entries;
    // Each entry is copied, since the next row overwrites the buffer behind the view.
    read_product_list(
        dbname, [&](std::string_view entry) { entries.emplace_back(entry); }, time_limit);
    return entries;
}

} // namespace parts
