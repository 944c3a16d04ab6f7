#pragma once
// Opening and reading the files the program is given (conf.txt, .env, documents, recordings):
// never blocking, only regular files (after symlinks), and read to the size they had when they
// were opened, so that a FIFO, a device or a file that changes under us cannot hang the program
// or hand it half a file.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace common {

class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int error_number)
        : std::runtime_error(what), error_number_(error_number) {}
    // The file (or a folder on its way) does not exist.
    bool missing() const;

private:
    int error_number_;
};

// An open file descriptor of a regular file and its size at the time it was opened.
class RegularFile {
public:
    // Throws FileError with the system's own description ("cannot open PATH: Permission
    // denied"), or "cannot read PATH: not a regular file (a FIFO)" for anything but a file.
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads up to `length` bytes at the current position, retrying interrupted reads; 0 at the
    // end of the file. Throws FileError on a read error.
    std::size_t read_some(char* buffer, std::size_t length);
    // Back to the first byte, for reading the same file once more. Throws FileError.
    void rewind();

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The whole content of a regular file as it was when opened. A file that ends before that size
// while it is read, or a read error, is a failure; so is one larger than `max_bytes`, before
// anything of it is read.
std::string read_regular_file(const std::string& path, std::uint64_t max_bytes = UINT64_MAX);

// The same, with the failure thrown as the caller's own error type.
template <typename Error>
std::string read_whole_file(const std::string& path, std::uint64_t max_bytes = UINT64_MAX) {
    try {
        return read_regular_file(path, max_bytes);
    } catch (const FileError& e) {
        throw Error(e.what());
    }
}

} // namespace common
