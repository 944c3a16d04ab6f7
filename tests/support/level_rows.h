#pragma once
// The rows of one level as the walk's reader reads them from the table itself, whole, for tests
// that look at a level's rows rather than at the text of a walk.

#include "parts/database.h"
#include "parts/product_reader.h"

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<parts::ChildRow>
level_one_rows(const std::string& dbname, const std::string& product_id,
               std::chrono::milliseconds time_limit = parts::k_query_time_limit) {
    parts::ProductReader reader(dbname, product_id, time_limit, {},
                                parts::ProductReader::Source::table);
    return reader.level_one();
}

inline std::vector<parts::LevelRow>
children_of_level(const std::string& dbname, const std::string& product_id, int level,
                  const std::vector<std::string>& parents,
                  std::chrono::milliseconds time_limit = parts::k_query_time_limit) {
    parts::ProductReader reader(dbname, product_id, time_limit, {},
                                parts::ProductReader::Source::table);
    std::vector<parts::LevelRow> rows;
    reader.for_each_child_of_level(level, parents,
                                   [&](parts::LevelRow&& row) { rows.push_back(std::move(row)); });
    return rows;
}

} // namespace test_support
