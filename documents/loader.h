#pragma once
// Loading a chosen document into texts: one per PDF page, or one for a whole text file.

#include "common/waiting.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace documents {

class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoadedText {
    std::string text; // UTF-8, line ends LF
    int page = 0;     // 1-based PDF page; 0 for a text file
};

// A PDF: the text of every page in reading order, page by page, with Kangxi radicals that a
// PDF writer put for common kanji turned back into those kanji. A PDF that needs a password
// to open fails; one with only an owner password opens as usual.
// `on_page` is told before each page is read.
std::vector<LoadedText> load_pdf(const std::string& path, const common::WaitHook& on_page = {});

// A text file, read whole: strictly UTF-8 (a failure names the byte offset), a leading
// byte-order mark dropped, CR LF and lone CR turned into LF.
LoadedText load_text_file(const std::string& path);

// By extension: ".pdf" or ".txt".
std::vector<LoadedText> load_document(const std::string& path,
                                      const common::WaitHook& on_page = {});

} // namespace documents
