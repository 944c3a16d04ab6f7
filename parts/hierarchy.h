#pragma once
// The hierarchy text of one product: a header line, then one line per part, depth-first in
// pre-order, indented with U+3000 by level, down to level five.

#include "common/waiting.h"
#include "parts/database.h"
#include "parts/product_reader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parts {

// The product id of a product entry: the text before its first comma, or the whole text when
// it holds no comma (a typed id). Nothing is trimmed.
std::string product_id_from_entry(std::string_view entry);

// The level prefix: level - 1 ideographic spaces, then "階層".
std::string level_prefix(int level);

// Repeated item names multiply the lines of a walk; no real product comes near this many.
inline constexpr std::size_t k_max_hierarchy_lines = 2'000'000;

// How one walk runs: its bounds, who is told while it reads, and where its statements read.
struct WalkOptions {
    std::size_t max_lines = k_max_hierarchy_lines;             // lines of the text, header included
    std::chrono::milliseconds query_time = k_query_time_limit; // of each query
    common::WaitHook on_wait{}; // told while the walk's statements run; may throw to stop it
    // Where the statements read: the product's copy where that is exact (ProductReader).
    ProductReader::Source source = ProductReader::Source::copy_where_exact;
    std::int64_t copy_bytes = ProductReader::k_max_copied_bytes; // the copy's bound
};

// Walks the product's tree through the children query and returns the whole text. Any
// database failure propagates before anything is returned, and so does a text that would
// pass `options.max_lines` (DatabaseError naming the limit).
std::string build_hierarchy_text(const std::string& dbname, const std::string& product_id,
                                 const WalkOptions& options = {});

// One place where a part stands in a product's tree: its line's level and the names of the
// lines above it, level 1 first, as the product's text shows them.
struct PartUse {
    int level = 0;
    std::vector<std::string> above;
    bool operator==(const PartUse&) const = default;
};

// The places of a part in one product, in the order of its text.
struct ProductUses {
    std::string entry; // the product list's entry
    std::string product_id;
    std::string product_name;
    std::vector<PartUse> uses;
};

struct PartUses {
    std::string name;
    std::vector<ProductUses> products; // those that use the part, in the product list's order
    std::size_t uses = 0;              // places in all
    std::size_t products_read = 0;     // the products of the list
    std::size_t table_scans = 0;       // reads through `meisai` (ProductReader::table_scans)
};

// Where a part is used: every line of every product's text whose part name is `name`, byte for
// byte, found by the same walk that makes the text, on one connection and in one read
// transaction. One scan first finds the products with a row of that name; only they are walked,
// each in turn, their rows copied together in as few scans as the copy's bound allows
// (ProductReader::read_in_turn). Each product's walk keeps to `options`; past `max_places` places
// in all, DatabaseError names that bound (the result's lines are bounded as a tree's).
PartUses find_part_uses(const std::string& dbname, const std::string& name,
                        const WalkOptions& options = {},
                        std::size_t max_places = k_max_hierarchy_lines);

} // namespace parts
