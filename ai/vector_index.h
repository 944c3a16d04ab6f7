#pragma once
// The document index: one vector per chunk in an exact FAISS flat index with the L2 metric,
// held in memory only.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace faiss {
struct IndexFlatL2;
}

namespace ai {

struct Chunk {
    std::string text;
    int page = 0; // 1-based PDF page; 0 for a text file
};

class VectorIndex {
public:
    // The vectors are kept as given (no normalisation); all must have one length.
    VectorIndex(const std::vector<std::vector<float>>& vectors, std::vector<Chunk> chunks);
    ~VectorIndex();
    VectorIndex(const VectorIndex&) = delete;
    VectorIndex& operator=(const VectorIndex&) = delete;

    // The `k` chunks nearest to `query` by Euclidean distance, nearest first; all of them when
    // the index holds fewer. Chunks at no finite distance are left out; when none is left, the
    // search fails rather than give an empty context.
    std::vector<const Chunk*> nearest(const std::vector<float>& query, std::size_t k) const;

    std::size_t size() const { return chunks_.size(); }
    std::size_t dimension() const { return dimension_; }

private:
    std::size_t dimension_;
    std::unique_ptr<faiss::IndexFlatL2> index_;
    std::vector<Chunk> chunks_;
};

} // namespace ai
