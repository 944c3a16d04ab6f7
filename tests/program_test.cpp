// Starts the real program in temporary working directories and checks how it ends.

#include "support/db_lock.h"
#include "support/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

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

// Start-up failures: a description on standard error and a non-zero exit.
TEST(Program, StartUpFailuresEndWithADescription) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> arrange;
        std::string description_part;
    };
    const auto conf = [](const char* text) {
        return [text](const std::filesystem::path& dir) {
            test_support::write_file(dir / "conf.txt", text);
        };
    };
    const std::vector<Case> cases = {
        {"missing conf.txt", [](const std::filesystem::path&) {}, "conf.txt"},
        {"conf.txt not UTF-8",
         [&](const std::filesystem::path& dir) {
             conf("tool=google\nllm=\xFE\n")(dir);
             test_support::write_file(dir / "partslistdb.sqlite3", "");
         },
         "UTF-8"},
        {"database not SQLite",
         [&](const std::filesystem::path& dir) {
             conf("tool=google\n")(dir);
             test_support::write_file(dir / "partslistdb.sqlite3", std::string(2048, 'q'));
         },
         "file is not a database"},
        // A FIFO would block start-up for ever if it were opened for a blocking read.
        {"conf.txt a FIFO",
         [](const std::filesystem::path& dir) {
             test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
             ASSERT_EQ(::mkfifo((dir / "conf.txt").c_str(), 0600), 0);
         },
         "conf.txt: not a regular file (a FIFO)"},
        {".env a FIFO",
         [&](const std::filesystem::path& dir) {
             conf("tool=google\n")(dir);
             test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
             ASSERT_EQ(::mkfifo((dir / ".env").c_str(), 0600), 0);
         },
         ".env: not a regular file (a FIFO)"},
    };
    for (const Case& c : cases) {
        test_support::TempDir dir;
        c.arrange(dir.path());
        const Outcome outcome = run_program_in(dir);
        EXPECT_NE(outcome.exit_status, 0) << c.name;
        EXPECT_NE(outcome.stderr_text.find(c.description_part), std::string::npos)
            << c.name << ": " << outcome.stderr_text;
    }
}

// A start-up description that quotes the folder's name or a file's text is one printable line:
// an escape sequence in a folder's name does not reach the terminal.
TEST(Program, StartUpDescriptionsArePrintable) {
    test_support::TempDir dir;
    const auto folder = dir / "parts\x1b]0;owned\x07\x1b[31m";
    std::filesystem::create_directory(folder);
    const std::string command = "cd '" + folder.string() + "' && QT_QPA_PLATFORM=offscreen '" +
                                BRACKENFOLD_EXE + "' >/dev/null 2>'" + (dir / "err").string() +
                                "' </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(dir / "err");
    std::stringstream errors;
    errors << in.rdbuf();
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(errors.str().find("conf.txt"), std::string::npos) << errors.str();
    EXPECT_EQ(errors.str().find('\x1b'), std::string::npos) << errors.str();
    EXPECT_EQ(errors.str().find('\x07'), std::string::npos) << errors.str();
}

// What the folder's .env says cannot make the program load code: a style plugin that runs when
// the process environment names it is not loaded when only .env names it, and every name that
// .env may not set is listed once.
TEST(Program, DotenvCannotMakeTheProgramLoadAPlugin) {
    const auto run = [](const std::string& environment, const std::string& dotenv) {
        test_support::TempDir dir;
        test_support::write_file(dir / "conf.txt", "tool=google\n");
        test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
        test_support::write_file(dir / ".env", dotenv);
        std::filesystem::create_directory(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        const std::string command = "cd '" + dir.path().string() + "' && " + environment +
                                    " XDG_RUNTIME_DIR='" + (dir / "run").string() +
                                    "' QT_QPA_PLATFORM=offscreen timeout -s TERM 3 '" +
                                    BRACKENFOLD_EXE + "' >/dev/null 2>stderr.txt </dev/null";
        std::system(command.c_str());
        std::ifstream in(dir / "stderr.txt");
        std::stringstream errors;
        errors << in.rdbuf();
        return std::make_pair(std::filesystem::exists(dir / "plugin-ran"), errors.str());
    };
    const std::string plugins = BRACKENFOLD_TEST_PLUGINS;
    // The control: named by the environment, the plugin runs (so the test can see it run).
    EXPECT_TRUE(
        run("QT_PLUGIN_PATH='" + plugins + "' QT_STYLE_OVERRIDE=brackenfoldmark", "").first);
    const auto [ran, errors] =
        run("env -u QT_PLUGIN_PATH -u QT_STYLE_OVERRIDE -u GOOGLE_GEMINI_BASE_URL",
            "QT_PLUGIN_PATH=" + plugins + "\nQT_STYLE_OVERRIDE=brackenfoldmark\nQT_PLUGIN_PATH=" +
                plugins + "\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:9\nGEMINI_API_KEY=k\n");
    EXPECT_FALSE(ran) << "a plugin named by .env ran";
    EXPECT_EQ(errors, "ignored in .env: QT_PLUGIN_PATH\nignored in .env: QT_STYLE_OVERRIDE\n"
                      "ignored in .env: GOOGLE_GEMINI_BASE_URL\n");
}

// Started with standard error closed (as some launchers do), the program gets /dev/null there,
// so that no file it opens later takes descriptor 2.
TEST(Program, ClosedStandardErrorIsNullNotTheNextFile) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\n");
    test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
    const std::string command = "cd '" + dir.path().string() +
                                "' && { QT_QPA_PLATFORM=offscreen '" + BRACKENFOLD_EXE +
                                "' >/dev/null 2>&- </dev/null & } ; echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
    ::pclose(started);
    std::string comm;
    for (int tries = 0; tries < 100 && comm != "brackenfold"; ++tries) {
        ::usleep(50000); // until it has restarted with one BLAS thread and opened its window
        comm.clear();
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
    }
    ::usleep(300000);
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(target, "/dev/null") << error.message();
}

// Without a display the program says so in one line, once (not again after its restart), and
// ends with status 1: no display named, one named where no X server answers, and a toolkit told
// to use X where only Wayland's variable is set. A working directory is not needed for that.
TEST(Program, WithoutADisplayItSaysSoOnceAndEnds) {
    const test_support::TempDir dir;
    const std::string words = "brackenfold shows a window and found no display to show it on: "
                              "start it in a desktop session, where DISPLAY or WAYLAND_DISPLAY "
                              "names the display\n";
    for (const std::string environment :
         {"-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
          "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9997",
          "-u DISPLAY QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0"}) {
        const std::string command = "cd '" + dir.path().string() + "' && env " + environment +
                                    " timeout 60 '" + BRACKENFOLD_EXE +
                                    "' >/dev/null 2>stderr.txt </dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(dir / "stderr.txt");
        const std::string said{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << environment;
        EXPECT_EQ(said, words) << environment;
    }
}

// OpenBLAS is given one thread before it loads (a count that is no positive number, or one
// above the machine's cores, counts as none) unless `given` is a count it keeps: the running
// program's environment holds `kept`, once, and the program started once more keeps its name.
void expect_blas_threads(const std::optional<std::string>& given, const std::string& kept) {
    test_support::TempDir dir;
    test_support::write_file(dir / "conf.txt", "tool=google\n");
    test_support::exec_sql(dir / "partslistdb.sqlite3", test_support::k_schema);
    const std::string setting =
        given ? "OPENBLAS_NUM_THREADS='" + *given + "'" : std::string("-u OPENBLAS_NUM_THREADS");
    const std::string command = "cd '" + dir.path().string() + "' && { env " + setting +
                                " QT_QPA_PLATFORM=offscreen '" + BRACKENFOLD_EXE +
                                "' >/dev/null 2>&1 </dev/null & } ; echo $!";
    FILE* started = ::popen(command.c_str(), "r");
    ASSERT_NE(started, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(started, "%d", &pid), 1);
    ::pclose(started);
    const std::string wanted = "OPENBLAS_NUM_THREADS=" + kept + std::string(1, '\0');
    std::string environment;
    for (int tries = 0; tries < 200 && environment.find(wanted) == std::string::npos; ++tries) {
        ::usleep(50000); // until the program has started itself again
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        environment.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    ::kill(pid, SIGTERM);
    const std::string shown = given ? "'" + *given + "'" : "unset";
    EXPECT_NE(environment.find(wanted), std::string::npos) << shown;
    const std::string entry("\0OPENBLAS_NUM_THREADS=", 22);
    const auto first = environment.find(entry);
    EXPECT_EQ(environment.find(entry, first + 1), std::string::npos) << shown << ": set twice";
    EXPECT_EQ(name, "brackenfold") << shown;
}

// Every value that is no count of threads up to the machine's cores gives one thread; a count
// within them is kept as it is.
TEST(Program, RunsWithOneBlasThread) {
    const std::string cores = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN));
    const std::string past_cores = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN) + 1);
    for (const std::optional<std::string>& given : std::vector<std::optional<std::string>>{
             std::nullopt, "", "0", "abc", "-1", "2x", " 1", "1000000", "99999999999999999999999",
             past_cores}) {
        expect_blas_threads(given, "1");
    }
    for (const std::string& kept : {std::string("1"), cores}) expect_blas_threads(kept, kept);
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
