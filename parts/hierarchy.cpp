#include "parts/hierarchy.h"

#include "parts/database.h"

namespace parts {
namespace {

constexpr std::string_view k_ideographic_space = "\u3000";

void visit(const std::string& dbname, const std::string& product_id, const ChildRow& row, int level,
           std::string& text) {
    text += level_prefix(level);
    text += row.kaiso;
    text += k_ideographic_space;
    text += row.hinmei;
    text += '\n';
    if (level == k_deepest_level) return;
    // Each step goes one level down, so names that would form a cycle cannot make this loop.
    for (const ChildRow& child : children(dbname, product_id, level + 1, row.hinmei)) {
        visit(dbname, product_id, child, level + 1, text);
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

std::string build_hierarchy_text(const std::string& dbname, const std::string& product_id) {
    std::string text = "製品名：" + product_id + "\n";
    for (const ChildRow& row : children(dbname, product_id, 1, {})) {
        visit(dbname, product_id, row, 1, text);
    }
    return text;
}

} // namespace parts
