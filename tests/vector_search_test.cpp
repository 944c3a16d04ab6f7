// The document index's search against FAISS's own flat search over the same vectors: the same
// chunks, the same distances to the bit, ties in the same order, on vectors made to round apart.

#include "documents/vector_index.h"
#include "support/index_of.h"

#include <faiss/IndexFlat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Vectors = std::vector<std::vector<float>>;

struct Found {
    std::vector<std::size_t> rows;
    std::vector<float> distances;
    bool operator==(const Found&) const = default;
};

Found faiss_search(const Vectors& vectors, const std::vector<float>& query, std::size_t k) {
    const std::size_t dimension = query.size();
    faiss::IndexFlatL2 index(static_cast<int>(dimension));
    std::vector<float> all;
    for (const auto& v : vectors) all.insert(all.end(), v.begin(), v.end());
    index.add(static_cast<decltype(index.ntotal)>(vectors.size()), all.data());
    k = std::min(k, vectors.size());
    std::vector<float> distances(k);
    std::vector<decltype(index.ntotal)> labels(k);
    index.search(1, query.data(), static_cast<decltype(index.ntotal)>(k), distances.data(),
                 labels.data());
    Found found;
    for (std::size_t i = 0; i < k; ++i) {
        if (labels[i] < 0) continue;
        found.rows.push_back(static_cast<std::size_t>(labels[i]));
        found.distances.push_back(distances[i]);
    }
    return found;
}

// Each chunk's text is its row's number.
Found our_search(const Vectors& vectors, const std::vector<float>& query, std::size_t k) {
    std::vector<documents::Chunk> chunks;
    for (std::size_t i = 0; i < vectors.size(); ++i) chunks.push_back({std::to_string(i)});
    const auto index = test_support::index_of(vectors, std::move(chunks));
    Found found;
    try {
        for (const documents::Neighbour& n : index->nearest_measured(query, k)) {
            found.rows.push_back(std::stoul(n.chunk->text));
            found.distances.push_back(n.distance);
        }
    } catch (const gemini::ServiceError&) {
        // none at a finite distance: FAISS finds none either
    }
    return found;
}

std::vector<float> normal_vector(std::mt19937& random, std::size_t dimension, float spread) {
    std::normal_distribution<float> normal(0.0F, spread);
    std::vector<float> v(dimension);
    for (float& x : v) x = normal(random);
    return v;
}

// Rows whose exact distances from the query are equal but whose sums round apart: one vector's
// values in other orders (from a query of zeros), with copies of the same row among them.
Vectors permutations(std::mt19937& random, std::size_t count, std::size_t dimension) {
    Vectors rows(count, normal_vector(random, dimension, 0.02F));
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 7 != 3) std::shuffle(rows[i].begin(), rows[i].end(), random);
    }
    return rows;
}

TEST(VectorSearch, FindsWhatFaissFindsToTheBit) {
    std::mt19937 random(11);
    const float huge = 3.0e19F;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vectors rows;
        std::vector<float> query;
    };
    std::vector<Case> cases;
    for (const std::size_t dimension : {1, 7, 37, 768, 3072}) {
        Vectors rows;
        for (int i = 0; i < 600; ++i) rows.push_back(normal_vector(random, dimension, 0.02F));
        for (int i = 0; i < 40; ++i) rows.push_back(rows[static_cast<std::size_t>(i * 13)]);
        cases.push_back({"random rows with copies", rows, normal_vector(random, dimension, 0.02F)});
        cases.push_back({"the query among them", rows, rows[17]});
        cases.push_back({"permuted values from zero", permutations(random, 400, dimension),
                         std::vector<float>(dimension, 0.0F)});
        Vectors tiny;
        for (int i = 0; i < 300; ++i) tiny.push_back(normal_vector(random, dimension, 1e-21F));
        cases.push_back(
            {"squares below the least normal float", tiny, std::vector<float>(dimension, 0.0F)});
        Vectors odd = rows;
        odd[2].assign(dimension, huge); // its square overflows
        odd[5][0] = nan;
        odd[9].assign(dimension, std::numeric_limits<float>::infinity());
        cases.push_back({"rows at no finite distance", odd, rows[100]});
    }
    cases.push_back({"every row past FLT_MAX", Vectors(20, std::vector<float>(4, huge)),
                     std::vector<float>(4, -huge)});
    Vectors far(30, std::vector<float>(4, 0.0F));
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i][0] = 1.0e18F + static_cast<float>(i) * 1e12F;
    cases.push_back({"distances near FLT_MAX", far, std::vector<float>(4, 0.0F)});
    int differing_first_measures = 0;
    for (const Case& c : cases) {
        for (const std::size_t k :
             {std::size_t{1}, std::size_t{3}, std::size_t{10}, c.rows.size(), c.rows.size() + 5}) {
            const Found expected = faiss_search(c.rows, c.query, k);
            EXPECT_EQ(our_search(c.rows, c.query, k), expected)
                << c.name << ", dimension " << c.query.size() << ", k " << k;
        }
        // The check is only as strong as its rows' rounding: FAISS's sums and a plain sum in
        // another order should disagree somewhere.
        for (const auto& row : c.rows) {
            float forward = 0;
            float backward = 0;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const float a = row[i] - c.query[i];
                const float b = row[row.size() - 1 - i] - c.query[row.size() - 1 - i];
                forward += a * a;
                backward += b * b;
            }
            if (forward != backward) ++differing_first_measures;
        }
    }
    EXPECT_GT(differing_first_measures, 1000) << "too few rows whose sums round apart";
}

} // namespace
