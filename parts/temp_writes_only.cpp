#include "parts/temp_writes_only.h"

#include <sqlite3.h>

#include <string_view>

namespace parts {
namespace {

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
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_REINDEX:      // asked of a temp index as it is made
    case SQLITE_ANALYZE:      // the copy's statistics,
    case SQLITE_CREATE_TABLE: // kept in the sqlite_stat1 that ANALYZE makes in temp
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

} // namespace parts
