/*
 * Lets a batch push carry symbol columns as codes and still store what their texts would give.
 * coded_texts_pass has to come first, since it proves the table and column indexes and the int64
 * type that later functions use unchecked. Copied records and schemas then show the coded columns
 * to the other steps as string columns, or as columns without a symbol table. Resolution runs
 * look-up, insertion and filling over one symbol_lookup, whose vectors run parallel to the coded
 * columns.
 */
#include "zdr/client/push/coded_symbol_steps.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::client {

// A refused text only turns the result false and the walk goes on, so a later column that is not
// int64 still throws.
bool coded_texts_pass(std::span<const zdr_exp_batch_push_table_t> tables, coded_symbol_columns coded)
{
    bool pass = true;
    for (const coded_symbol_column& c : coded) {
        if (c.table >= tables.size() || c.column >= tables[c.table].data.column_count ||
            tables[c.table].data.columns == nullptr ||
            static_cast<std::int32_t>(tables[c.table].data.columns[c.column].data_type) != zdr_column_type_int64)
            throw api_exception{zdr_e_internal_local, "coded symbol column {} of table {} is no int64 column", c.column,
                                c.table};
        for (const coded_symbol_entry& e : c.texts) pass = pass && util::is_valid_utf8(e.text);
    }
    return pass;
}

// True for no coded columns. An index past the schema's columns gives false instead of a read
// beyond their end.
bool coded_targets_are_symbols(const zdr_exp_batch_push_table_schema_t* schemas, coded_symbol_columns coded)
{
    return std::all_of(coded.begin(), coded.end(), [&](const coded_symbol_column& c) {
        return schemas[c.table].columns != nullptr && schemas[c.table].column_count > c.column &&
               is_symbol_column(schemas[c.table].columns[c.column]);
    });
}

coded_table_records::coded_table_records(std::span<const zdr_exp_batch_push_table_t> tables, coded_symbol_columns coded,
                                         form f)
    : tables_(tables.begin(), tables.end()), columns_(tables.size())
{
    for (const coded_symbol_column& c : coded) {
        auto& columns = columns_[c.table];
        auto& table = tables_[c.table];
        // An empty vector marks a table whose column records are not copied yet. Coded columns of
        // one table share the copy, so retyping the second keeps the first.
        if (columns.empty()) {
            columns.assign(table.data.columns, table.data.columns + table.data.column_count);
            table.data.columns = columns.data();
        }
        zdr_exp_batch_push_column_t& column = columns[c.column];
        column.data_type = zdr_column_type_string;
        // The typed_as_strings form leaves data pointing at int64 codes under a string type, so
        // its rows must not be read.
        if (f == form::typed_as_strings || table.data.row_count == 0) continue;
        // Each row's text, by its code; the null code is the null text.
        boost::unordered_flat_map<std::int64_t, std::string_view> by_code;
        for (const coded_symbol_entry& e : c.texts) by_code.emplace(e.code, e.text);
        const auto* codes = static_cast<const std::int64_t*>(column.data);
        // Growing texts_ moves the inner vectors but keeps their heap blocks, so data pointers set
        // for earlier columns stay valid.
        auto& texts = texts_.emplace_back(static_cast<std::size_t>(table.data.row_count));
        for (std::size_t r = 0; r < texts.size(); ++r) {
            if (codes[r] == symbol_null_code) {
                texts[r] = {nullptr, 0};
                continue;
            }
            const auto found = by_code.find(codes[r]);
            if (found == by_code.end())
                throw api_exception{zdr_e_internal_local, "symbol code {} of tables[{}].data.columns[{}] has no text",
                                    codes[r], c.table, c.column};
            // The rows point into the coded entries' texts, whose memory must outlive this object.
            texts[r] = found->second.empty() ? zdr_string_t{nullptr, 0}
                                             : zdr_string_t{found->second.data(), found->second.size()};
        }
        column.data = texts.data();
    }
}

schemas_without_coded::schemas_without_coded(const zdr_exp_batch_push_table_schema_t* schemas, std::size_t count,
                                             coded_symbol_columns coded)
    : schemas_(schemas, schemas + count), columns_(count)
{
    for (const coded_symbol_column& c : coded) {
        auto& columns = columns_[c.table];
        auto& schema = schemas_[c.table];
        if (columns.empty()) {
            columns.assign(schema.columns, schema.columns + schema.column_count);
            schema.columns = columns.data();
        }
        // Cleared in the copy only: resolve_coded_symbols needs the schemas that still name the
        // symbol table.
        if (c.column < columns.size()) columns[c.column].symtable = nullptr;
    }
}

// Null when no codes were filled for that column, as after a cached_only call that found texts
// missing.
const std::int64_t* coded_symbol_codes::find(std::size_t table, std::size_t column) const noexcept
{
    for (const auto& c : columns)
        if (c.table == table && c.column == column) return c.codes;
    return nullptr;
}

namespace {

// One handle per symbol table; the texts of every column looked up in
// bulk, the ones the cache lacks collected per table.
struct symbol_lookup {
    struct table_entry {
        symbol_table_handle handle;
        symbol_set missing;
    };
    // The entries sit behind unique_ptr because the flat map moves its values when it grows, while
    // the entries vector keeps raw pointers to them.
    boost::unordered_flat_map<std::string, std::unique_ptr<table_entry>> by_table;
    std::vector<table_entry*> entries;
    std::vector<std::vector<std::string_view>> texts;
    std::vector<std::vector<std::int64_t>> codes;
};

void look_up_cached_codes(handle& h, const zdr_exp_batch_push_table_schema_t* schemas, coded_symbol_columns coded,
                          symbol_lookup& l)
{
    l.texts.resize(coded.size());
    l.codes.resize(coded.size());
    for (std::size_t k = 0; k < coded.size(); ++k) {
        const char* symtable = schemas[coded[k].table].columns[coded[k].column].symtable;
        auto [it, made] = l.by_table.try_emplace(symtable);
        if (made)
            it->second = std::make_unique<symbol_lookup::table_entry>(
                symbol_lookup::table_entry{symbol_table_handle_init(h, symtable), {}});
        l.entries.push_back(it->second.get());
        for (const coded_symbol_entry& e : coded[k].texts) l.texts[k].push_back(e.text);
        // Must match texts[k] in length before the look-up fills it. Texts not found go to a
        // missing set shared by the columns of one symbol table.
        l.codes[k].assign(l.texts[k].size(), symbol_null_code);
        (void)l.entries[k]->handle.find_codes(l.texts[k], l.codes[k], &l.entries[k]->missing);
    }
}

zdr_error_t insert_missing_symbols(coded_symbol_columns coded, symbol_lookup& l)
{
    for (auto& [name, t] : l.by_table) {
        if (t->missing.empty()) continue;
        if (const zdr_error_t inserted = t->handle.insert_symbols(t->missing); is_failure(inserted)) return inserted;
        // Emptied so that the second look-up, over every column of this symbol table, leaves in it
        // only texts still without a code.
        t->missing.clear();
        for (std::size_t k = 0; k < coded.size(); ++k)
            if (l.entries[k] == t.get()) (void)t->handle.find_codes(l.texts[k], l.codes[k], &t->missing);
        if (t->missing.empty()) continue;
        // The first text, in the columns' order, still without a code.
        for (std::size_t k = 0; k < coded.size(); ++k) {
            if (l.entries[k] != t.get()) continue;
            for (const std::string_view s : l.texts[k])
                if (t->missing.contains(s)) fail_unresolved_symbol(s, name);
        }
    }
    return zdr_e_ok;
}

void fill_column_codes(std::span<const zdr_exp_batch_push_table_t> tables, const coded_symbol_column& c,
                       const std::vector<std::int64_t>& codes, coded_symbol_codes::column& column)
{
    const auto& data = tables[c.table].data;
    column.table = c.table;
    column.column = c.column;
    const auto* rows = static_cast<const std::int64_t*>(data.columns[c.column].data);
    bool same = true;
    // Codes 5 and 9 that come back as 5 and 9 let the caller's rows be used directly, so those
    // rows must outlive the result. If 9 comes back as 12, the whole column is translated. A
    // column without texts, all its rows null, counts as unchanged.
    for (std::size_t e = 0; e < codes.size(); ++e) same = same && codes[e] == c.texts[e].code;
    if (same) {
        column.codes = rows;
        return;
    }
    // Every row takes its text's code (the empty text's is the null code).
    boost::unordered_flat_map<std::int64_t, std::int64_t> by_code;
    for (std::size_t e = 0; e < codes.size(); ++e) by_code.emplace(c.texts[e].code, codes[e]);
    column.own.resize(static_cast<std::size_t>(data.row_count));
    // Remembers the last translation, so a run of equal codes costs one search. With 9 mapped to
    // 12, rows 9, 9, null become 12, 12, null: the second 9 reuses the first result.
    std::int64_t last_from = symbol_null_code, last_to = symbol_null_code;
    for (std::size_t r = 0; r < column.own.size(); ++r) {
        const std::int64_t from = rows[r];
        if (from != last_from) {
            const auto found = by_code.find(from);
            if (from != symbol_null_code && found == by_code.end())
                throw api_exception{zdr_e_internal_local, "symbol code {} of tables[{}].data.columns[{}] has no text",
                                    from, c.table, c.column};
            last_from = from;
            // found is end() for a null row without an entry, so the null code is tested before
            // found is read.
            last_to = from == symbol_null_code ? symbol_null_code : found->second;
        }
        column.own[r] = last_to;
    }
    column.codes = column.own.data();
}

} // namespace

zdr_error_t resolve_coded_symbols(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                  const zdr_exp_batch_push_table_schema_t* schemas, coded_symbol_columns coded,
                                  coded_symbol_codes& out, bool* cached_only)
{
    // Emptied first, so an early return below leaves no codes from a previous call.
    out.columns.clear();
    out.columns.reserve(coded.size());
    symbol_lookup lookup;
    look_up_cached_codes(h, schemas, coded, lookup);
    if (cached_only != nullptr) {
        *cached_only = std::all_of(lookup.by_table.begin(), lookup.by_table.end(),
                                   [](const auto& t) { return t.second->missing.empty(); });
        if (!*cached_only) return zdr_e_ok;
    }
    // With cached_only set, this point is reached only when no text is missing, so the insertion
    // skips every symbol table and writes nothing.
    if (const zdr_error_t inserted = insert_missing_symbols(coded, lookup); is_failure(inserted)) return inserted;
    for (std::size_t k = 0; k < coded.size(); ++k)
        fill_column_codes(tables, coded[k], lookup.codes[k], out.columns.emplace_back());
    return zdr_e_ok;
}

} // namespace zdr::client
