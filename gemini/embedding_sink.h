#pragma once
// Where the vectors of embedding replies go, so that a reader of the replies and the store of
// the vectors need not know each other.

#include "gemini/service_error.h"

#include <cstddef>
#include <vector>

namespace gemini {

// One row of `dimension` numbers per text, written in place, in whatever order the replies come.
class EmbeddingSink {
public:
    virtual ~EmbeddingSink() = default;
    // The length of every vector so far; 0 before the first.
    virtual std::size_t dimension() const = 0;
    // The row of text `text` for a vector of `dimension` numbers; the first call fixes the
    // dimension, a later one with another throws ServiceError.
    virtual float* row(std::size_t text, std::size_t dimension) = 0;
};

// The vectors as std::vector each, one per text, grown to the highest text written.
class VectorsSink final : public EmbeddingSink {
public:
    explicit VectorsSink(std::size_t count = 0) : vectors(count) {}
    std::size_t dimension() const override { return dimension_; }
    float* row(std::size_t text, std::size_t dimension) override;
    std::vector<std::vector<float>> vectors;

private:
    std::size_t dimension_ = 0;
};

// The failure for a vector of `length` numbers among vectors of `expected`.
ServiceError differing_lengths(std::size_t length, std::size_t expected);

} // namespace gemini
