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

// A row of the tree: where its two texts are in its level's buffer (`kaiso`, then `hinmei`),
// and where its name's children are: the group of that name at the level below (k_no_children
// where there is none, or no level below).
struct Node {
    std::size_t at = 0;
    std::uint32_t kaiso_size = 0; // SQLite's texts are shorter than 2^31 bytes
    std::uint32_t hinmei_size = 0;
    std::size_t children = k_no_children;
};

// The rows of a level, their texts one after another in one buffer. Below the first, they are
// grouped by the name of the level above that they stand under: group i, the children of the
// i-th name, is nodes[starts[i]] up to nodes[starts[i + 1]], in the order SQLite yielded them.
struct Level {
    std::string texts;
    std::vector<Node> nodes;
    std::vector<std::size_t> starts;

    Node add(const RowView& row) {
        const Node node{texts.size(), static_cast<std::uint32_t>(row.kaiso.size()),
                        static_cast<std::uint32_t>(row.hinmei.size())};
        texts += row.kaiso;
        texts += row.hinmei;
        return node;
    }
    std::string_view kaiso(const Node& node) const {
        return {texts.data() + node.at, node.kaiso_size};
    }
    std::string_view hinmei(const Node& node) const {
        return {texts.data() + node.at + node.kaiso_size, node.hinmei_size};
    }
};

// A product's rows as its walk reads them: level 1, and the groups of each level below.
struct Tree {
    Level first;
    std::vector<Level> below; // below[i]: the groups of level i + 2

    const Level& at(int level) const {
        return level == 1 ? first : below[static_cast<std::size_t>(level - 2)];
    }
    // The children of `node` (of `level`) at the level below, where that level was read.
    std::pair<const Node*, const Node*> children(const Node& node, int level) const {
        const auto next = static_cast<std::size_t>(level) - 1; // index of level + 1
        if (next >= below.size() || node.children == k_no_children) return {nullptr, nullptr};
        const Level& group = below[next];
        return {group.nodes.data() + group.starts[node.children],
                group.nodes.data() + group.starts[node.children + 1]};
    }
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
    std::vector<std::string_view> names; // in the level's texts
    std::vector<std::uint64_t> times;
};

Names distinct_names(const Level& level, const std::vector<Listed>& rows, common::Pacer& pacer) {
    Names distinct;
    std::unordered_map<std::string_view, std::size_t> index_of;
    index_of.reserve(rows.size());
    for (const Listed& listed : rows) {
        const std::string_view name = level.hinmei(*listed.node);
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
    std::vector<Node> found; // in the order SQLite yields them, each with its name's index
    std::vector<std::size_t> parent_of;
    reader.for_each_row_of_level(level, parents.names, [&](const RowView& row) {
        lines.add(parents.times[row.parent]);
        found.push_back(result.add(row));
        parent_of.push_back(row.parent);
    });
    result.starts.assign(parents.names.size() + 1, 0);
    for (const std::size_t parent : parent_of) ++result.starts[parent + 1];
    for (std::size_t group = 1; group < result.starts.size(); ++group) {
        result.starts[group] += result.starts[group - 1];
    }
    std::vector<std::size_t> filled(result.starts.begin(), result.starts.end() - 1);
    result.nodes.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        result.nodes[filled[parent_of[i]]++] = found[i];
        pacer.step();
    }
    next.clear();
    next.reserve(result.nodes.size());
    for (std::size_t group = 0; group + 1 < result.starts.size(); ++group) {
        for (std::size_t i = result.starts[group]; i < result.starts[group + 1]; ++i) {
            next.push_back({&result.nodes[i], parents.times[group]});
            pacer.step();
        }
    }
    return result;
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

    void reserve(std::size_t bytes) { text_.reserve(text_.size() + bytes); }
    std::size_t line_bytes(int level, std::size_t kaiso, std::size_t hinmei) const {
        return prefixes_[static_cast<std::size_t>(level - 1)].size() + kaiso +
               k_ideographic_space.size() + hinmei + 1;
    }
    void line(int level, std::string_view kaiso, std::string_view hinmei) {
        pacer_.step();
        text_ += prefixes_[static_cast<std::size_t>(level - 1)];
        text_ += kaiso;
        text_ += k_ideographic_space;
        text_ += hinmei;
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
void emit(const Tree& tree, const Node* begin, const Node* end, int level, TextBuilder& text) {
    const Level& rows = tree.at(level);
    for (const Node* node = begin; node != end; ++node) {
        text.line(level, rows.kaiso(*node), rows.hinmei(*node));
        const auto [first, last] = tree.children(*node, level);
        if (first != last) emit(tree, first, last, level + 1, text);
    }
}

// The length of the text below the header: each group's lines and theirs below, from the deepest
// level up, so that the text is made in one piece.
std::size_t text_bytes(const Tree& tree, const TextBuilder& text) {
    std::vector<std::size_t> below_bytes; // of each group of the level below
    std::size_t total = 0;
    for (int level = static_cast<int>(tree.below.size()) + 1; level >= 1; --level) {
        const Level& rows = tree.at(level);
        const auto bytes = [&](const Node& node) {
            return text.line_bytes(level, node.kaiso_size, node.hinmei_size) +
                   (node.children != k_no_children && node.children < below_bytes.size()
                        ? below_bytes[node.children]
                        : 0);
        };
        if (level == 1) {
            for (const Node& node : rows.nodes) total += bytes(node);
            break;
        }
        std::vector<std::size_t> groups(rows.starts.size() - 1, 0);
        for (std::size_t group = 0; group < groups.size(); ++group) {
            for (std::size_t i = rows.starts[group]; i < rows.starts[group + 1]; ++i) {
                groups[group] += bytes(rows.nodes[i]);
            }
        }
        below_bytes = std::move(groups);
    }
    return total;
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

// One query per level rather than one per listed row: level 1 as it stands, then for each
// level below, the children of all of the previous level's distinct names in one statement.
// Every listed row of a name gets that name's children, complete and in the order SQLite
// yields them, exactly as a query per row would list them. Each step goes one level down, so
// names that would form a cycle cannot make the walk loop.
Tree read_tree(ProductReader& reader, LineCount& lines, common::Pacer& pacer) {
    Tree tree;
    reader.for_each_row_of_level(
        1, {}, [&](const RowView& row) { tree.first.nodes.push_back(tree.first.add(row)); });
    std::vector<Listed> listed; // the rows of the level just read, each with its listings
    listed.reserve(tree.first.nodes.size());
    for (Node& node : tree.first.nodes) {
        lines.add(1);
        listed.push_back({&node, 1});
    }
    // The levels stay where they are: the names of each are read while the next is made.
    tree.below.reserve(k_deepest_level - 1);
    for (int level = 2; level <= k_deepest_level && !listed.empty(); ++level) {
        if (!reader.may_have_rows_at(level)) break;
        const Names parents = distinct_names(tree.at(level - 1), listed, pacer);
        tree.below.push_back(group_children(reader, level, parents, lines, listed, pacer));
    }
    return tree;
}

// The lines of `rows` and below, in the text's order, whose name is `name`: each with the
// names of the lines above it. `above` holds those of `rows`' own parents.
void find_uses(const Tree& tree, const Node* begin, const Node* end, int level,
               const std::string& name, std::vector<std::string>& above, std::vector<PartUse>& uses,
               common::Pacer& pacer) {
    const Level& rows = tree.at(level);
    for (const Node* node = begin; node != end; ++node) {
        pacer.step();
        const std::string_view hinmei = rows.hinmei(*node);
        if (hinmei == name) uses.push_back({level, above});
        const auto [first, last] = tree.children(*node, level);
        if (first != last) {
            above.emplace_back(hinmei);
            find_uses(tree, first, last, level + 1, name, above, uses, pacer);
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
    const Tree tree = read_tree(reader, lines, pacer);
    TextBuilder text("製品名：" + product_id + "\n", pacer);
    text.reserve(text_bytes(tree, text));
    const std::vector<Node>& first = tree.first.nodes;
    emit(tree, first.data(), first.data() + first.size(), 1, text);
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
        const Tree tree = read_tree(reader, lines, pacer);
        std::vector<PartUse> uses;
        std::vector<std::string> above;
        const std::vector<Node>& first = tree.first.nodes;
        find_uses(tree, first.data(), first.data() + first.size(), 1, name, above, uses, pacer);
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
