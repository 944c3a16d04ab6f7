/*
 * Grows a list of equally long vectors on demand, with the first nonzero length binding every
 * later row.
 */
#include "gemini/embedding_sink.h"

#include <string>

namespace gemini {

ServiceError differing_lengths(std::size_t length, std::size_t expected) {
    return ServiceError{"the service returned embeddings of differing lengths (" +
                        std::to_string(length) + " and " + std::to_string(expected) + ")"};
}

float* VectorsSink::row(std::size_t text, std::size_t dimension) {
    if (dimension_ != 0 && dimension != dimension_) throw differing_lengths(dimension, dimension_);
    dimension_ = dimension;
    if (vectors.size() <= text) vectors.resize(text + 1);
    // A row asked for twice is zeroed again, so the numbers written earlier are lost.
    vectors[text].assign(dimension, 0.0F);
    return vectors[text].data();
}

} // namespace gemini
