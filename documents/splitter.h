#pragma once
// The recursive character splitter that cuts a loaded text into chunks for the index.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

inline constexpr std::size_t k_chunk_size = 250;   // code points
inline constexpr std::size_t k_chunk_overlap = 30; // code points

// Separators, coarsest first:
//   "\n\n"  paragraphs
//   "\n"    lines
//   "。" "！" "？"  Japanese sentence ends: coarser than the blank, so that one ASCII space in a
//                 Japanese text does not switch it to word splitting
//   " "     words
//   "、"    Japanese clauses: finer than the blank
//   ""      single code points, the last resort
// Rules: the first separator that occurs in a text cuts it at every occurrence; each separator
// stays glued to the end of the piece before it (a sentence keeps its 。). Pieces shorter than
// the chunk size are merged greedily into chunks; a longer piece is cut again with the finer
// separators and is a hard boundary that no chunk or overlap crosses. After a chunk is
// emitted, whole pieces are dropped from its front until at most `overlap` code points remain
// and the next piece fits: that remainder begins the next chunk. Chunks are trimmed of white
// space at both ends (the trimmed white space still counts while merging, so no chunk exceeds
// the size); chunks left empty are dropped.
std::vector<std::string> default_separators();

struct TextChunk {
    std::string text;
    std::size_t offset; // where it starts in the split text, in code points
};

// Splits valid UTF-8 `text`; throws std::invalid_argument when it is not valid UTF-8, when the
// chunk size is below 2 or when the overlap is not below the chunk size.
std::vector<TextChunk>
split_text_at(std::string_view text, std::size_t chunk_size = k_chunk_size,
              std::size_t chunk_overlap = k_chunk_overlap,
              const std::vector<std::string>& separators = default_separators());

// The same, texts only.
std::vector<std::string>
split_text(std::string_view text, std::size_t chunk_size = k_chunk_size,
           std::size_t chunk_overlap = k_chunk_overlap,
           const std::vector<std::string>& separators = default_separators());

} // namespace documents
