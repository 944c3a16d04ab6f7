// Starts the real program in temporary working directories and checks how it ends.

#include "support/db_lock.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <sys/wait.h>

namespace {

struct Outcome {
    int exit_status;
    std::string stderr_text;
};

Outcome run_program_in(const test_support::TempDir& dir) {
    const std::string command = "cd '" + dir.path().string() +
                                "' && QT_QPA_PLATFORM=offscreen timeout 60 '" + BRACKENFOLD_EXE +
                                "' >/dev/null 2>stderr.txt </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST(Program, MissingConfFails) {
    test_support::TempDir dir;
    const Outcome outcome = run_program_in(dir);
    EXPECT_NE(outcome.exit_status, 0);
    EXPECT_NE(outcome.stderr_text.find("conf.txt"), std::string::npos) << outcome.stderr_text;
}

TEST(Program, InvalidUtf8ConfFails) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\nllm=\xFE\n");
    test_support::write_file(dir / "partslistdb.sqlite3", "");
    const Outcome outcome = run_program_in(dir);
    EXPECT_NE(outcome.exit_status, 0);
    EXPECT_NE(outcome.stderr_text.find("UTF-8"), std::string::npos) << outcome.stderr_text;
}

// A conf.txt or .env that is a FIFO would block start-up for ever if it were opened for a
// blocking read; it fails at once instead.
TEST(Program, SettingsFilesThatAreNotFilesFailAtOnce) {
    for (const char* name : {"conf.txt", ".env"}) {
        test_support::TempDir dir;
        if (std::string(name) != "conf.txt")
            test_support::write_file(dir / "conf.txt", "tool=google\n");
        test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
        const Outcome outcome = run_program_in(dir);
        EXPECT_NE(outcome.exit_status, 0) << name;
        EXPECT_NE(outcome.stderr_text.find(std::string(name) + ": not a regular file (a FIFO)"),
                  std::string::npos)
            << outcome.stderr_text;
    }
}

// OpenBLAS is given one thread before it loads: the running program's environment says so.
TEST(Program, RunsWithOneBlasThread) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\n");
    test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
    const std::string command = "cd '" + dir.path().string() +
                                "' && { env -u OPENBLAS_NUM_THREADS QT_QPA_PLATFORM=offscreen '" +
                                BRACKENFOLD_EXE + "' >/dev/null 2>&1 </dev/null & } ; echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
    ::pclose(started);
    const std::string wanted("OPENBLAS_NUM_THREADS=1\0", 23);
    std::string environment;
    for (int tries = 0; tries < 200 && environment.find(wanted) == std::string::npos; ++tries) {
        ::usleep(50000); // until the program has started itself again
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        environment.assign(std::istreambuf_iterator<char>(in), {});
    }
    ::kill(pid, SIGTERM);
    EXPECT_NE(environment.find(wanted), std::string::npos);
}

TEST(Program, NonSqliteDatabaseFailsWithSqlitesDescription) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\n");
    test_support::write_file(dir / "partslistdb.sqlite3", std::string(2048, 'q'));
    const Outcome outcome = run_program_in(dir);
    EXPECT_NE(outcome.exit_status, 0);
    EXPECT_NE(outcome.stderr_text.find("file is not a database"), std::string::npos)
        << outcome.stderr_text;
}

TEST(Program, LockedDatabaseFailsStartUp) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\n");
    test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
    test_support::ExclusiveLockHolder lock(dir / "partslistdb.sqlite3", std::chrono::seconds(60));
    const Outcome outcome = run_program_in(dir);
    EXPECT_NE(outcome.exit_status, 0);
    EXPECT_TRUE(outcome.stderr_text.ends_with("database is locked\n")) << outcome.stderr_text;
}

} // namespace
