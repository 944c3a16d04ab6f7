// The splitter: text that is not UTF-8 is refused with std::invalid_argument; for valid text
// every chunk is non-empty, within the size, valid UTF-8, without white space at its ends, in
// text order, and shares at most the overlap with the chunk before it.

#include "common/utf8.h"
#include "documents/splitter.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

void check(std::string_view text, std::size_t size, std::size_t overlap) {
    std::vector<documents::TextChunk> chunks;
    try {
        chunks = documents::split_text_at(text, size, overlap);
    } catch (const std::invalid_argument&) {
        if (common::is_valid_utf8(text)) std::abort();
        return;
    }
    if (!common::is_valid_utf8(text)) std::abort();
    std::u32string whole;
    for (std::size_t pos = 0; pos < text.size();)
        whole.push_back(common::next_code_point(text, pos));
    std::size_t previous_begin = 0;
    std::size_t previous_end = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        const std::string& chunk = chunks[k].text;
        if (chunk.empty() || !common::is_valid_utf8(chunk)) std::abort();
        std::u32string cps;
        for (std::size_t pos = 0; pos < chunk.size();)
            cps.push_back(common::next_code_point(chunk, pos));
        if (cps.size() > size) std::abort();
        if (common::is_unicode_space(cps.front()) || common::is_unicode_space(cps.back()))
            std::abort();
        if (whole.compare(chunks[k].offset, cps.size(), cps) != 0) std::abort();
        if (k > 0) {
            if (chunks[k].offset <= previous_begin) std::abort();
            if (previous_end > chunks[k].offset && previous_end - chunks[k].offset > overlap)
                std::abort();
        }
        previous_begin = chunks[k].offset;
        previous_end = chunks[k].offset + cps.size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    check(text, documents::k_chunk_size, documents::k_chunk_overlap);
    // Small sizes reach the overlap and recursion rules with short inputs.
    const std::size_t small = 2 + data[0] % 40;
    check(text, small, data[1] % small);
    // Sizes the splitter refuses are refused, never crash it.
    for (const std::size_t refused : {std::size_t{0}, std::size_t{1}}) {
        try {
            documents::split_text_at(text, refused, 0);
            std::abort();
        } catch (const std::invalid_argument&) {
        }
    }
    return 0;
}
