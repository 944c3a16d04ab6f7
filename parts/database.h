#pragma once
// The parts database as the rest of the program sees it: its failures, its rows' text forms and
// the product list. The hierarchy walk reads it through parts::ProductReader.

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parts {

// A failure reading the database; the description is SQLite's own message where it has one.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of a children query: the text forms of its `kaiso` and `hinmei`.
struct ChildRow {
    std::string kaiso;
    std::string hinmei;
    bool operator==(const ChildRow&) const = default;
};

// One row of a level below the first: the index, in the list of parent names given, of the
// name whose children it holds, and the row itself.
struct LevelRow {
    std::size_t parent;
    ChildRow row;
};

// A row as the walk's reader hands it over, its texts valid during the call only: the index of
// its parent's name among those given (0 at level 1), and the text forms of its `kaiso` and
// `hinmei`.
struct RowView {
    std::size_t parent;
    std::string_view kaiso;
    std::string_view hinmei;
};
using RowTaker = std::function<void(const RowView&)>;

inline constexpr int k_deepest_level = 5;

// A single query that runs longer than this is stopped and fails (a crafted file, such as a
// `meisai` that is a recursive view without end, would otherwise run for ever).
inline constexpr std::chrono::milliseconds k_query_time_limit{60000};

// Text form of a stored value, the same everywhere (product entries, hierarchy lines and the
// parent name of the next children query):
//   integer -> its decimal digits, with '-' when negative;
//   text    -> as stored; it must be valid UTF-8;
//   real    -> SQLite's own rendering ("2.5", "3.0");
//   BLOB    -> its bytes taken as text; they must be valid UTF-8;
//   NULL    -> the empty text. A NULL parent column still never matches, since SQL's NULL
//              equals nothing.
// One row of `seihin` in text form, and its entry in the product list.
struct ProductRow {
    std::string id;
    std::string name;
    std::string bikou;
    std::string entry() const; // "<id>,<name>,<bikou>"
};

// The product list is read whole at the start and held while the program runs: past this many
// bytes of entries (UTF-8) it is refused, with DatabaseError saying so. A million entries of a
// 30-character Japanese name and note take about 90 MB.
inline constexpr std::size_t k_max_product_list_bytes = std::size_t{96} * 1024 * 1024;

// Product entries: "<id>,<name>,<bikou>" for every row of `seihin`, ordered by id, read on a
// connection of its own, each handed to `take` as it is read (the text is valid only during
// the call), within k_max_product_list_bytes.
void read_product_list(const std::string& dbname, const std::function<void(std::string_view)>& take,
                       std::chrono::milliseconds time_limit = k_query_time_limit,
                       std::size_t max_bytes = k_max_product_list_bytes);

// The same, collected.
std::vector<std::string> product_list(const std::string& dbname,
                                      std::chrono::milliseconds time_limit = k_query_time_limit);

} // namespace parts
