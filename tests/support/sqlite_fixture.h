#pragma once
// Builds small fixture databases with the bare SQLite API.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

inline void exec_sql(const std::filesystem::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open fixture database");
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("fixture SQL failed: " + message);
}

// The two tables as the parts list application writes them, with an extra column each.
inline constexpr const char* k_schema = R"sql(
CREATE TABLE seihin (id INTEGER PRIMARY KEY, name TEXT, bikou TEXT, maker TEXT);
CREATE TABLE meisai (no INTEGER PRIMARY KEY, id INTEGER, kaiso INTEGER, hinmei TEXT,
                     k1name TEXT, k2name TEXT, k3name TEXT, k4name TEXT, suuryou INTEGER);
)sql";

} // namespace test_support
