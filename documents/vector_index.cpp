#include "documents/vector_index.h"

#include <faiss/IndexFlat.h>

#include <algorithm>

namespace documents {
namespace {

// FAISS's label type: `faiss::Index::idx_t` in 1.7.3, only `faiss::idx_t` in 1.11; the vector
// count is of that type in both.
using Label = decltype(faiss::Index::ntotal);

} // namespace

// FAISS aborts on misuse, so counts and lengths are checked before it sees them.
VectorIndex::Builder::Builder(std::vector<Chunk> chunks)
    : chunks_(std::move(chunks)), written_(chunks_.size(), false) {}

VectorIndex::Builder::~Builder() = default;

float* VectorIndex::Builder::row(std::size_t text, std::size_t dimension) {
    if (text >= chunks_.size()) throw gemini::ServiceError("the index needs one vector per chunk");
    if (dimension == 0) throw gemini::ServiceError("the embeddings are empty");
    if (dimension_ == 0) {
        // The first vector fixes the length; the storage for all of them is made at once.
        dimension_ = dimension;
        index_ = std::make_unique<faiss::IndexFlatL2>(static_cast<Label>(dimension));
        index_->codes.resize(chunks_.size() * dimension * sizeof(float));
    } else if (dimension != dimension_) {
        throw gemini::differing_lengths(dimension, dimension_);
    }
    if (!written_[text]) {
        written_[text] = true;
        ++rows_written_;
    }
    return index_->get_xb() + text * dimension_;
}

std::unique_ptr<VectorIndex> VectorIndex::Builder::finish() && {
    if (chunks_.empty()) throw gemini::ServiceError("no vectors to index");
    if (rows_written_ != chunks_.size())
        throw gemini::ServiceError("the index needs one vector per chunk");
    index_->ntotal = static_cast<Label>(chunks_.size());
    return std::unique_ptr<VectorIndex>(
        new VectorIndex(std::move(index_), std::move(chunks_), dimension_));
}

VectorIndex::VectorIndex(std::unique_ptr<faiss::IndexFlatL2> index, std::vector<Chunk> chunks,
                         std::size_t dimension)
    : dimension_(dimension), index_(std::move(index)), chunks_(std::move(chunks)) {}

VectorIndex::~VectorIndex() = default;

std::vector<const Chunk*> VectorIndex::nearest(const std::vector<float>& query,
                                               std::size_t k) const {
    std::vector<const Chunk*> found;
    for (const Neighbour& neighbour : nearest_measured(query, k)) found.push_back(neighbour.chunk);
    return found;
}

std::vector<Neighbour> VectorIndex::nearest_measured(const std::vector<float>& query,
                                                     std::size_t k) const {
    if (query.size() != dimension_) {
        throw gemini::ServiceError("the question's embedding has length " +
                                   std::to_string(query.size()) + ", the document's " +
                                   std::to_string(dimension_));
    }
    k = std::min(k, chunks_.size());
    std::vector<float> distances(k);
    std::vector<Label> labels(k);
    index_->search(1, query.data(), static_cast<Label>(k), distances.data(), labels.data());
    std::vector<Neighbour> found;
    found.reserve(k);
    // A distance that overflows leaves its place empty (label -1); only real finds are used.
    for (std::size_t i = 0; i < k; ++i) {
        if (labels[i] >= 0) {
            found.push_back({&chunks_[static_cast<std::size_t>(labels[i])], distances[i]});
        }
    }
    if (found.empty()) {
        throw gemini::ServiceError(
            "the search found no chunk at a finite distance from the question");
    }
    return found;
}

} // namespace documents
