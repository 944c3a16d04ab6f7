#include "app/blas_threads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace app {
namespace {

constexpr const char* k_restarted_marker = "BRACKENFOLD_BLAS_RESTARTED";

// A count to keep: a positive decimal number up to the machine's cores. Anything else (empty,
// 0, "abc") makes OpenBLAS start a thread per core, and a larger count as many as it allows,
// all spinning: such a value counts as not set.
bool is_thread_count(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    long long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > 1'000'000) return false;
        value = value * 10 + (*c - '0');
    }
    return value > 0 && (cores <= 0 || value <= cores);
}

bool same_file(const char* a, const char* b) {
    struct stat first = {};
    struct stat second = {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

void restart_with_one_blas_thread(char* argv[]) {
    if (std::getenv(k_restarted_marker) != nullptr) {
        ::unsetenv(k_restarted_marker);
        return;
    }
    if (is_thread_count(std::getenv("OPENBLAS_NUM_THREADS"))) return;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // Under valgrind the link names the program while the image is valgrind's own: executing
    // the file would leave valgrind behind.
    if (error || !same_file("/proc/self/exe", self.c_str())) return;
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    const bool omp_was_set = std::getenv("OMP_NUM_THREADS") != nullptr;
    ::setenv("OMP_NUM_THREADS", "1", 0);
    ::setenv(k_restarted_marker, "1", 1);
    ::execv(self.c_str(), argv);
    ::unsetenv(k_restarted_marker);
    ::unsetenv("OPENBLAS_NUM_THREADS");
    if (!omp_was_set) ::unsetenv("OMP_NUM_THREADS");
}

} // namespace app
