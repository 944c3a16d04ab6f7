#pragma once
// The rows of one product's tree as the walk reads them, level by level, on one connection and
// in one read transaction, so that they all come from one state of the file.

#include "common/waiting.h"
#include "parts/database.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parts {

struct WalkKeys;

// Where the names can be compared by their bytes (no index on `meisai`, its parent columns
// BINARY, the database in UTF-8, and no number among the product's parent values), the product's
// rows are read once, in the table's scan order, and held in memory: each level's rows under the
// names are then found by a hash lookup, in the order the statements would yield them, and
// nothing more is read. The rows are bounded as the copy is (k_max_copied_rows, and their bytes
// by the copy's bound). Elsewhere, where that keeps every result exactly as it is, the product's
// rows are first read into an in-memory TEMP copy of `meisai` (one scan of the table,
// `where id = ?` bound as text), declared with `meisai`'s own column affinities and collations and
// filled in its scan order, and the statements then run on the copy (an unqualified `meisai` names
// the temp schema's table first). Where `meisai` has indexes, the copy is filled in the order of
// its rowids and carries the same indexes and the table's sqlite_stat1 figures, and it is taken
// only where every statement of the walk has the same plan on it as on the table (EXPLAIN QUERY
// PLAN): the same indexes walked over rows in the same order yield them in the same order. The copy
// stands aside, and the statements read `meisai` itself, where it could change a result: an index
// is partial, on an expression, on a column the copy does not hold, a constraint's, or on a WITHOUT
// ROWID table (other than its own key); the table has sqlite_stat4 figures; a plan differs; it
// is a view, a virtual or a STRICT table; its column metadata cannot be read or declared again;
// or the product has more than k_max_copied_rows rows. Nothing is written to the file: the copy
// lives in memory (temp_store=MEMORY), written with query_only lifted for its statements alone and
// an authorizer that refuses every write outside the temp schema (TempWritesOnly).
class ProductReader {
public:
    enum class Source {
        copy_where_exact, // the rows held in memory, else the copy, where exact; else the table
        temp_copy_where_exact, // the copy where it keeps every result, else the table
        table,                 // the table itself, always (the measure the others are held to)
    };

    // The copy's bounds: past either the walk reads the table itself. The bytes are what SQLite
    // may allocate while it makes the copy, the row being read included, so that rows the walk
    // would never reach cost it little: at most 16 MiB more than the walk on the table takes,
    // room for a few hundred thousand rows of short names, far past every real product (a copy pays
    // off on the walk's four levels below the first, not on its size).
    static constexpr std::size_t k_max_copied_rows = 2'000'000;
    static constexpr std::int64_t k_max_copied_bytes = std::int64_t{16} * 1024 * 1024;

    // Opens the connection, begins the read transaction and makes the copy where it may. The
    // hook is told while the copy is made and while every statement runs, and may throw to stop
    // them; each statement is stopped past `time_limit`.
    ProductReader(const std::string& dbname, const std::string& product_id,
                  std::chrono::milliseconds time_limit, common::WaitHook on_wait,
                  Source source = Source::copy_where_exact,
                  std::int64_t max_copied_bytes = k_max_copied_bytes);
    // A reader for several products in turn, on one connection and in one read transaction: no
    // product's rows are read until switch_to names one.
    ProductReader(const std::string& dbname, std::chrono::milliseconds time_limit,
                  common::WaitHook on_wait, Source source = Source::copy_where_exact,
                  std::int64_t max_copied_bytes = k_max_copied_bytes);

    // From now on the statements read this product's rows: its copy is made as at the start
    // (the previous product's goes), in the same transaction.
    void switch_to(const std::string& product_id);
    // Readies the products of `product_ids` to be read one after the other, in that order, by
    // switch_to_next. Where the copy may stand, their ids are converted at once and their rows
    // copied from as few scans of the table as the copy's bytes allow: all of them in one copy
    // where they fit, else in groups of consecutive products measured by one scan more. Each
    // product's statements then read that copy through an index on (id, kaiso), which yields
    // its rows in the table's scan order as its own copy would. Where a group cannot be copied,
    // or the copy may not stand, each product is read as switch_to reads it.
    void read_in_turn(std::vector<std::string> product_ids);
    // The statements read the next product of read_in_turn's.
    void switch_to_next();
    // The product list's rows (parts/database.h: product_list), read in the transaction.
    std::vector<ProductRow> product_rows();
    // For each of `product_ids`, whether a row of its own (its id compared with `meisai.id` as
    // the walk compares it) holds a part name that a line would show as `name`: a bound for
    // what the product's walk can find, from one scan of the table.
    std::vector<bool> products_with_part(const std::vector<std::string>& product_ids,
                                         const std::string& name);
    ~ProductReader();
    ProductReader(const ProductReader&) = delete;
    ProductReader& operator=(const ProductReader&) = delete;

    // How many times the reader has read through `meisai` to find the rows of some products:
    // each copy made or tried, and products_with_part (the statements that read the table
    // itself, where no copy stands, are not counted).
    std::size_t table_scans() const { return table_scans_; }

    // Whether the statements read the copy (or the rows are held); where not, why not.
    bool on_copy() const { return why_not_copied_.empty(); }
    // Whether the product's rows are held in memory, where nothing more is read.
    bool held() const { return held_ != nullptr; }
    const std::string& why_not_copied() const { return why_not_copied_; }

    // The product's rows at `level`, each handed to `take` as SQLite yields it: at level 1 all of
    // them (`parents` aside), at 2 to 5 those under any of `parents` (parts/level_query.h:
    // read_level). Their texts are valid during the call only.
    void for_each_row_of_level(int level, const std::vector<std::string_view>& parents,
                               const RowTaker& take);
    // Whether the product may have rows at `level`: false only where its rows are held and none
    // is at that level.
    bool may_have_rows_at(int level) const;
    // The same at level 1, collected.
    std::vector<ChildRow> level_one();
    // The same at a level below the first, each row made a LevelRow.
    void for_each_child_of_level(int level, const std::vector<std::string>& parents,
                                 const std::function<void(LevelRow&&)>& take);

private:
    struct Connection;
    struct Turns;
    struct Held;
    std::string decide_and_copy(Source source, std::int64_t max_copied_bytes);
    std::optional<std::string> hold_rows(const std::string& affinities, std::int64_t max_bytes);
    void take_held_rows(int level, const std::vector<std::string_view>& parents,
                        const RowTaker& take);
    void convert_keys(const std::string& keys_sql);
    void drop_copy();
    bool copy_turns(std::size_t first, std::size_t to);
    std::size_t copy_next_group(std::size_t first);
    void measure_turns();

    std::unique_ptr<Connection> connection_;
    std::unique_ptr<WalkKeys> keys_;
    std::chrono::milliseconds time_limit_;
    common::WaitHook on_wait_; // a copy: the caller's may be a temporary
    Source source_;
    std::int64_t max_copied_bytes_;
    std::string why_not_copied_;
    bool copied_ = false; // a product's copy (or a group's) stands in the temp schema
    std::unique_ptr<Turns> turns_;
    std::unique_ptr<Held> held_;
    std::size_t table_scans_ = 0;
    std::int64_t copied_bytes_ = 0; // walk_fits's count for the copy being made
};

} // namespace parts
