#pragma once
// Every row of one level at once, for tests that look at a level's rows as a whole.

#include "parts/database.h"

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<parts::LevelRow>
children_of_level(const std::string& dbname, const std::string& product_id, int level,
                  const std::vector<std::string>& parents,
                  std::chrono::milliseconds time_limit = parts::k_query_time_limit) {
    std::vector<parts::LevelRow> rows;
    parts::for_each_child_of_level(dbname, product_id, level, parents, time_limit, {},
                                   [&](parts::LevelRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}

} // namespace test_support
