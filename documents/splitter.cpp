#include "documents/splitter.h"

#include "common/utf8.h"

#include <deque>
#include <stdexcept>

namespace documents {
namespace {

using Text = std::u32string;
using View = std::u32string_view;

Text decode(std::string_view text) {
    Text out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(common::next_code_point(text, pos));
    return out;
}

std::string encode(View text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char32_t cp : text) common::append_utf8(out, cp);
    return out;
}

class Splitter {
public:
    Splitter(std::size_t size, std::size_t overlap, const std::vector<std::string>& separators)
        : size_(size), overlap_(overlap) {
        for (const std::string& s : separators) separators_.push_back(decode(s));
        if (separators_.empty() || !separators_.back().empty()) separators_.emplace_back();
    }

    std::vector<TextChunk> run(View text) {
        base_ = text.data();
        split(text, 0);
        return std::move(chunks_);
    }

private:
    void split(View text, std::size_t first_separator) {
        std::size_t chosen = first_separator;
        while (!separators_[chosen].empty() && text.find(separators_[chosen]) == View::npos)
            ++chosen;
        const Text& separator = separators_[chosen];

        std::vector<View> run;
        auto take = [&](View piece) {
            if (piece.empty()) return;
            if (piece.size() < size_) {
                run.push_back(piece);
                return;
            }
            merge(run);
            run.clear();
            split(piece, chosen + 1);
        };
        if (separator.empty()) {
            // Single code points, each shorter than a chunk: merged as they lie, without a
            // piece held for each (a line of 100 MB would hold 1.6 GB of them).
            merge_code_points(text);
            return;
        }
        {
            std::size_t start = 0;
            for (std::size_t at = text.find(separator); at != View::npos;
                 at = text.find(separator, start)) {
                const std::size_t end = at + separator.size(); // the separator stays with its piece
                take(text.substr(start, end - start));
                start = end;
            }
            take(text.substr(start));
        }
        merge(run);
    }

    void merge(const std::vector<View>& pieces) {
        std::deque<View> window;
        std::size_t total = 0;
        for (const View piece : pieces) {
            if (total + piece.size() > size_ && !window.empty()) {
                emit(window);
                while (total > overlap_ || (total > 0 && total + piece.size() > size_)) {
                    total -= window.front().size();
                    window.pop_front();
                }
            }
            window.push_back(piece);
            total += piece.size();
        }
        if (!window.empty()) emit(window);
    }

    // merge() of the code points of `text` taken one by one: the window is a run of them.
    void merge_code_points(View text) {
        std::size_t start = 0;
        std::size_t total = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (total + 1 > size_ && total > 0) {
                emit(text.substr(start, total));
                while (total > overlap_ || (total > 0 && total + 1 > size_)) {
                    ++start;
                    --total;
                }
            }
            ++total;
        }
        if (total > 0) emit(text.substr(start, total));
    }

    // The pieces of a window lie one after another in the text.
    void emit(const std::deque<View>& window) {
        std::size_t length = 0;
        for (const View piece : window) length += piece.size();
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): the length is given
        emit(View(window.front().data(), length));
    }

    void emit(View span) {
        const Text joined(span);
        std::size_t begin = 0;
        std::size_t end = joined.size();
        while (begin < end && common::is_unicode_space(joined[begin])) ++begin;
        while (end > begin && common::is_unicode_space(joined[end - 1])) --end;
        if (begin == end) return;
        const std::size_t offset = static_cast<std::size_t>(span.data() - base_) + begin;
        TextChunk chunk{encode(View(joined).substr(begin, end - begin)), offset};
        // When the white space that led the previous chunk is all that was dropped, this one
        // starts where that one did and holds all of it: it takes its place.
        if (!chunks_.empty() && chunks_.back().offset == offset) {
            chunks_.back() = std::move(chunk);
        } else {
            chunks_.push_back(std::move(chunk));
        }
    }

    std::size_t size_;
    std::size_t overlap_;
    std::vector<Text> separators_;
    const char32_t* base_ = nullptr;
    std::vector<TextChunk> chunks_;
};

} // namespace

std::vector<std::string> default_separators() {
    return {"\n\n", "\n", "。", "！", "？", " ", "、", ""};
}

std::vector<TextChunk> split_text_at(std::string_view text, std::size_t chunk_size,
                                     std::size_t chunk_overlap,
                                     const std::vector<std::string>& separators) {
    if (const auto bad = common::first_invalid_utf8(text)) {
        throw std::invalid_argument("the text is not valid UTF-8 (byte offset " +
                                    std::to_string(*bad) + ")");
    }
    if (chunk_size < 2) {
        // A chunk of one code point leaves no room for a piece and its separator.
        throw std::invalid_argument("the chunk size must be at least 2 code points");
    }
    if (chunk_overlap >= chunk_size) {
        throw std::invalid_argument("the chunk overlap must be smaller than the chunk size");
    }
    const Text decoded = decode(text);
    return Splitter(chunk_size, chunk_overlap, separators).run(decoded);
}

std::vector<std::string> split_text(std::string_view text, std::size_t chunk_size,
                                    std::size_t chunk_overlap,
                                    const std::vector<std::string>& separators) {
    std::vector<std::string> texts;
    for (TextChunk& chunk : split_text_at(text, chunk_size, chunk_overlap, separators)) {
        texts.push_back(std::move(chunk.text));
    }
    return texts;
}

} // namespace documents
