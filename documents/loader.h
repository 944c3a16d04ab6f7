#pragma once
// Loading a chosen document into texts: one per PDF page, or one for a whole text file.

#include "common/waiting.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace documents {

class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest document that is set up. A set-up costs about one chunk per 220 characters (250
// at most, 30 of them overlap), one embedding call per 100 chunks and 12 KB of index per chunk
// (3,072 floats): 4 MB of text in Latin letters are some 19,000 chunks, 190 calls and 230 MB of
// index; 4 MB of Japanese (three bytes a character) a third of that. A larger text is refused
// before it is read.
inline constexpr std::uint64_t k_max_document_text_bytes = std::uint64_t{4} * 1024 * 1024;
// A PDF's own bounds: its file (images and fonts make a PDF far larger than its text), its
// pages, and the text of all its pages together, which k_max_document_text_bytes bounds too.
inline constexpr std::uint64_t k_max_pdf_bytes = std::uint64_t{64} * 1024 * 1024;
inline constexpr int k_max_pdf_pages = 2000;

// What reading one PDF's text may take (it runs in a child process, documents/pdf_pages.h):
// memory beyond what the program holds when it starts, and processor time. A real PDF of 2,000
// pages needs a small part of each; a page that expands to gigabytes of text fails at the first.
inline constexpr std::uint64_t k_pdf_reading_memory = std::uint64_t{1024} * 1024 * 1024;
inline constexpr std::chrono::seconds k_pdf_reading_time{120};

struct PdfLimits {
    std::uint64_t memory = k_pdf_reading_memory;
    std::chrono::seconds processor_time = k_pdf_reading_time;
    std::uint64_t text_bytes = k_max_document_text_bytes; // of all pages together
    int pages = k_max_pdf_pages;
};

struct LoadedText {
    std::string text; // UTF-8, line ends LF
    int page = 0;     // 1-based PDF page; 0 for a text file
};

// A PDF: the text of every page in reading order, page by page, with Kangxi radicals that a
// PDF writer put for common kanji turned back into those kanji. A PDF that needs a password
// to open fails; one with only an owner password opens as usual.
// The text is read in a child process under `limits`: `on_page` is told as each page comes and
// at least every common::k_wait_slice while one is read, and a throw from it ends the reading at
// once. A file, a page count or a text beyond the bounds fails, naming the file and the bound,
// and so does a reading past its memory or processor time, or one that crashes.
std::vector<LoadedText> load_pdf(const std::string& path, const common::WaitHook& on_page = {},
                                 const PdfLimits& limits = {});

// A text file, read whole: strictly UTF-8 (a failure names the byte offset), a leading
// byte-order mark dropped, CR LF and lone CR turned into LF. One larger than
// k_max_document_text_bytes is refused before it is read, and no more than its size when it was
// opened is ever read.
LoadedText load_text_file(const std::string& path);

// By extension: ".pdf" or ".txt".
std::vector<LoadedText> load_document(const std::string& path,
                                      const common::WaitHook& on_page = {});

} // namespace documents
