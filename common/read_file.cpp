/*
 * Opens files without blocking, turns away what is not a regular file, and reports failures as
 * FileError with the path in the message. The constructor of RegularFile records the size once;
 * read_regular_file checks it against the bound, sizes its buffer from it and calls read_some
 * until the buffer is full.
 */
#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace common {
namespace {

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown kind";
}

} // namespace

// ENOTDIR arises when a name in the middle of the path is a file, as in "conf.txt/x". Failures
// thrown with number 0 never count as missing.
bool FileError::missing() const { return error_number_ == ENOENT || error_number_ == ENOTDIR; }

RegularFile::RegularFile(const std::string& path) : path_(path) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        // Saved first, because building the message may change errno.
        const int error = errno;
        throw FileError("cannot open " + path + ": " + std::strerror(error), error);
    }
    // Asks the open descriptor, not the path, so the type and size belong to the file that will be
    // read even if the path is replaced meanwhile.
    struct stat status = {};
    if (::fstat(fd_, &status) != 0) {
        const int error = errno;
        ::close(fd_);
        throw FileError("cannot read " + path + ": " + std::strerror(error), error);
    }
    // A constructor that throws does not run the destructor, so the descriptor is closed by hand
    // here and above.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd_);
        throw FileError(
            "cannot read " + path + ": not a regular file (" + kind_of(status.st_mode) + ")", 0);
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

RegularFile::~RegularFile() { ::close(fd_); }

void RegularFile::rewind() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        throw FileError("cannot read " + path_ + ": " + std::strerror(errno), errno);
    }
}

std::size_t RegularFile::read_some(char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A signal arrived before any byte was read; nothing is lost by asking again.
        if (errno == EINTR) continue;
        const int error = errno;
        throw FileError("cannot read " + path_ + ": " + std::strerror(error), error);
    }
}

std::string read_regular_file(const std::string& path, std::uint64_t max_bytes) {
    RegularFile file(path);
    if (file.size() > max_bytes) {
        throw FileError("cannot read " + path + ": it is " + std::to_string(file.size()) +
                            " bytes, more than the " + std::to_string(max_bytes) +
                            " bytes such a file may have",
                        EFBIG);
    }
    std::string content;
    try {
        // The size is fixed here, so bytes appended to the file later are not read. An empty file
        // skips the loop below and gives an empty string.
        content.resize(static_cast<std::size_t>(file.size()));
    } catch (const std::bad_alloc&) {
        throw FileError("cannot read " + path + ": not enough memory for its " +
                            std::to_string(file.size()) + " bytes",
                        ENOMEM);
    } catch (const std::length_error&) {
        throw FileError("cannot read " + path + ": it is too large (" +
                            std::to_string(file.size()) + " bytes)",
                        EFBIG);
    }
    std::size_t done = 0;
    // One read may return less than was asked for: of 10 bytes, a first read of 4 leaves 6 to be
    // placed at offset 4.
    while (done < content.size()) {
        const std::size_t got = file.read_some(content.data() + done, content.size() - done);
        if (got == 0) {
            throw FileError("cannot read " + path + ": it became shorter while it was read (" +
                                std::to_string(done) + " of " + std::to_string(content.size()) +
                                " bytes)",
                            0);
        }
        done += got;
    }
    return content;
}

} // namespace common
