#pragma once
// The document index: one vector per chunk in an exact FAISS flat index with the L2 metric,
// held in memory only.

#include "gemini/embedding_sink.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace faiss {
struct IndexFlatL2;
}

namespace documents {

struct Chunk {
    std::string text;
    int page = 0; // 1-based PDF page; 0 for a text file
    // A text file's chunk: its first and last line in the file (1-based); 0 for a PDF's.
    int first_line = 0;
    int last_line = 0;
};

// A chunk as a search found it: its squared Euclidean distance from the query, as FAISS
// measures it.
struct Neighbour {
    const Chunk* chunk;
    float distance;
};

class VectorIndex {
public:
    // Receives the chunks' vectors row by row, in any order, straight into the index's own
    // storage, so that the vectors are held once.
    class Builder final : public gemini::EmbeddingSink {
    public:
        explicit Builder(std::vector<Chunk> chunks);
        ~Builder() override;
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

        std::size_t dimension() const override { return dimension_; }
        float* row(std::size_t text, std::size_t dimension) override;
        // The index, once every chunk has its vector.
        std::unique_ptr<VectorIndex> finish() &&;

    private:
        std::vector<Chunk> chunks_;
        std::size_t dimension_ = 0;
        std::unique_ptr<faiss::IndexFlatL2> index_;
        std::vector<bool> written_;
        std::size_t rows_written_ = 0;
    };

    ~VectorIndex();
    VectorIndex(const VectorIndex&) = delete;
    VectorIndex& operator=(const VectorIndex&) = delete;

    // The vectors are kept as given (no normalisation).
    // The `k` chunks nearest to `query` by Euclidean distance, nearest first; all of them when
    // the index holds fewer. Chunks at no finite distance are left out; when none is left, the
    // search fails rather than give an empty context.
    std::vector<const Chunk*> nearest(const std::vector<float>& query, std::size_t k) const;
    // The same, each with its distance.
    std::vector<Neighbour> nearest_measured(const std::vector<float>& query, std::size_t k) const;

    std::size_t size() const { return chunks_.size(); }
    std::size_t dimension() const { return dimension_; }

private:
    VectorIndex(std::unique_ptr<faiss::IndexFlatL2> index, std::vector<Chunk> chunks,
                std::size_t dimension);

    std::size_t dimension_;
    std::unique_ptr<faiss::IndexFlatL2> index_;
    std::vector<Chunk> chunks_;
};

} // namespace documents
