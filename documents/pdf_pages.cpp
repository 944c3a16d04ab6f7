#include "documents/pdf_pages.h"

#include "documents/loader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace documents {
namespace {

// What the child sends, each a header and `length` bytes.
enum class Frame : char {
    pages = 'N',  // the page count in `page`
    page = 'P',   // the text of page `page`
    failed = 'E', // why the PDF cannot be read, in words
    memory = 'M', // the library ran out of the memory it may take
    done = 'D',
};

struct FrameHeader {
    Frame type;
    std::uint32_t page;
    std::uint64_t length;
};

// ---- The child ----

// Writes everything or ends the child: a parent that stopped reading wants no more.
void send(int fd, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) ::_exit(3);
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void send_frame(int fd, Frame type, std::uint32_t page, std::string_view payload = {}) {
    FrameHeader header;
    std::memset(&header, 0, sizeof header); // no unset padding bytes go down the pipe
    header.type = type;
    header.page = page;
    header.length = payload.size();
    send(fd, &header, sizeof header);
    send(fd, payload.data(), payload.size());
}

// The program's address space now, in bytes: the child inherits it, and may take `memory` more.
std::uint64_t address_space_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void run_child(int fd, pid_t parent, const std::string& bytes,
                            const PdfLimits& limits) {
    // Never outlives the program, even one that is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(4);
    // The library's complaints (and its "Out of memory" before it aborts) stay out of the
    // program's standard error; nothing of the child is read from there.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const auto seconds = static_cast<rlim_t>(limits.processor_time.count());
    const rlimit cpu{seconds, seconds + 1}; // SIGXCPU at the limit, SIGKILL a second later
    ::setrlimit(RLIMIT_CPU, &cpu);
    const auto memory = static_cast<rlim_t>(address_space_now() + limits.memory);
    const rlimit address_space{memory, memory};
    ::setrlimit(RLIMIT_AS, &address_space);
    try {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
        if (!document) {
            send_frame(fd, Frame::failed, 0, "not a readable PDF");
            ::_exit(0);
        }
        if (document->is_locked()) {
            send_frame(fd, Frame::failed, 0, "the PDF needs a password to open");
            ::_exit(0);
        }
        const int count = document->pages();
        send_frame(fd, Frame::pages, static_cast<std::uint32_t>(count < 0 ? 0 : count));
        if (count > limits.pages) ::_exit(0); // the parent says so
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<poppler::page> page(document->create_page(i));
            if (!page) continue;
            // The text in the order the page draws it. Poppler's reading-order mode would also
            // join a line that ends in a hyphen to the next one and drop the hyphen, which
            // breaks words that hold one ("full-upgrade", mail addresses); its physical layout
            // keeps the hyphens but interleaves the lines of side-by-side columns.
            const poppler::byte_array utf8 =
                page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
            send_frame(fd, Frame::page, static_cast<std::uint32_t>(i + 1),
                       std::string_view(utf8.data(), utf8.size()));
        }
        send_frame(fd, Frame::done, 0);
    } catch (const std::bad_alloc&) {
        send_frame(fd, Frame::memory, 0);
    } catch (...) {
        send_frame(fd, Frame::failed, 0, "the PDF library failed on it");
    }
    ::_exit(0);
}

// ---- The parent ----

// The child while the parent reads it: ended and reaped however the reading ends.
class Child {
public:
    Child(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~Child() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int fd() const { return fd_; }

    // How the child ended, once its pipe is closed: its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    int fd_;
};

// Reads from the child's pipe, telling the hook while nothing comes.
class PipeReader {
public:
    PipeReader(int fd, const common::WaitHook& on_wait) : fd_(fd), on_wait_(on_wait) {}

    void set_state(common::WorkState state) { state_ = state; }

    // Exactly `length` bytes into `out`; false at the end of the pipe.
    bool read(void* out, std::size_t length) {
        auto* into = static_cast<char*>(out);
        while (length > 0) {
            pollfd waiting{fd_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(common::k_wait_slice.count()));
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) {
                if (on_wait_) on_wait_(state_);
                continue;
            }
            const ssize_t got = ::read(fd_, into, length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            into += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    const common::WaitHook& on_wait_;
    common::WorkState state_{common::Work::loading_document};
};

std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / (std::uint64_t{1024} * 1024)) + " MB";
}

// Why a child that sent no end of its text ended.
std::string why_it_ended(int status, const PdfLimits& limits) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU || signal == SIGKILL) {
            return "reading its text took more than " +
                   std::to_string(limits.processor_time.count()) + " s of processor time";
        }
        if (signal == SIGABRT) {
            return "the PDF library gave up on it (it may need more than " +
                   megabytes(limits.memory) + " of memory)";
        }
        return std::string("the PDF library stopped on it (") + ::strsignal(signal) + ")";
    }
    // A library that ends the process on a failed allocation of its own (or a sanitizer's
    // allocator) exits without a word: the memory bound is the likely cause.
    return "the PDF library ended without its text (exit status " +
           std::to_string(WEXITSTATUS(status)) + "; it may need more than " +
           megabytes(limits.memory) + " of memory)";
}

} // namespace

std::vector<PdfPage> read_pdf_pages(const std::string& path, const std::string& bytes,
                                    const PdfLimits& limits, const common::WaitHook& on_wait) {
    const auto fail = [&](const std::string& why) {
        DocumentError failure("cannot read " + path + ": " + why);
        return failure;
    };
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw fail(std::string("cannot start its reader: ") + std::strerror(errno));
    }
    const pid_t parent = ::getpid();
    // The child runs only the PDF library and writes to its pipe: no other thread of the
    // program (the toolkit's own) touches anything it uses, so forking without exec is safe.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        run_child(ends[1], parent, bytes, limits);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        throw fail(std::string("cannot start its reader: ") + std::strerror(errno));
    }
    Child child(pid, ends[0]);
    PipeReader pipe(child.fd(), on_wait);
    if (on_wait) on_wait({common::Work::loading_document});

    std::vector<PdfPage> pages;
    std::uint64_t count = 0;
    std::uint64_t text_bytes = 0;
    FrameHeader header{};
    while (pipe.read(&header, sizeof header)) {
        switch (header.type) {
        case Frame::pages:
            count = header.page;
            if (count > static_cast<std::uint64_t>(limits.pages)) {
                throw fail("it has " + std::to_string(count) + " pages, more than the " +
                           std::to_string(limits.pages) + " pages a document may have");
            }
            if (on_wait) on_wait({common::Work::loading_document, 0, count});
            pipe.set_state({common::Work::loading_document, 0, count});
            break;
        case Frame::page: {
            // The bound holds before the text is read: the child is ended with what it holds.
            text_bytes += header.length;
            if (text_bytes > limits.text_bytes) {
                throw fail("its text is more than the " + std::to_string(limits.text_bytes) +
                           " bytes a document may have (past " + std::to_string(header.page) +
                           " of " + std::to_string(count) + " pages)");
            }
            PdfPage page{static_cast<int>(header.page), std::string(header.length, '\0')};
            if (!pipe.read(page.text.data(), page.text.size())) break;
            pages.push_back(std::move(page));
            const common::WorkState state{common::Work::loading_document, header.page, count};
            if (on_wait) on_wait(state);
            pipe.set_state(state);
            break;
        }
        case Frame::failed: {
            if (header.length > 4096) throw fail("the PDF library failed on it");
            std::string why(header.length, '\0');
            pipe.read(why.data(), why.size());
            throw fail(why);
        }
        case Frame::memory:
            throw fail("reading its text needs more than " + megabytes(limits.memory) +
                       " of memory");
        case Frame::done:
            return pages;
        default:
            throw fail("its reader sent what it should not");
        }
    }
    throw fail(why_it_ended(child.wait(), limits));
}

} // namespace documents
