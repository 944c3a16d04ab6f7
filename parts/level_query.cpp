#include "parts/level_query.h"

#include "parts/connection.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cctype>
#include <map>
#include <string_view>
#include <utility>

namespace parts {
namespace {

// The children of one parent name, for names that the level statement cannot carry.
constexpr std::array<const char*, k_deepest_level - 1> k_single_parent_sql = {
    "select kaiso,hinmei from meisai where k1name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k2name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k3name=?3 and id=?1 and kaiso=?2",
    "select kaiso,hinmei from meisai where k4name=?3 and id=?1 and kaiso=?2",
};

constexpr const char* k_level_one_sql = "select kaiso,hinmei from meisai where id=?1 and kaiso='1'";

// One statement per level for all of the level's parent names at once. The names come as one
// JSON array, unpacked by json_each into a table `p` that lives only inside the statement, and
// the rows of `meisai` are matched against it by `c.kNname = p.v`: the parent column stands on
// the left, so that its collation decides and its affinity is applied to the name as to a bound
// text. "cross join" keeps `meisai` the outer loop, scanned once, with the names looked up for
// each of its rows through an automatic index on `p`.
//
// SQLite builds that index only where the comparison's affinity suits the indexed column. For a
// parent column of numeric affinity (INTEGER, NUMERIC, REAL, and declared types such as STRING or
// ANY) it does not, and every row would be compared with every name. So `p` also holds, in `n`,
// each name as the comparison sees it: the text itself, and for a name that numeric affinity
// turns into a number (the name equals its own numeric cast under that affinity) that number as
// a second row. `+c.kNname = p.n` compares without affinity on either side (the unary plus drops
// the column's affinity, not its collation), which SQLite can always index; a row can equal a
// text or a number, never both, so it finds each name at most once. `c.kNname = p.v` then keeps
// exactly the rows that the plain comparison keeps.
std::string level_statement(int level) {
    const std::string column = "c.k" + std::to_string(level - 1) + "name";
    return "with p(k, v, n) as materialized ("
           "select key, value, value from json_each(?1) union all "
           "select key, value, case when value = cast(value as numeric) "
           "then cast(value as numeric) end from json_each(?1) "
           "where value = cast(value as numeric)) "
           "select p.k, c.kaiso, c.hinmei from meisai c cross join p on +" +
           column + " = p.n and " + column + " = p.v where c.kaiso = ?2 and c.id = ?3";
}

// SQLite's internal flag of the query planner's Bloom filter (SQLITE_BloomFilter).
constexpr int k_bloom_filter = 0x00080000;

// Before 3.42.0 the Bloom filter that SQLite puts in front of an automatic index drops rows that
// match only under the RTRIM collation ('a ' = 'a' in a parent column declared COLLATE RTRIM):
// the filter hashes the bytes, the comparison trims them. Upstream fixed it on 2023-02-28 (its
// regression test bears that date); 3.42.0 is the first release cut after the fix. Without the
// filter the automatic index itself gives every match. The switch is a testing interface of
// SQLite's, so it is used only where the fault exists: the level statements (the only joins)
// on an SQLite older than the fix. It can go once the oldest SQLite supported is 3.42.0
// (Debian 13 ships 3.46).
constexpr int k_first_sqlite_without_bloom_fault = 3042000;

// How a JSON string holds the byte `c`: as it is, after a backslash, or as \u00XX.
enum class JsonEscape { none, backslash, code };
JsonEscape json_escape(unsigned char c) {
    if (c == '"' || c == '\\') return JsonEscape::backslash;
    return c < 0x20 ? JsonEscape::code : JsonEscape::none;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (json_escape(c)) {
        case JsonEscape::backslash:
            out += '\\';
            out += ch;
            break;
        case JsonEscape::code:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
            break;
        case JsonEscape::none:
            out += ch; // valid UTF-8, as every text form is
            break;
        }
    }
    out += '"';
}

// The length of `text` as append_json_string writes it.
std::size_t json_string_bytes(std::string_view text) {
    std::size_t bytes = 2;
    for (const char ch : text) {
        const JsonEscape escape = json_escape(static_cast<unsigned char>(ch));
        bytes += escape == JsonEscape::backslash ? 2 : escape == JsonEscape::code ? 6 : 1;
    }
    return bytes;
}

// The row's two texts, rendered into buffers used again for every row.
class RowTexts {
public:
    RowView of(SQLite::Statement& query, std::size_t parent, int kaiso_column) {
        kaiso_.clear();
        hinmei_.clear();
        append_text_form(kaiso_, query.getColumn(kaiso_column), "meisai");
        append_text_form(hinmei_, query.getColumn(kaiso_column + 1), "meisai");
        return {parent, kaiso_, hinmei_};
    }

private:
    std::string kaiso_;
    std::string hinmei_;
};

} // namespace

KeyValue KeyValue::of_text(std::string text) { return {SQLITE_TEXT, 0, 0, std::move(text)}; }

void KeyValue::bind_to(SQLite::Statement& query, int index) const {
    switch (type) {
    case SQLITE_INTEGER:
        query.bind(index, static_cast<int64_t>(integer));
        break;
    case SQLITE_FLOAT:
        query.bind(index, real);
        break;
    default:
        query.bindNoCopy(index, text);
        break;
    }
}

void KeyValue::bind_to(sqlite3_stmt* query, int index) const {
    const int bound = type == SQLITE_INTEGER ? sqlite3_bind_int64(query, index, integer)
                      : type == SQLITE_FLOAT
                          ? sqlite3_bind_double(query, index, real)
                          : sqlite3_bind_text(query, index, text.data(),
                                              static_cast<int>(text.size()), SQLITE_STATIC);
    if (bound != SQLITE_OK) throw SQLite::Exception(sqlite3_db_handle(query), bound);
}

WalkKeys::WalkKeys(const std::string& product_id) : id(KeyValue::of_text(product_id)) {
    for (int n = 1; n <= k_deepest_level; ++n) {
        level[static_cast<std::size_t>(n - 1)] =
            KeyValue::of_text(std::string(1, static_cast<char>('0' + n)));
    }
}

void ready_for_level_statements(SQLite::Database& db) {
    if (sqlite3_libversion_number() >= k_first_sqlite_without_bloom_fault) return;
    if (sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db.getHandle(), k_bloom_filter) !=
        SQLITE_OK) {
        throw DatabaseError("cannot switch off SQLite's Bloom filter, which this SQLite " +
                            std::string(sqlite3_libversion()) + " needs for exact matches");
    }
}

std::string json_string_array(const std::vector<std::string_view>& names) {
    std::string json = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) json += ',';
        append_json_string(json, names[i]);
    }
    json += ']';
    return json;
}

NameStatements name_statements(const std::vector<std::string_view>& names, bool nul_goes_alone,
                               std::size_t max_bytes, common::Pacer* pacer) {
    NameStatements statements;
    statements.of.resize(names.size());
    std::vector<std::size_t> alone;
    std::size_t batch_bytes = 0; // of the batch being filled, its brackets and commas included
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (pacer != nullptr) pacer->step();
        const std::size_t bytes = json_string_bytes(names[i]) + 2; // in an array of its own
        if ((nul_goes_alone && names[i].find('\0') != std::string::npos) || bytes > max_bytes) {
            alone.push_back(i);
            continue;
        }
        // The name's own brackets stand for the comma before it and the closing bracket.
        if (statements.batches == 0 || batch_bytes + bytes > max_bytes) {
            ++statements.batches;
            batch_bytes = 1 + bytes - 2; // "[" and the name
        } else {
            batch_bytes += 1 + bytes - 2; // a comma and the name
        }
        statements.of[i] = statements.batches - 1;
    }
    for (std::size_t k = 0; k < alone.size(); ++k) statements.of[alone[k]] = statements.batches + k;
    statements.count = statements.batches + alone.size();
    return statements;
}

NamePacking pack_names(const std::vector<std::string_view>& names, bool nul_goes_alone,
                       std::size_t max_bytes, common::Pacer* pacer) {
    const NameStatements statements = name_statements(names, nul_goes_alone, max_bytes, pacer);
    NamePacking packing;
    packing.batches.resize(statements.batches, {"[", {}});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t statement = statements.of[i];
        if (statement >= statements.batches) {
            packing.alone.push_back(i);
            continue;
        }
        NameBatch& batch = packing.batches[statement];
        if (!batch.names.empty()) batch.json += ',';
        append_json_string(batch.json, names[i]);
        batch.names.push_back(i);
    }
    for (NameBatch& batch : packing.batches) batch.json += ']';
    return packing;
}

bool json_each_keeps_nul() {
    static const bool keeps = [] {
        SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
        SQLite::Statement probe(db, R"(select hex(value) from json_each('["a\u0000b"]'))");
        return probe.executeStep() && probe.getColumn(0).getString() == "610062";
    }();
    return keeps;
}

const char* level_children_sql(int level) {
    if (level < 2 || level > k_deepest_level) {
        throw DatabaseError("no hierarchy level " + std::to_string(level) + " below another");
    }
    static const std::array<std::string, k_deepest_level - 1> statements = [] {
        std::array<std::string, k_deepest_level - 1> all;
        for (int below = 2; below <= k_deepest_level; ++below) {
            all[static_cast<std::size_t>(below - 2)] = level_statement(below);
        }
        return all;
    }();
    return statements[static_cast<std::size_t>(level - 2)].c_str();
}

std::string walk_plans(SQLite::Database& db, const WalkKeys& keys) {
    std::string plans;
    const auto explain = [&](const char* sql, const std::function<void(SQLite::Statement&)>& bind) {
        SQLite::Statement query(db, std::string("EXPLAIN QUERY PLAN ") + sql);
        bind(query);
        plans += sql;
        plans += '\n';
        // Each step's depth in the plan's tree rather than its id, an address in the program.
        std::map<std::int64_t, std::size_t> depths;
        while (query.executeStep()) {
            const auto parent = depths.find(query.getColumn(1).getInt64());
            const std::size_t depth = parent == depths.end() ? 0 : parent->second + 1;
            depths[query.getColumn(0).getInt64()] = depth;
            plans += std::string(2 * depth, ' ') + query.getColumn(3).getString() + '\n';
        }
    };
    explain(k_level_one_sql, [&](SQLite::Statement& query) { keys.id.bind_to(query, 1); });
    for (int level = 2; level <= k_deepest_level; ++level) {
        const KeyValue& digit = keys.level[static_cast<std::size_t>(level - 1)];
        explain(level_children_sql(level), [&](SQLite::Statement& query) {
            query.bind(1, "[]");
            digit.bind_to(query, 2);
            keys.id.bind_to(query, 3);
        });
        explain(k_single_parent_sql[static_cast<std::size_t>(level - 2)],
                [&](SQLite::Statement& query) {
                    keys.id.bind_to(query, 1);
                    digit.bind_to(query, 2);
                    query.bind(3, "");
                });
    }
    for (char& c : plans) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return plans;
}

Statements::Statements() = default;
Statements::~Statements() = default;
void Statements::clear() { prepared_.clear(); }

SQLite::Statement& Statements::get(SQLite::Database& db, const char* sql) {
    for (auto& [text, statement] : prepared_) {
        if (text == sql) {
            statement->reset();
            statement->clearBindings();
            return *statement;
        }
    }
    prepared_.emplace_back(sql, std::make_unique<SQLite::Statement>(db, sql));
    return *prepared_.back().second;
}

void read_level_one(SQLite::Database& db, const WalkKeys& keys, const RowTaker& take,
                    Statements& statements) {
    SQLite::Statement& query = statements.get(db, k_level_one_sql);
    keys.id.bind_to(query, 1);
    RowTexts texts;
    while (query.executeStep()) take(texts.of(query, 0, 0));
}

void read_level(SQLite::Database& db, const WalkKeys& keys, int level,
                const std::vector<std::string_view>& parents, const common::WaitHook& on_wait,
                const RowTaker& take, Statements& statements) {
    const char* sql = level_children_sql(level);
    common::Pacer pacer(on_wait, {common::Work::reading_tree});
    const NamePacking packing =
        pack_names(parents, !json_each_keeps_nul(), k_max_names_parameter_bytes, &pacer);
    const KeyValue& level_digit = keys.level[static_cast<std::size_t>(level - 1)];
    RowTexts texts;
    for (const NameBatch& batch : packing.batches) {
        SQLite::Statement& query = statements.get(db, sql);
        query.bindNoCopy(1, batch.json);
        level_digit.bind_to(query, 2);
        keys.id.bind_to(query, 3);
        while (query.executeStep()) {
            const auto index = query.getColumn(0).getInt64();
            if (index < 0 || static_cast<std::uint64_t>(index) >= batch.names.size()) {
                throw DatabaseError("the level query gave an unknown parent index");
            }
            take(texts.of(query, batch.names[static_cast<std::size_t>(index)], 1));
        }
    }
    for (const std::size_t parent : packing.alone) {
        SQLite::Statement& query =
            statements.get(db, k_single_parent_sql[static_cast<std::size_t>(level - 2)]);
        keys.id.bind_to(query, 1);
        level_digit.bind_to(query, 2);
        query.bind(3, std::string(parents[parent])); // bound as a text, NULs and all
        while (query.executeStep()) take(texts.of(query, parent, 0));
    }
}

} // namespace parts
