#pragma once
// Where a part is used, read off the products' own texts: each line's level from its indent,
// its name after the level's digits, the names above it from the lines before.

#include "parts/hierarchy.h"

#include <string>
#include <vector>

namespace test_support {

inline std::vector<parts::PartUse> uses_in_text(const std::string& text, const std::string& name) {
    const std::string space = "\u3000";
    const std::string level_word = "階層";
    std::vector<parts::PartUse> uses;
    std::vector<std::string> above;          // above[i]: the name of the last line of level i + 1
    std::size_t start = text.find('\n') + 1; // past the header
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::size_t at = 0;
        int level = 1;
        while (line.compare(at, space.size(), space) == 0) {
            at += space.size();
            ++level;
        }
        at += level_word.size();
        const std::string line_name = line.substr(line.find(space, at) + space.size());
        above.resize(static_cast<std::size_t>(level - 1));
        if (line_name == name) uses.push_back({level, above});
        above.push_back(line_name);
    }
    return uses;
}

// The products whose text (texts[i], of entries[i]) holds `name`, in the list's order, each with
// its places: what where-used must give.
struct TextUses {
    std::string entry;
    std::vector<parts::PartUse> uses;
    bool operator==(const TextUses&) const = default;
};

inline std::vector<TextUses> uses_in_texts(const std::vector<std::string>& entries,
                                           const std::vector<std::string>& texts,
                                           const std::string& name) {
    std::vector<TextUses> found;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<parts::PartUse> uses = uses_in_text(texts[i], name);
        if (!uses.empty()) found.push_back({entries[i], std::move(uses)});
    }
    return found;
}

inline std::vector<TextUses> uses_found(const parts::PartUses& found) {
    std::vector<TextUses> uses;
    for (const parts::ProductUses& product : found.products) {
        uses.push_back({product.entry, product.uses});
    }
    return uses;
}

} // namespace test_support
