/*
 * Builds a product's hierarchy text by recursion: reference_hierarchy_text opens the database
 * read-only, writes the heading and starts one reference_visit per level 1 row. Each visit appends
 * its own line, then asks reference_children for the rows one level down and visits them in turn,
 * so a row's whole subtree comes before its next sibling. Nothing is cached and no query has an
 * ORDER BY, so siblings stand in the order SQLite returns them. Errors surface as
 * parts::DatabaseError.
 */
#pragma once
// The hierarchy walk as one children query per listed row: the plain reading of the tree, kept
// here as the reference that the per-level walk must match byte for byte. It has SQL and text
// forms of its own, written from the rules rather than shared with the code it checks.

#include "common/utf8.h"
#include "parts/database.h"
#include "parts/hierarchy.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

// The rows of `meisai` of `product_id` at `level` whose parent column equals `parent` (ignored
// for level 1), each parameter bound as text.
inline std::vector<parts::ChildRow> reference_children(sqlite3* db, const std::string& product_id,
                                                       int level, const std::string& parent) {
    // Indexed by level - 1, so level must be 1 to 5. Only the immediate parent's name is compared:
    // level 3 looks at k2name and not at k1name, so equal names under different grandparents share
    // their children.
    static const char* const sql[] = {
        "select kaiso,hinmei from meisai where id=?1 and kaiso=?2",
        "select kaiso,hinmei from meisai where k1name=?3 and id=?1 and kaiso=?2",
        "select kaiso,hinmei from meisai where k2name=?3 and id=?1 and kaiso=?2",
        "select kaiso,hinmei from meisai where k3name=?3 and id=?1 and kaiso=?2",
        "select kaiso,hinmei from meisai where k4name=?3 and id=?1 and kaiso=?2",
    };
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql[level - 1], -1, &raw, nullptr) != SQLITE_OK) {
        throw parts::DatabaseError(sqlite3_errmsg(db));
    }
    // Owns the statement from here on, so the throws below still finalize it.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    const std::string level_text = std::to_string(level);
    sqlite3_bind_text(raw, 1, product_id.data(), static_cast<int>(product_id.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, level_text.data(), -1, SQLITE_TRANSIENT);
    // The level 1 query has no ?3, so there is nothing to bind.
    if (level > 1) {
        sqlite3_bind_text(raw, 3, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
    }
    // NULL becomes an empty string and an integer its decimal digits; other values are taken as
    // SQLite's text form and must be valid UTF-8.
    const auto text_form = [&](int column) {
        switch (sqlite3_column_type(raw, column)) {
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(raw, column));
        case SQLITE_NULL:
            return std::string();
        default: {
            // sqlite3_column_text comes before sqlite3_column_bytes, so that the length is that of
            // the converted text.
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
            std::string text(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
            if (const auto bad = common::first_invalid_utf8(text)) {
                throw parts::DatabaseError(std::string("stored text is not valid UTF-8: meisai.") +
                                           sqlite3_column_name(raw, column) + ", byte offset " +
                                           std::to_string(*bad));
            }
            return text;
        }
        }
    };
    std::vector<parts::ChildRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) rows.push_back({text_form(0), text_form(1)});
    // The loop also ends on an error; without this check a partial list would pass as complete.
    if (step != SQLITE_DONE) throw parts::DatabaseError(sqlite3_errmsg(db));
    return rows;
}

inline void reference_visit(sqlite3* db, const std::string& product_id, const parts::ChildRow& row,
                            int level, std::string& text) {
    text += parts::level_prefix(level);
    text += row.kaiso;
    text += "\u3000";
    text += row.hinmei;
    text += '\n';
    // Stops before a query for a level below the deepest.
    if (level == parts::k_deepest_level) return;
    for (const parts::ChildRow& child : reference_children(db, product_id, level + 1, row.hinmei)) {
        reference_visit(db, product_id, child, level + 1, text);
    }
}

inline std::string reference_hierarchy_text(const std::string& dbname,
                                            const std::string& product_id) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(dbname.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Takes the handle before the check, since SQLite can return one even when opening fails and
    // it must still be closed.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK) throw parts::DatabaseError(sqlite3_errmsg(raw));
    // A product without rows yields this line alone.
    std::string text = "製品名：" + product_id + "\n";
    for (const parts::ChildRow& row : reference_children(raw, product_id, 1, {})) {
        reference_visit(raw, product_id, row, 1, text);
    }
    return text;
}

} // namespace test_support
