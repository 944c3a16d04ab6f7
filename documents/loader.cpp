/*
 * Turns a PDF or a .txt file into UTF-8 texts with LF line ends, each tagged with its page. The
 * bytes are read whole under a size bound and checked for valid UTF-8 before they are rewritten.
 * The two kinds treat bad text differently: an invalid PDF page is dropped and the others go on,
 * while an invalid text file throws. load_document picks the way by extension and reads a PDF
 * under the default limits.
 */
#include "documents/loader.h"

#include "common/file_kind.h"
#include "common/read_file.h"
#include "common/utf8.h"
#include "documents/pdf_pages.h"

namespace documents {
namespace {

// The ideographs that U+2F00..U+2FD5 (the Kangxi radicals) stand for. Some PDF writers map the
// glyph of a common kanji such as 日 or 目 to its radical's code point; the text is only
// searchable, and comparable with the question, with the ideograph itself.
constexpr char32_t k_kangxi_ideographs[] = {
    0x4E00, 0x4E28, 0x4E36, 0x4E3F, 0x4E59, 0x4E85, 0x4E8C, 0x4EA0, 0x4EBA, 0x513F, 0x5165, 0x516B,
    0x5182, 0x5196, 0x51AB, 0x51E0, 0x51F5, 0x5200, 0x529B, 0x52F9, 0x5315, 0x531A, 0x5338, 0x5341,
    0x535C, 0x5369, 0x5382, 0x53B6, 0x53C8, 0x53E3, 0x56D7, 0x571F, 0x58EB, 0x5902, 0x590A, 0x5915,
    0x5927, 0x5973, 0x5B50, 0x5B80, 0x5BF8, 0x5C0F, 0x5C22, 0x5C38, 0x5C6E, 0x5C71, 0x5DDB, 0x5DE5,
    0x5DF1, 0x5DFE, 0x5E72, 0x5E7A, 0x5E7F, 0x5EF4, 0x5EFE, 0x5F0B, 0x5F13, 0x5F50, 0x5F61, 0x5F73,
    0x5FC3, 0x6208, 0x6236, 0x624B, 0x652F, 0x6534, 0x6587, 0x6597, 0x65A4, 0x65B9, 0x65E0, 0x65E5,
    0x66F0, 0x6708, 0x6728, 0x6B20, 0x6B62, 0x6B79, 0x6BB3, 0x6BCB, 0x6BD4, 0x6BDB, 0x6C0F, 0x6C14,
    0x6C34, 0x706B, 0x722A, 0x7236, 0x723B, 0x723F, 0x7247, 0x7259, 0x725B, 0x72AC, 0x7384, 0x7389,
    0x74DC, 0x74E6, 0x7518, 0x751F, 0x7528, 0x7530, 0x758B, 0x7592, 0x7676, 0x767D, 0x76AE, 0x76BF,
    0x76EE, 0x77DB, 0x77E2, 0x77F3, 0x793A, 0x79B8, 0x79BE, 0x7A74, 0x7ACB, 0x7AF9, 0x7C73, 0x7CF8,
    0x7F36, 0x7F51, 0x7F8A, 0x7FBD, 0x8001, 0x800C, 0x8012, 0x8033, 0x807F, 0x8089, 0x81E3, 0x81EA,
    0x81F3, 0x81FC, 0x820C, 0x821B, 0x821F, 0x826E, 0x8272, 0x8278, 0x864D, 0x866B, 0x8840, 0x884C,
    0x8863, 0x897E, 0x898B, 0x89D2, 0x8A00, 0x8C37, 0x8C46, 0x8C55, 0x8C78, 0x8C9D, 0x8D64, 0x8D70,
    0x8DB3, 0x8EAB, 0x8ECA, 0x8F9B, 0x8FB0, 0x8FB5, 0x9091, 0x9149, 0x91C6, 0x91CC, 0x91D1, 0x9577,
    0x9580, 0x961C, 0x96B6, 0x96B9, 0x96E8, 0x9751, 0x975E, 0x9762, 0x9769, 0x97CB, 0x97ED, 0x97F3,
    0x9801, 0x98A8, 0x98DB, 0x98DF, 0x9996, 0x9999, 0x99AC, 0x9AA8, 0x9AD8, 0x9ADF, 0x9B25, 0x9B2F,
    0x9B32, 0x9B3C, 0x9B5A, 0x9CE5, 0x9E75, 0x9E7F, 0x9EA5, 0x9EBB, 0x9EC3, 0x9ECD, 0x9ED1, 0x9EF9,
    0x9EFD, 0x9F0E, 0x9F13, 0x9F20, 0x9F3B, 0x9F4A, 0x9F52, 0x9F8D, 0x9F9C, 0x9FA0,
};

std::string with_ideographs_for_radicals(std::string_view text) {
    std::string out;
    // The radicals and their replacements both take three bytes in UTF-8, so the output is as long
    // as the input.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = common::next_code_point(text, pos);
        // The table is indexed by the distance from U+2F00: U+2F47 gives 0x47 = 71, whose entry is
        // 0x65E5 (日). The upper bound follows the table's length.
        if (cp >= 0x2F00 && cp < 0x2F00 + std::size(k_kangxi_ideographs)) {
            common::append_utf8(out, k_kangxi_ideographs[cp - 0x2F00]);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

} // namespace

std::vector<LoadedText> load_pdf(const std::string& path, const common::WaitHook& on_page,
                                 const PdfLimits& limits) {
    // The 64 MB bound also keeps the size within the int that the child process hands to the PDF
    // library.
    const std::string bytes = common::read_whole_file<DocumentError>(path, k_max_pdf_bytes);
    std::vector<LoadedText> pages;
    for (PdfPage& page : read_pdf_pages(path, bytes, limits, on_page)) {
        if (common::first_invalid_utf8(page.text)) continue; // nothing usable on this page
        // Each text keeps its PDF page number, so a dropped page leaves a gap: 1, 3 when page 2 is
        // garbled.
        pages.push_back(
            {common::with_lf_line_ends(with_ideographs_for_radicals(page.text)), page.number});
    }
    return pages;
}

LoadedText load_text_file(const std::string& path) {
    const std::string bytes =
        common::read_whole_file<DocumentError>(path, k_max_document_text_bytes);
    // Checked before the byte-order mark is dropped, so the reported offset counts from the start
    // of the file.
    if (const auto bad = common::first_invalid_utf8(bytes)) {
        throw DocumentError(path + " is not valid UTF-8 (byte offset " + std::to_string(*bad) +
                            ")");
    }
    std::string_view content = bytes;
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    // Page 0 marks a text without pages; QuestionPipeline::build then works out line numbers
    // instead.
    return {common::with_lf_line_ends(content), 0};
}

std::vector<LoadedText> load_document(const std::string& path, const common::WaitHook& on_page) {
    const std::string extension = common::path_extension(path);
    if (extension == ".pdf") return load_pdf(path, on_page);
    // A PDF reports its own progress through read_pdf_pages, so the hook is told here only for the
    // other extensions.
    if (on_page) on_page({common::Work::loading_document, 0, 1});
    if (extension == ".txt") return {load_text_file(path)};
    throw DocumentError("cannot load " + path + ": only .pdf and .txt documents are read");
}

} // namespace documents
