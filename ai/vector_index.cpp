/*
 * Keeps document chunks beside a FAISS index of their vectors and finds the chunks closest to a
 * query vector. The two are tied by position alone: row i of the index belongs to chunks_[i], so a
 * label from a search is directly a chunk's place. The index is filled once, in the constructor,
 * and only read afterwards.
 */
#include "ai/vector_index.h"

#include "ai/gemini_replies.h"

#include <faiss/IndexFlat.h>

namespace ai {

// FAISS aborts on misuse, so counts and lengths are checked before it sees them.
VectorIndex::VectorIndex(const std::vector<std::vector<float>>& vectors, std::vector<Chunk> chunks)
    : dimension_(vectors.empty() ? 0 : vectors.front().size()), chunks_(std::move(chunks)) {
    if (vectors.empty()) throw ServiceError("no vectors to index");
    // Compares chunks_, since the parameter has already been moved from.
    if (vectors.size() != chunks_.size()) {
        throw ServiceError("the index needs one vector per chunk");
    }
    if (dimension_ == 0) throw ServiceError("the embeddings are empty");
    std::vector<float> flat;
    flat.reserve(vectors.size() * dimension_);
    for (const auto& vector : vectors) {
        if (vector.size() != dimension_) throw ServiceError("the embeddings differ in length");
        // FAISS takes one block, row after row: with length 3, the second vector fills places 3 to
        // 5.
        flat.insert(flat.end(), vector.begin(), vector.end());
    }
    index_ = std::make_unique<faiss::IndexFlatL2>(static_cast<faiss::Index::idx_t>(dimension_));
    index_->add(static_cast<faiss::Index::idx_t>(vectors.size()), flat.data());
}

// Defined here because destroying the unique_ptr needs the complete FAISS type, which the header
// only declares.
VectorIndex::~VectorIndex() = default;

// The returned pointers refer into chunks_ and are valid only while this index lives.
std::vector<const Chunk*> VectorIndex::nearest(const std::vector<float>& query,
                                               std::size_t k) const {
    if (query.size() != dimension_) {
        throw ServiceError("the question's embedding has length " + std::to_string(query.size()) +
                           ", the document's " + std::to_string(dimension_));
    }
    k = std::min(k, chunks_.size());
    std::vector<float> distances(k);
    std::vector<faiss::Index::idx_t> labels(k);
    index_->search(1, query.data(), static_cast<faiss::Index::idx_t>(k), distances.data(),
                   labels.data());
    std::vector<const Chunk*> found;
    found.reserve(k);
    // A distance that overflows leaves its place empty (label -1); only real finds are used.
    for (const auto label : labels) {
        if (label >= 0) found.push_back(&chunks_[static_cast<std::size_t>(label)]);
    }
    if (found.empty()) {
        throw ServiceError("the search found no chunk at a finite distance from the question");
    }
    return found;
}

} // namespace ai
