#include "parts/database.h"

#include "parts/connection.h"

#include <SQLiteCpp/SQLiteCpp.h>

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

std::vector<std::string> product_entries_of(SQLite::Database& db) {
    std::vector<std::string> entries;
    for (const ProductRow& row : product_rows_of(db)) entries.push_back(row.entry());
    return entries;
}

std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit) {
    std::vector<std::string> entries;
    run_on_own_connection(dbname, time_limit,
                          [&](SQLite::Database& db) { entries = product_entries_of(db); });
    return entries;
}

} // namespace parts
