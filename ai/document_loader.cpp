/*
 * Turns a PDF or plain text file into UTF-8 text with LF line ends, each piece tagged with its
 * page number. load_document picks the loader by extension, and both loaders take the whole file
 * into memory through read_file before they check the encoding and the line ends. A file that
 * cannot be used ends in DocumentError, while a single unusable PDF page is just left out.
 */
#include "ai/document_loader.h"

#include "ai/file_kind.h"
#include "common/utf8.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace ai {
namespace {

// Poppler's own diagnostics would otherwise land on standard error, which carries the
// program's failures; the failures that matter reach the caller as exceptions.
void silence_poppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    });
}

std::string read_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        throw DocumentError("cannot open " + path + ": no such file");
    }
    // On some platforms a directory opens as a stream and fails only when read, so it is ruled out
    // first.
    if (std::filesystem::is_directory(path, ec)) {
        throw DocumentError("cannot read " + path + ": it is a directory");
    }
    // Binary mode keeps the bytes as stored, so the offset that load_text_file reports fits the
    // file. An empty file gives an empty string: inserting an empty buffer sets the fail bit on
    // content, not the bad bit on in.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DocumentError("cannot open " + path + ": " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw DocumentError("cannot read " + path + ": " + std::strerror(errno));
    return std::move(content).str();
}

// Both CR LF and a lone CR become one LF: "a\r\nb\rc" gives "a\nb\nc".
std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::vector<LoadedText> load_pdf(const std::string& path) {
    silence_poppler();
    std::string bytes = read_file(path);
    // Poppler reads from this buffer without copying it, so bytes must outlive document; declared
    // earlier, it is destroyed later.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) throw DocumentError("cannot read " + path + ": not a readable PDF");
    if (document->is_locked()) {
        throw DocumentError("cannot read " + path + ": the PDF needs a password to open");
    }
    std::vector<LoadedText> pages;
    const int count = document->pages();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page) continue;
        const poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        std::string text(utf8.begin(), utf8.end());
        if (common::first_invalid_utf8(text)) continue; // nothing usable on this page
        // The number is the page's place in the PDF, not in the result: when the second of three
        // pages is skipped, the others keep 1 and 3.
        pages.push_back({with_lf_line_ends(text), i + 1});
    }
    return pages;
}

LoadedText load_text_file(const std::string& path) {
    const std::string bytes = read_file(path);
    if (const auto bad = common::first_invalid_utf8(bytes)) {
        throw DocumentError(path + " is not valid UTF-8 (byte offset " + std::to_string(*bad) + ")");
    }
    std::string_view content = bytes;
    // The byte order mark is dropped after the UTF-8 check, so a reported offset still counts its
    // three bytes.
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    return {with_lf_line_ends(content), 0};
}

std::vector<LoadedText> load_document(const std::string& path) {
    const std::string extension = path_extension(path);
    if (extension == ".pdf") return load_pdf(path);
    if (extension == ".txt") return {load_text_file(path)};
    throw DocumentError("cannot load " + path + ": only .pdf and .txt documents are read");
}

} // namespace ai
