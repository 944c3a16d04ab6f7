#pragma once
// Another process that holds an exclusive lock on a database (rollback-journal mode, where a
// writer's exclusive lock keeps every reader out) for a while, then lets go by ending.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

class ExclusiveLockHolder {
public:
    ExclusiveLockHolder(const std::filesystem::path& db_path, std::chrono::milliseconds hold) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        child_ = ::fork();
        if (child_ < 0) throw std::runtime_error("fork failed");
        if (child_ == 0) {
            ::close(ready[0]);
            sqlite3* db = nullptr;
            char ok = 0;
            if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                             nullptr) == SQLITE_OK) {
                ok = 1;
            }
            [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
            std::this_thread::sleep_for(hold);
            ::_exit(0); // the lock goes with the process
        }
        ::close(ready[1]);
        char ok = 0;
        const auto got = ::read(ready[0], &ok, 1);
        ::close(ready[0]);
        if (got != 1 || ok != 1) throw std::runtime_error("the lock could not be taken");
    }
    ~ExclusiveLockHolder() {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    ExclusiveLockHolder(const ExclusiveLockHolder&) = delete;
    ExclusiveLockHolder& operator=(const ExclusiveLockHolder&) = delete;

private:
    pid_t child_ = -1;
};

} // namespace test_support
