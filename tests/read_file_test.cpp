// The one reader of every file the program is given: it never blocks, reads only regular
// files, and says what went wrong in the system's own words.

#include "common/file_kind.h"
#include "common/read_file.h"
#include "support/failure.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Returns the text of the FileError that the read raises. The tests compare it whole, so the
// wording of each message is part of what they pin.
std::string failure_of_reading(const std::string& path) {
    return test_support::failure_text<common::FileError>([&] { common::read_regular_file(path); });
}

TEST(ReadFile, WhatIsNotARegularFileFailsAtOnceAndSaysWhatItIs) {
    test_support::TempDir dir;
    // A FIFO with no writer would hold a plain blocking open for reading, so this case finishes
    // only if the reader does not wait.
    const auto fifo = dir / "x.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero has no end, so the kind must be checked before any read to the end. Going through
    // a link also shows that the kind reported is the target's, not the link's.
    std::filesystem::create_symlink("/dev/zero", dir / "z.txt");
    std::filesystem::create_directory(dir / "folder.txt");
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {fifo, "not a regular file (a FIFO)"},
        {dir / "z.txt", "not a regular file (a character device)"},
        {dir / "folder.txt", "not a regular file (a directory)"},
    };
    for (const auto& [path, what] : cases) {
        EXPECT_EQ(failure_of_reading(path.string()), "cannot read " + path.string() + ": " + what);
    }
}

TEST(ReadFile, FailuresUseTheSystemsDescription) {
    test_support::TempDir dir;
    // The link points to itself, so following it can never reach a file and the open fails with
    // ELOOP.
    std::filesystem::create_symlink(dir / "loop", dir / "loop");
    EXPECT_EQ(failure_of_reading((dir / "loop").string()),
              "cannot open " + (dir / "loop").string() + ": Too many levels of symbolic links");
    EXPECT_EQ(failure_of_reading((dir / "none.txt").string()),
              "cannot open " + (dir / "none.txt").string() + ": No such file or directory");
    if (::geteuid() != 0) { // root reads whatever the mode says
        test_support::write_file(dir / "secret.txt", "x");
        std::filesystem::permissions(dir / "secret.txt", std::filesystem::perms::none);
        EXPECT_EQ(failure_of_reading((dir / "secret.txt").string()),
                  "cannot open " + (dir / "secret.txt").string() + ": Permission denied");
    }
    try {
        common::read_regular_file((dir / "none.txt").string());
    } catch (const common::FileError& e) {
        EXPECT_TRUE(e.missing());
    }
}

TEST(ReadFile, RegularFileIsReadWholeThroughASymlink) {
    test_support::TempDir dir;
    // The explicit length 3 keeps the NUL byte, where a plain literal would stop after "a". The
    // content is 100003 bytes, so a reader that stops at a NUL or returns after a short first read
    // fails.
    const std::string content = std::string("a\0b", 3) + std::string(100000, 'c');
    test_support::write_file(dir / "doc.txt", content);
    std::filesystem::create_symlink(dir / "doc.txt", dir / "link.txt");
    EXPECT_EQ(common::read_regular_file((dir / "link.txt").string()), content);
    test_support::write_file(dir / "empty.txt", "");
    EXPECT_EQ(common::read_regular_file((dir / "empty.txt").string()), "");
}

struct ExtensionCase {
    const char* path;
    const char* extension;
};

// Dots that lead the final name start no extension, so "..mp3" gives "", where std::filesystem
// would give ".mp3". Both slash and backslash end a folder name, which keeps the dot of
// "C:\\dir.d\\file" out. Case and trailing blanks are kept as they are.
TEST(PathExtension, FollowsTheLastDotOfTheFinalName) {
    const std::vector<ExtensionCase> cases = {
        {"a.mp3", ".mp3"},
        {"/x/y/a.b.mp3", ".mp3"},
        {"a.MP3", ".MP3"},
        {"a.mp3.txt", ".txt"},
        {"a.mp3 ", ".mp3 "},
        {".mp3", ""},
        {"/music/.mp3", ""},
        {"..mp3", ""},
        {"a..mp3", ".mp3"},
        {"/dir.d/file", ""},
        {"C:\\dir.d\\file", ""},
        {"C:\\x\\a.txt", ".txt"},
        {"dir/.hidden.txt", ".txt"},
        {"", ""},
        {"a.", "."},
        {"/a/b/c.pdf", ".pdf"},
        {"x.tar.gz", ".gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(common::path_extension(c.path), c.extension) << c.path;
}

} // namespace
