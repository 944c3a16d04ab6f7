#include "parts/hierarchy.h"

#include "common/waiting.h"
#include "parts/database.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parts {
namespace {

constexpr std::string_view k_ideographic_space = "\u3000";

// The children of every name of one level, in the order SQLite yielded them.
struct Level {
    std::unordered_map<std::string, std::size_t> index_of; // parent name -> its group
    std::vector<std::vector<ChildRow>> groups;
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

// How many lines each item name of a level has in the text.
using Occurrences = std::unordered_map<std::string, std::uint64_t>;

// The level-n rows of the given parent names, grouped by parent; `above` gives how often each
// parent name is listed, `next` gets how often each name of this level will be.
Level read_level(ProductReader& reader, int level, const std::vector<std::string>& parents,
                 const Occurrences& above, Occurrences& next, LineCount& lines,
                 common::Pacer& pacer) {
    Level result;
    result.groups.resize(parents.size());
    result.index_of.reserve(parents.size());
    std::vector<std::uint64_t> times(parents.size());
    for (std::size_t i = 0; i < parents.size(); ++i) {
        result.index_of.emplace(parents[i], i);
        times[i] = above.at(parents[i]);
        pacer.step();
    }
    reader.for_each_child_of_level(level, parents, [&](LevelRow&& found) {
        const std::uint64_t listed = times[found.parent];
        lines.add(listed);
        next[found.row.hinmei] += listed;
        result.groups[found.parent].push_back(std::move(found.row));
    });
    return result;
}

// The distinct item names of `rows`, first appearance first.
std::vector<std::string> distinct_names(const std::vector<const ChildRow*>& rows,
                                        common::Pacer& pacer) {
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows.size());
    for (const ChildRow* row : rows) {
        if (seen.insert(row->hinmei).second) names.push_back(row->hinmei);
        pacer.step();
    }
    return names;
}

// Empties `map` an entry at a time, pacing: freeing a million names in one piece takes a while.
template <typename Map> void drain(Map& map, common::Pacer& pacer) {
    for (auto it = map.begin(); it != map.end(); it = map.erase(it)) pacer.step();
}

// Frees the levels' rows and indexes likewise.
void release(std::vector<Level>& levels, common::Pacer& pacer) {
    for (Level& level : levels) {
        for (std::vector<ChildRow>& group : level.groups) {
            std::vector<ChildRow>().swap(group);
            pacer.step();
        }
        drain(level.index_of, pacer);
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
void emit(const std::vector<ChildRow>& rows, int level, const std::vector<Level>& below,
          TextBuilder& text) {
    for (const ChildRow& row : rows) {
        text.line(level, row);
        const std::size_t next = static_cast<std::size_t>(level) - 1; // index of level + 1
        if (next >= below.size()) continue;
        const Level& children = below[next];
        if (const auto it = children.index_of.find(row.hinmei); it != children.index_of.end()) {
            emit(children.groups[it->second], level + 1, below, text);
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

// One query per level rather than one per listed row: level 1 as it stands, then for each
// level below, the children of all of the previous level's distinct names in one statement.
// Every listed row of a name gets that name's children, complete and in the order SQLite
// yields them, exactly as a query per row would list them. Each step goes one level down, so
// names that would form a cycle cannot make the walk loop.
std::string build_hierarchy_text(const std::string& dbname, const std::string& product_id,
                                 const WalkLimits& limits) {
    ProductReader reader(dbname, product_id, limits.query_time, limits.on_wait, limits.source);
    const std::vector<ChildRow> first = reader.level_one();
    LineCount lines(limits.max_lines);
    common::Pacer pacer(limits.on_wait, {common::Work::reading_tree});
    Occurrences listed; // how often each name of the level just read is listed
    listed.reserve(first.size());
    for (const ChildRow& row : first) {
        lines.add(1);
        ++listed[row.hinmei];
    }
    std::vector<Level> below; // below[i]: the groups of level i + 2
    below.reserve(k_deepest_level - 1);
    std::vector<const ChildRow*> previous;
    previous.reserve(first.size());
    for (const ChildRow& row : first) previous.push_back(&row);
    for (int level = 2; level <= k_deepest_level && !previous.empty(); ++level) {
        Occurrences next;
        below.push_back(
            read_level(reader, level, distinct_names(previous, pacer), listed, next, lines, pacer));
        drain(listed, pacer);
        listed = std::move(next);
        previous.clear();
        for (const auto& group : below.back().groups) {
            for (const ChildRow& row : group) {
                previous.push_back(&row);
                pacer.step();
            }
        }
    }
    TextBuilder text("製品名：" + product_id + "\n", pacer);
    emit(first, 1, below, text);
    release(below, pacer);
    drain(listed, pacer);
    return text.take();
}

} // namespace parts
