#pragma once
// The working directory of a window that the liveness scripts watch: a folder of its own under
// the temporary folder, removed with all it holds once the program is done, and the parts
// database the window reads there.

#include <unistd.h>

#include <filesystem>
#include <sqlite3.h>
#include <string>

namespace bench_support {

// One product and no parts: enough for a window whose work is not a tree.
inline constexpr const char* k_one_product_sql =
    "CREATE TABLE seihin (id INTEGER PRIMARY KEY, name, bikou);"
    "INSERT INTO seihin VALUES (1, 'demo', '');"
    "CREATE TABLE meisai (id, kaiso, hinmei, k1name, k2name, k3name, k4name);";

class WorkingFolder {
public:
    // `name` begins the folder's name; made() says whether it could be made.
    explicit WorkingFolder(const std::string& name)
        : path_((std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string()) {
        made_ = ::mkdtemp(path_.data()) != nullptr;
        if (made_) std::filesystem::current_path(path_);
    }
    ~WorkingFolder() {
        if (!made_) return;
        std::filesystem::current_path("/");
        std::filesystem::remove_all(path_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

// partslistdb.sqlite3 of the working directory, made by `sql`; false where that failed.
inline bool write_parts_db(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open("partslistdb.sqlite3", &db);
    const bool written = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return written;
}

} // namespace bench_support
