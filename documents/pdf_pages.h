#pragma once
// The text of a PDF's pages, read by the PDF library in a child process under a memory and a
// processor-time limit and handed back through a pipe, so that a page that expands to gigabytes
// of text, a page that takes minutes, or a crash inside the library costs the program neither
// its memory nor its window: the parent reads no more than the text bound, tells the wait hook
// while it waits, and ends the child on a cancel, at the bound and when it ends itself.

#include "common/waiting.h"
#include "documents/loader.h"

#include <string>
#include <vector>

namespace documents {

struct PdfPage {
    int number;       // 1-based
    std::string text; // as the library gives it: UTF-8 unless the page is garbled
};

// The pages of the PDF held in `bytes` (read from `path`, which the failures name), in order;
// a page that the library cannot make is left out. Fails with DocumentError where the PDF does
// not open, needs a password, has more pages or more text than `limits` allows, or where the
// child passes its memory or time or ends without its text. `on_wait` is told before each page
// and at least every common::k_wait_slice meanwhile; a throw from it ends the child at once.
std::vector<PdfPage> read_pdf_pages(const std::string& path, const std::string& bytes,
                                    const PdfLimits& limits, const common::WaitHook& on_wait);

} // namespace documents
