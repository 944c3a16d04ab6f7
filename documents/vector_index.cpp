#include "documents/vector_index.h"

#include <faiss/IndexFlat.h>
#include <faiss/utils/distances.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace documents {
namespace {

// FAISS's label type: `faiss::Index::idx_t` in 1.7.3, only `faiss::idx_t` in 1.11; the vector
// count is of that type in both.
using Label = decltype(faiss::Index::ntotal);

// The squared Euclidean distance of each of `count` rows of `dimension` floats from `query`, into
// `out`: a first measure, whose rounding differs from FAISS's in the last bits (the sums run in
// another order), but by no more than nearest_measured allows for.
using DistancesFn = void (*)(const float* rows, std::size_t count, std::size_t dimension,
                             const float* query, float* out);

void distances_portable(const float* rows, std::size_t count, std::size_t dimension,
                        const float* query, float* out) {
    for (std::size_t r = 0; r < count; ++r, rows += dimension) {
        std::array<float, 8> sums{};
        std::size_t i = 0;
        for (; i + 8 <= dimension; i += 8) {
            for (std::size_t j = 0; j < 8; ++j) {
                const float difference = rows[i + j] - query[i + j];
                sums[j] += difference * difference;
            }
        }
        float sum = 0;
        for (const float part : sums) sum += part;
        for (; i < dimension; ++i) sum += (rows[i] - query[i]) * (rows[i] - query[i]);
        out[r] = sum;
    }
}

#if defined(__x86_64__)
// 32 floats a step in four sums of eight, so that the additions overlap.
__attribute__((target("avx2,fma"))) void distances_avx2(const float* rows, std::size_t count,
                                                        std::size_t dimension, const float* query,
                                                        float* out) {
    for (std::size_t r = 0; r < count; ++r, rows += dimension) {
        __m256 sum0 = _mm256_setzero_ps();
        __m256 sum1 = _mm256_setzero_ps();
        __m256 sum2 = _mm256_setzero_ps();
        __m256 sum3 = _mm256_setzero_ps();
        std::size_t i = 0;
        for (; i + 32 <= dimension; i += 32) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(rows + i), _mm256_loadu_ps(query + i));
            const __m256 d1 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 8), _mm256_loadu_ps(query + i + 8));
            const __m256 d2 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 16), _mm256_loadu_ps(query + i + 16));
            const __m256 d3 =
                _mm256_sub_ps(_mm256_loadu_ps(rows + i + 24), _mm256_loadu_ps(query + i + 24));
            sum0 = _mm256_fmadd_ps(d0, d0, sum0);
            sum1 = _mm256_fmadd_ps(d1, d1, sum1);
            sum2 = _mm256_fmadd_ps(d2, d2, sum2);
            sum3 = _mm256_fmadd_ps(d3, d3, sum3);
        }
        for (; i + 8 <= dimension; i += 8) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(rows + i), _mm256_loadu_ps(query + i));
            sum0 = _mm256_fmadd_ps(d0, d0, sum0);
        }
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(sum0, sum1), _mm256_add_ps(sum2, sum3));
        __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
        half = _mm_add_ps(half, _mm_movehl_ps(half, half));
        half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
        float total = _mm_cvtss_f32(half);
        for (; i < dimension; ++i) total += (rows[i] - query[i]) * (rows[i] - query[i]);
        out[r] = total;
    }
}
#endif

DistancesFn fastest_distances() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &distances_avx2;
#endif
    return &distances_portable;
}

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

// FAISS's flat search keeps the `k` rows least by (distance, row) among those nearer than
// FLT_MAX, with the distance of faiss::fvec_L2sqr. A first pass measures every row by a faster
// sum (fastest_distances); a sum of n squares rounded in any order is within a factor
// 1 ± (n + 2)·u of the exact one (u = FLT_EPSILON / 2), so with e four times that bound, a row
// among FAISS's k has a first measure of at most F·((1 + e) / (1 − e))² (F: the k-th least first
// measure), and a little for sums near the least normal float. Only the rows within that are
// measured again by FAISS's own function and ordered as FAISS orders them: the same rows, the
// same distances, ties in the same order. Where the bound is not finite, FAISS searches itself.
std::vector<Neighbour> VectorIndex::nearest_measured(const std::vector<float>& query,
                                                     std::size_t k) const {
    if (query.size() != dimension_) {
        throw gemini::ServiceError("the question's embedding has length " +
                                   std::to_string(query.size()) + ", the document's " +
                                   std::to_string(dimension_));
    }
    k = std::min(k, chunks_.size());
    const float* rows = index_->get_xb();
    std::vector<float> first(chunks_.size());
    static const DistancesFn measure = fastest_distances();
    measure(rows, chunks_.size(), dimension_, query.data(), first.data());
    std::vector<float> least;
    least.reserve(first.size());
    for (const float distance : first) {
        if (distance < FLT_MAX) least.push_back(distance);
    }
    const double e = 4.0 * static_cast<double>(dimension_ + 2) * (FLT_EPSILON / 2.0);
    double bound = HUGE_VAL;
    if (least.size() >= k && k > 0 && e < 0.25) {
        std::nth_element(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(k - 1),
                         least.end());
        const double widen = (1.0 + e) / (1.0 - e);
        bound = static_cast<double>(least[k - 1]) * widen * widen +
                4.0 * static_cast<double>(dimension_ + 2) * FLT_MIN;
    }
    std::vector<Neighbour> found;
    if (bound < FLT_MAX / 4.0) {
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t row = 0; row < first.size(); ++row) {
            if (static_cast<double>(first[row]) > bound) continue;
            const float distance =
                faiss::fvec_L2sqr(query.data(), rows + row * dimension_, dimension_);
            if (distance < FLT_MAX) near.emplace_back(distance, row);
        }
        const std::size_t kept = std::min(k, near.size());
        std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(kept),
                          near.end());
        found.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            found.push_back({&chunks_[near[i].second], near[i].first});
        }
    } else {
        std::vector<float> distances(k);
        std::vector<Label> labels(k);
        index_->search(1, query.data(), static_cast<Label>(k), distances.data(), labels.data());
        // A distance that overflows leaves its place empty (label -1); only real finds are used.
        for (std::size_t i = 0; i < k; ++i) {
            if (labels[i] >= 0) {
                found.push_back({&chunks_[static_cast<std::size_t>(labels[i])], distances[i]});
            }
        }
    }
    if (found.empty()) {
        throw gemini::ServiceError(
            "the search found no chunk at a finite distance from the question");
    }
    return found;
}

} // namespace documents
