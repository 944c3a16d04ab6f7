#pragma once
// While it lives, the connection may write to its temp schema and to nothing else: query_only
// is lifted and an authorizer refuses every write (and every PRAGMA, ATTACH and schema change)
// outside the temp schema. Both are put back as they were when it ends.

struct sqlite3;

namespace parts {

class TempWritesOnly {
public:
    explicit TempWritesOnly(sqlite3* db);
    ~TempWritesOnly();
    TempWritesOnly(const TempWritesOnly&) = delete;
    TempWritesOnly& operator=(const TempWritesOnly&) = delete;

private:
    sqlite3* db_;
};

} // namespace parts
