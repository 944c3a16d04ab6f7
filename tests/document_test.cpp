// Loading documents: the committed PDFs of tests/data (made by tests/data/make-pdfs.sh), text
// files in every shape that matters.

#include "documents/loader.h"
#include "support/failure.h"
#include "support/pdf_maker.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string fixture(const char* name) {
    return (std::filesystem::path(BRACKENFOLD_TEST_DATA) / name).string();
}

class DocumentTest : public ::testing::Test {
protected:
    test_support::TempDir dir_;
};

TEST_F(DocumentTest, PdfGivesOneTextPerPageAndSkipsNothingButBlankPages) {
    const auto pages = documents::load_pdf(fixture("manual.pdf"));
    ASSERT_EQ(pages.size(), 3U);
    EXPECT_EQ(pages[0].page, 1);
    EXPECT_NE(pages[0].text.find("First page text"), std::string::npos) << pages[0].text;
    EXPECT_EQ(pages[1].text.find_first_not_of(" \n\f\t"), std::string::npos)
        << "blank page: " << pages[1].text;
    EXPECT_EQ(pages[2].page, 3);
    EXPECT_NE(pages[2].text.find("三ページ目の日本語です"), std::string::npos) << pages[2].text;
}

// Hyphens at line ends are the words' own ("full-upgrade", an address), and a page of two
// columns is read column by column.
TEST_F(DocumentTest, PdfKeepsHyphensAtLineEndsAndTheOrderOfColumns) {
    const auto pages = documents::load_pdf(fixture("hyphens.pdf"));
    ASSERT_EQ(pages.size(), 1U);
    const std::string& text = pages[0].text;
    EXPECT_NE(text.find("apt full-\nupgrade as root"), std::string::npos) << text;
    EXPECT_NE(text.find("debian-\nuser@lists.debian.org"), std::string::npos) << text;
    const auto left_end = text.find("what it did.");
    const auto right = text.find("The second column starts here\nand goes on in this line,\n");
    ASSERT_NE(left_end, std::string::npos) << text;
    ASSERT_NE(right, std::string::npos) << text;
    EXPECT_LT(left_end, right) << text;
}

TEST_F(DocumentTest, PasswordsAndBrokenPdfs) {
    const std::string locked = fixture("locked.pdf");    // needs a password to open
    const std::string owner_only = fixture("owner.pdf"); // only editing is restricted

    // Poppler's own complaints must not reach standard error.
    std::stringstream captured;
    auto* old = std::cerr.rdbuf(captured.rdbuf());
    EXPECT_THROW(documents::load_pdf(locked), documents::DocumentError);
    std::cerr.rdbuf(old);
    EXPECT_TRUE(captured.str().empty());

    const auto opened = documents::load_pdf(owner_only);
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_NE(opened[0].text.find("secret words"), std::string::npos);

    test_support::write_file(dir_ / "broken.pdf", "%PDF-1.4\nnot really a pdf");
    EXPECT_THROW(documents::load_pdf((dir_ / "broken.pdf").string()), documents::DocumentError);
}

// Whether this process has a child left (a reader that was not ended and reaped).
bool has_child() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

struct ReadingCase {
    const char* name;
    std::size_t shows;
    std::size_t pages;
    std::size_t letters;
    documents::PdfLimits limits;
    const char* says;
    int told; // at least this often while it is read
};

// The text of a PDF is read in a child under limits: a text past the document's bound, or a
// reading that needs more memory or processor time than it may take, fails with words that
// say so; the wait hook is told while the pages are read, and no reader is left behind.
TEST_F(DocumentTest, PdfTextIsReadWithinMemoryTimeAndTextBounds) {
    documents::PdfLimits small_memory;
    small_memory.memory = std::uint64_t{16} * 1024 * 1024;
    documents::PdfLimits little_time;
    little_time.processor_time = std::chrono::seconds(1);
    const std::vector<ReadingCase> cases = {
        {"past the text bound", 450, 100, 100, {}, "its text is more than the 4194304 bytes", 50},
        // One string of 40 million letters: the library holds all of them at once.
        {"past its memory", 1, 1, 40'000'000, small_memory, "16 MB of memory", 1},
        {"past its time", 300'000, 20, 100, little_time, "took more than 1 s of processor time",
         10},
    };
    for (const ReadingCase& c : cases) {
        const auto path = dir_ / "expanding.pdf";
        test_support::write_file(path,
                                 test_support::pdf_of_shown_text(c.shows, c.pages, c.letters));
        int told = 0;
        const common::WaitHook count = [&](const common::WorkState&) { ++told; };
        const std::string description = test_support::failure_text<documents::DocumentError>(
            [&] { documents::load_pdf(path.string(), count, c.limits); });
        EXPECT_NE(description.find(path.string()), std::string::npos) << c.name << description;
        EXPECT_NE(description.find(c.says), std::string::npos) << c.name << ": " << description;
        EXPECT_GE(told, c.told) << c.name << ": the hook was not told while the text was read";
        EXPECT_FALSE(has_child()) << c.name;
    }
    // Within every bound the same pages are read whole.
    test_support::write_file(dir_ / "fits.pdf", test_support::pdf_of_shown_text(400, 3));
    const auto pages = documents::load_pdf((dir_ / "fits.pdf").string());
    ASSERT_EQ(pages.size(), 3U);
    EXPECT_EQ(pages[2].page, 3);
    EXPECT_EQ(std::count(pages[2].text.begin(), pages[2].text.end(), 'A'), 40'000);
}

// A cancel (the hook throws) while the pages are read ends the reader at once.
TEST_F(DocumentTest, ACancelWhileAPdfIsReadEndsTheReader) {
    const auto path = dir_ / "long.pdf";
    test_support::write_file(path, test_support::pdf_of_shown_text(300'000, 20));
    struct Cancelled {};
    int told = 0;
    const common::WaitHook cancel_at_the_third = [&](const common::WorkState&) {
        if (++told == 3) throw Cancelled{};
    };
    EXPECT_THROW(documents::load_pdf(path.string(), cancel_at_the_third), Cancelled);
    EXPECT_EQ(told, 3);
    EXPECT_FALSE(has_child());
}

// The state letter of process `pid` (R, S, Z, ...), or 0 once it is gone.
char state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const auto after_name = line.rfind(") ");
    return after_name == std::string::npos ? 0 : line[after_name + 2];
}

// A program killed while its reader works takes the reader with it, even while the reader is
// deep in one page (some 8 s of it) and writes nothing that would fail.
TEST_F(DocumentTest, TheReaderNeverOutlivesTheProgram) {
    const auto path = dir_ / "long.pdf";
    test_support::write_file(path, test_support::pdf_of_shown_text(300'000, 1, 100, 20));
    const pid_t program = ::fork();
    if (program == 0) {
        try {
            documents::load_pdf(path.string());
        } catch (...) {
        }
        ::_exit(0);
    }
    const std::string children =
        "/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children";
    pid_t reader = 0;
    for (int tries = 0; tries < 250 && reader == 0; ++tries) {
        std::ifstream(children) >> reader;
        if (reader == 0) ::usleep(20000);
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    if (reader == 0) GTEST_SKIP() << "this kernel lists no children in " << children;
    char state = state_of(reader);
    for (int tries = 0; tries < 250 && state != 0 && state != 'Z'; ++tries) {
        ::usleep(20000);
        state = state_of(reader);
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "the reader runs on: " << state;
}

TEST_F(DocumentTest, TextFilesAreStrictUtf8WithLfLineEnds) {
    test_support::write_file(dir_ / "bom.txt", "\xEF\xBB\xBF一行目\r\n二行目\r三行目\n");
    EXPECT_EQ(documents::load_text_file((dir_ / "bom.txt").string()).text,
              "一行目\n二行目\n三行目\n");

    test_support::write_file(dir_ / "bad.txt", "abc\xE3\x81");
    const std::string description = test_support::failure_text<documents::DocumentError>(
        [&] { documents::load_text_file((dir_ / "bad.txt").string()); });
    EXPECT_NE(description.find("bad.txt"), std::string::npos) << description;
    EXPECT_NE(description.find("byte offset 3"), std::string::npos) << description;
}

struct BoundCase {
    const char* name;
    std::uint64_t size;
    const char* says;
};

// A document past its bound is refused before it is read (the files are sparse: reading them
// would take their whole size in memory), with its name, its size and the bound; a PDF past its
// pages or its text before the pages past the bound are read.
TEST_F(DocumentTest, DocumentsPastTheirBoundsAreRefusedUnread) {
    const std::vector<BoundCase> cases = {
        {"large.txt", documents::k_max_document_text_bytes + 1,
         "it is 4194305 bytes, more than the 4194304"},
        {"large.pdf", documents::k_max_pdf_bytes + 1,
         "it is 67108865 bytes, more than the 67108864"},
    };
    for (const auto& c : cases) {
        const auto path = dir_ / c.name;
        test_support::write_file(path, "x");
        std::filesystem::resize_file(path, c.size);
        const std::string description = test_support::failure_text<documents::DocumentError>(
            [&] { documents::load_document(path.string()); });
        EXPECT_NE(description.find(path.string()), std::string::npos) << description;
        EXPECT_NE(description.find(c.says), std::string::npos) << description;
    }
    // A PDF's own bounds, its pages and its text: refused before the pages past them are read.
    const std::vector<std::pair<std::string, std::string>> pdf_cases = {
        {test_support::pdf_of_shown_text(1, documents::k_max_pdf_pages + 1),
         "it has 2001 pages, more than the 2000 pages a document may have"},
        {test_support::pdf_of_shown_text(450, 100),
         "its text is more than the 4194304 bytes a document may have (past 93 of 100 pages)"},
    };
    for (const auto& [pdf, says] : pdf_cases) {
        const auto path = dir_ / "bounded.pdf";
        test_support::write_file(path, pdf);
        int pages_read = 0;
        const common::WaitHook note_pages = [&](const common::WorkState& state) {
            pages_read = static_cast<int>(state.done);
        };
        const std::string description = test_support::failure_text<documents::DocumentError>(
            [&] { documents::load_pdf(path.string(), note_pages); });
        EXPECT_EQ(description, "cannot read " + path.string() + ": " + says);
        EXPECT_LE(pages_read, 92) << says;
    }
    // At the bound, a text is read.
    const auto at_bound = dir_ / "at_bound.txt";
    test_support::write_file(at_bound, std::string(documents::k_max_document_text_bytes, 'a'));
    EXPECT_EQ(documents::load_text_file(at_bound.string()).text.size(),
              documents::k_max_document_text_bytes);
}

TEST_F(DocumentTest, MissingAndUnreadableFilesFail) {
    EXPECT_THROW(documents::load_document((dir_ / "none.txt").string()), documents::DocumentError);
    EXPECT_THROW(documents::load_document((dir_ / "none.pdf").string()), documents::DocumentError);
    std::filesystem::create_directory(dir_ / "folder.txt");
    EXPECT_THROW(documents::load_document((dir_ / "folder.txt").string()),
                 documents::DocumentError);
}

} // namespace
