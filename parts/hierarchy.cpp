#include "parts/hierarchy.h"

#include "common/waiting.h"
#include "parts/product_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace parts {
namespace {

constexpr std::string_view k_ideographic_space = "\u3000";

constexpr std::size_t k_no_children = static_cast<std::size_t>(-1);

// A row of the tree, and where its name's children are: the group of that name at the level
// below (k_no_children where there is none, or no level below).
struct Node {
    ChildRow row;
    std::size_t children = k_no_children;
};

// The children of every distinct name of the level above, in the order SQLite yielded them:
// groups[i] holds the children of the i-th name.
struct Level {
    std::vector<std::vector<Node>> groups;
};

// Counts the lines of the text while the levels are read, so that a tree past the limit stops
// at once instead of after every level's rows are held. A row under a name gives one line for
// every line of that name at the level above.
class LineCount {
public:
    explicit LineCount(std::size_t max_lines) : max_lines_(max_lines) {}

    // A row under a name listed `times` times at the level above.
    void add(std::uint64_t times) {
        lines_ += times;
        if (lines_ > max_lines_) {
            throw DatabaseError("the hierarchy has more than " + std::to_string(max_lines_) +
                                " lines; it is not shown");
        }
    }

private:
    std::uint64_t lines_ = 1; // the header
    std::size_t max_lines_;
};

// The rows of one level as the level below asks for them: each row with how often it is
// listed in the text.
struct Listed {
    Node* node;
    std::uint64_t times;
};

// The distinct names of a level's rows, first appearance first, and how often each is listed
// (the sum over its rows); each row learns the index of its name, which is the index of that
// name's group at the level below. One hash lookup per row, on the rows' own text.
struct Names {
    std::vector<std::string> names;
    std::vector<std::uint64_t> times;
};

Names distinct_names(const std::vector<Listed>& rows, common::Pacer& pacer) {
    Names distinct;
    std::unordered_map<std::string_view, std::size_t> index_of;
    index_of.reserve(rows.size());
    for (const Listed& listed : rows) {
        const std::string& name = listed.node->row.hinmei;
        const auto [it, added] = index_of.try_emplace(name, distinct.names.size());
        if (added) {
            distinct.names.push_back(name);
            distinct.times.push_back(0);
        }
        distinct.times[it->second] += listed.times;
        listed.node->children = it->second;
        pacer.step();
    }
    // Freeing a million entries in one piece takes a while: a step at a time.
    for (auto it = index_of.begin(); it != index_of.end(); it = index_of.erase(it)) pacer.step();
    return distinct;
}

// The level-n rows of the names, grouped by name; `next` gets every row with how often it is
// listed (its name's count), in the order of the groups.
Level group_children(ProductReader& reader, int level, const Names& parents, LineCount& lines,
                     std::vector<Listed>& next, common::Pacer& pacer) {
    Level result;
    result.groups.resize(parents.names.size());
    reader.for_each_child_of_level(level, parents.names, [&](LevelRow&& found) {
        lines.add(parents.times[found.parent]);
        result.groups[found.parent].push_back({std::move(found.row)});
    });
    next.clear();
    for (std::size_t group = 0; group < result.groups.size(); ++group) {
        for (Node& node : result.groups[group]) {
            next.push_back({&node, parents.times[group]});
            pacer.step();
        }
    }
    return result;
}

// Frees the levels' rows a group at a time.
void release(std::vector<Level>& levels, common::Pacer& pacer) {
    for (Level& level : levels) {
        for (std::vector<Node>& group : level.groups) {
            std::vector<Node>().swap(group);
            pacer.step();
        }
    }
}

// The text, line by line. Its length was checked against the limit while the levels were read
// (LineCount counts exactly the lines written here). A million lines take a while to write, so
// each line is a step of the walk's pacing.
class TextBuilder {
public:
    TextBuilder(std::string header, common::Pacer& pacer)
        : text_(std::move(header)), pacer_(pacer) {
        for (int level = 1; level <= k_deepest_level; ++level) {
            prefixes_[static_cast<std::size_t>(level - 1)] = level_prefix(level);
        }
    }

    void line(int level, const ChildRow& row) {
        pacer_.step();
        text_ += prefixes_[static_cast<std::size_t>(level - 1)];
        text_ += row.kaiso;
        text_ += k_ideographic_space;
        text_ += row.hinmei;
        text_ += '\n';
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
    common::Pacer& pacer_;
    std::array<std::string, k_deepest_level> prefixes_; // made once, not once per line
};

// Depth-first, pre-order: each row's line, then the lines of its children (the group of its
// name at the next level), then its next sibling.
void emit(const std::vector<Node>& rows, int level, const std::vector<Level>& below,
          TextBuilder& text) {
    const std::size_t next = static_cast<std::size_t>(level) - 1; // index of level + 1
    for (const Node& node : rows) {
        text.line(level, node.row);
        if (next < below.size() && node.children != k_no_children) {
            emit(below[next].groups[node.children], level + 1, below, text);
        }
    }
}

} // namespace

std::string product_id_from_entry(std::string_view entry) {
    return std::string(entry.substr(0, entry.find(',')));
}

std::string level_prefix(int level) {
    std::string prefix;
    for (int i = 1; i < level; ++i) prefix += k_ideographic_space;
    prefix += "階層";
    return prefix;
}

namespace {

// A product's rows as its walk reads them: level 1, and the groups of each level below.
struct Tree {
    std::vector<Node> first;
    std::vector<Level> below; // below[i]: the groups of level i + 2
};

// One query per level rather than one per listed row: level 1 as it stands, then for each
// level below, the children of all of the previous level's distinct names in one statement.
// Every listed row of a name gets that name's children, complete and in the order SQLite
// yields them, exactly as a query per row would list them. Each step goes one level down, so
// names that would form a cycle cannot make the walk loop.
Tree read_tree(ProductReader& reader, LineCount& lines, common::Pacer& pacer) {
    Tree tree;
    {
        std::vector<ChildRow> rows = reader.level_one();
        tree.first.reserve(rows.size());
        for (ChildRow& row : rows) tree.first.push_back({std::move(row)});
    }
    std::vector<Listed> listed; // the rows of the level just read, each with its listings
    listed.reserve(tree.first.size());
    for (Node& node : tree.first) {
        lines.add(1);
        listed.push_back({&node, 1});
    }
    tree.below.reserve(k_deepest_level - 1);
    for (int level = 2; level <= k_deepest_level && !listed.empty(); ++level) {
        const Names parents = distinct_names(listed, pacer);
        tree.below.push_back(group_children(reader, level, parents, lines, listed, pacer));
    }
    return tree;
}

// The lines of `rows` and below, in the text's order, whose name is `name`: each with the
// names of the lines above it. `above` holds those of `rows`' own parents.
void find_uses(const std::vector<Node>& rows, int level, const std::vector<Level>& below,
               const std::string& name, std::vector<std::string>& above, std::vector<PartUse>& uses,
               common::Pacer& pacer) {
    const std::size_t next = static_cast<std::size_t>(level) - 1; // index of level + 1
    for (const Node& node : rows) {
        pacer.step();
        if (node.row.hinmei == name) uses.push_back({level, above});
        if (next < below.size() && node.children != k_no_children) {
            above.push_back(node.row.hinmei);
            find_uses(below[next].groups[node.children], level + 1, below, name, above, uses,
                      pacer);
            above.pop_back();
        }
    }
}

} // namespace

std::string build_hierarchy_text(const std::string& dbname, const std::string& product_id,
                                 const WalkOptions& options) {
    ProductReader reader(dbname, product_id, options.query_time, options.on_wait, options.source,
                         options.copy_bytes);
    LineCount lines(options.max_lines);
    common::Pacer pacer(options.on_wait, {common::Work::reading_tree});
    Tree tree = read_tree(reader, lines, pacer);
    TextBuilder text("製品名：" + product_id + "\n", pacer);
    emit(tree.first, 1, tree.below, text);
    release(tree.below, pacer);
    return text.take();
}

PartUses find_part_uses(const std::string& dbname, const std::string& name,
                        const WalkOptions& options, std::size_t max_places) {
    // Every wait says how far the products are: walked of those that have the name.
    const auto progress =
        std::make_shared<common::WorkState>(common::WorkState{common::Work::finding_uses});
    common::WaitHook told;
    if (options.on_wait) {
        told = [hook = options.on_wait, progress](const common::WorkState&) { hook(*progress); };
    }
    ProductReader reader(dbname, options.query_time, told, options.source, options.copy_bytes);
    PartUses result;
    result.name = name;
    const std::vector<ProductRow> products = reader.product_rows();
    result.products_read = products.size();
    std::vector<std::string> product_ids; // as the window takes them from the list's entries
    product_ids.reserve(products.size());
    for (const ProductRow& product : products) {
        product_ids.push_back(product_id_from_entry(product.entry()));
    }
    const std::vector<bool> candidates = reader.products_with_part(product_ids, name);
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (candidates[i]) walked.push_back(product_ids[i]);
    }
    progress->total = walked.size();
    reader.read_in_turn(std::move(walked));
    common::Pacer pacer(told, {common::Work::finding_uses});
    std::size_t places_left = max_places;
    for (std::size_t i = 0; i < products.size(); ++i) {
        if (!candidates[i]) continue;
        if (told) told(*progress);
        const ProductRow& product = products[i];
        const std::string& product_id = product_ids[i];
        reader.switch_to_next();
        LineCount lines(options.max_lines);
        Tree tree = read_tree(reader, lines, pacer);
        std::vector<PartUse> uses;
        std::vector<std::string> above;
        find_uses(tree.first, 1, tree.below, name, above, uses, pacer);
        release(tree.below, pacer);
        ++progress->done;
        if (uses.empty()) continue;
        if (uses.size() > places_left) {
            throw DatabaseError("the part is used in more than " + std::to_string(max_places) +
                                " places; they are not shown");
        }
        places_left -= uses.size();
        result.uses += uses.size();
        result.products.push_back({product.entry(), product_id, product.name, std::move(uses)});
    }
    result.table_scans = reader.table_scans();
    return result;
}

} // namespace parts
