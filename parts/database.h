#pragma once
// Read access to the parts database: the product list and the children query. Every query
// opens its own connection and closes it before the caller sees the rows.

#include <stdexcept>
#include <string>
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

inline constexpr int k_deepest_level = 5;

// Text form of a stored value, the same everywhere (product entries, hierarchy lines and the
// parent name of the next children query):
//   integer -> its decimal digits, with '-' when negative;
//   text    -> as stored; it must be valid UTF-8;
//   real    -> SQLite's own rendering ("2.5", "3.0");
//   BLOB    -> its bytes taken as text; they must be valid UTF-8;
//   NULL    -> the empty text. A NULL parent column still never matches, since SQL's NULL
//              equals nothing.
// Product entries: "<id>,<name>,<bikou>" for every row of `seihin`, ordered by id.
std::vector<std::string> product_list(const std::string& dbname);

// Rows of `meisai` of product `product_id` at `level` (1 to 5) whose parent column (k1name for
// level 2 ... k4name for level 5) equals `parent`; `parent` is ignored for level 1. Values are
// bound as text, so quotes, commas and digits are matched as SQLite's comparison rules say.
std::vector<ChildRow> children(const std::string& dbname, const std::string& product_id, int level,
                               const std::string& parent);

} // namespace parts
