#pragma once
// A document index built from vectors at hand, as the set-up builds it from replies.

#include "documents/vector_index.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace test_support {

inline std::unique_ptr<documents::VectorIndex>
index_of(const std::vector<std::vector<float>>& vectors, std::vector<documents::Chunk> chunks) {
    documents::VectorIndex::Builder builder(std::move(chunks));
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        std::copy(vectors[i].begin(), vectors[i].end(), builder.row(i, vectors[i].size()));
    }
    return std::move(builder).finish();
}

} // namespace test_support
