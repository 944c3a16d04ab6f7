#pragma once
// The hierarchy walk as one children query per listed row: the plain reading of the tree, kept
// here as the reference that the per-level walk must match byte for byte.

#include "parts/database.h"
#include "parts/hierarchy.h"

#include <string>

namespace test_support {

inline void reference_visit(const std::string& dbname, const std::string& product_id,
                            const parts::ChildRow& row, int level, std::string& text) {
    text += parts::level_prefix(level);
    text += row.kaiso;
    text += "\u3000";
    text += row.hinmei;
    text += '\n';
    if (level == parts::k_deepest_level) return;
    for (const parts::ChildRow& child :
         parts::children(dbname, product_id, level + 1, row.hinmei)) {
        reference_visit(dbname, product_id, child, level + 1, text);
    }
}

inline std::string reference_hierarchy_text(const std::string& dbname,
                                            const std::string& product_id) {
    std::string text = "製品名：" + product_id + "\n";
    for (const parts::ChildRow& row : parts::children(dbname, product_id, 1, {})) {
        reference_visit(dbname, product_id, row, 1, text);
    }
    return text;
}

} // namespace test_support
