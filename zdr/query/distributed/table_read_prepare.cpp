/*
 * Turns a read's asked columns and condition into what its requests carry: column indexes in place
 * of names and symbol codes in place of strings. `prepare` fills one `prepared_read` step by step,
 * and the order matters, since the columns fetched first decide both the output slots and which
 * comparisons touch a symbol column. Literals are resolved in passes: pointers to them are
 * collected from the condition tree, their strings grouped by symbol table and looked up, and the
 * codes written back through the same pointers. The entry point for a caller's own condition runs
 * the same passes without the slots.
 */
#include "zdr/query/distributed/table_read.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_tables.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/table_column_listing.hpp"
#include "zdr/query/distributed/table_read_parts.hpp"
#include "zdr/query/expression/clone.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace table_read_detail {

// The statement's own listing when it has one: asking the node again would
// cost a round trip for the description the statement already holds.
[[nodiscard]] zdr_error_t fetch_columns(client::handle& h, const table_read& read, prepared_read& p)
{
    if (read.described != nullptr) {
        p.columns = *read.described;
        return zdr_e_ok;
    }
    // Needs `p.name` already set, which `prepare` does before calling here.
    return describe_table_columns(h, p.name, p.columns);
}

// The result points into `p.columns`, so it holds only while that map is left alone. Null means
// "not a symbol column of this table" and is no error: the comparison is then left as it is.
[[nodiscard]] const kernel::column_info* symbol_column(const prepared_read& p, const conditional_expression& c)
{
    const auto* id = std::get_if<identifier>(&c.storage());
    if (!id || !id->path.empty()) return nullptr;
    // An unqualified name is taken as this table's; a qualified one has to match `p.name` exactly.
    if (!id->table_name.empty() && id->table_name != p.name) return nullptr;
    const auto found = p.columns.columns.find(id->column_name);
    if (found == p.columns.columns.end() || !found->second.symbol_table) return nullptr;
    return &found->second;
}

// A literal compared with a symbol column, and the column's symbol table.
struct symbol_literal {
    // Points into the tree of `p.where`, which must not be moved or rebuilt between collecting the
    // literals and replacing them.
    conditional_expression* literal = nullptr;
    std::string symbol_table;
};

void collect_symbol_literals(const prepared_read& p, conditional_expression& c, std::vector<symbol_literal>& out)
{
    const std::uint8_t tag = c.tag();
    const bool compares = (tag >= 16 && tag <= 21) || tag == 37;
    std::visit(
        [&](auto& held) {
            // Node kinds are told apart by their members: `right` marks a node with two sides,
            // `operand` one with a single side. A node with neither is a leaf here and ends the
            // descent.
            if constexpr (requires { held->right; }) {
                if (!held) return;
                if (compares) {
                    // The left side is tried first, so with symbol columns on both sides the right
                    // one is recorded as the "literal". Later passes act only on what that side
                    // really holds.
                    if (const auto* column = symbol_column(p, held->left))
                        out.push_back({&held->right, *column->symbol_table});
                    else if (const auto* mirrored_column = symbol_column(p, held->right))
                        out.push_back({&held->left, *mirrored_column->symbol_table});
                }
                // Both sides are descended into whatever the tag, so comparisons nested under
                // other operators are found at any depth.
                collect_symbol_literals(p, held->left, out);
                collect_symbol_literals(p, held->right, out);
            } else if constexpr (requires { held->operand; }) {
                if (held) collect_symbol_literals(p, held->operand, out);
            }
        },
        c.storage());
}

// Asked only once a string and a set of strings are ruled out, to tell a literal of the wrong
// kind, which fails the read, from any other expression, which stays in the condition unchanged.
[[nodiscard]] bool is_literal(const conditional_expression& c) noexcept
{
    const std::uint8_t tag = c.tag();
    return (tag >= 1 && tag <= 7) || (tag >= 10 && tag <= 13);
}

namespace {

using wanted_symbols = std::map<std::string, client::symbol_set, std::less<>>;
using symbol_table_handles = std::map<std::string, client::symbol_table_handle, std::less<>>;

// The strings each symbol table is asked for.
[[nodiscard]] zdr_error_t collect_wanted_symbols(const prepared_read& p, const std::vector<symbol_literal>& literals,
                                                 wanted_symbols& wanted)
{
    // Columns sharing a symbol table gather under one key, so that table is resolved once for all
    // of them.
    for (const symbol_literal& l : literals) {
        if (const auto* s = std::get_if<std::string>(&l.literal->storage())) {
            wanted[l.symbol_table].insert(*s);
        } else if (const auto* set = std::get_if<std::shared_ptr<ordered_set<std::string>>>(&l.literal->storage())) {
            // An empty or null set adds no key here, so its table may get no handle; the
            // replacement still turns it into an empty set of codes.
            if (*set)
                for (const std::string& s : (*set)->values) wanted[l.symbol_table].insert(s);
        } else if (is_literal(*l.literal)) {
            log::detail::log_message(log::level::error,
                                     "expected symbol literal (string) at {} in where clause for table {}",
                                     l.symbol_table, p.name);
            return zdr_e_invalid_argument;
        }
    }
    return zdr_e_ok;
}

// A handle per symbol table with its wanted symbols resolved.
[[nodiscard]] zdr_error_t resolve_wanted_symbols(client::handle& h, const prepared_read& p,
                                                 const wanted_symbols& wanted, symbol_table_handles& handles)
{
    for (const auto& [table, symbols] : wanted) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, table);
        client::symbol_set not_found;
        if (const zdr_error_t e = client::symbol_cache_resolve_symbols(sh, symbols, not_found); is_failure(e)) return e;
        // No text known: the symbol table itself may be missing (never
        // written, or dropped). Its texts match no row all the same, as an
        // unknown text of a table that exists does; the log says which.
        const auto texts = static_cast<std::size_t>(
            std::count_if(symbols.begin(), symbols.end(), [](const std::string& s) { return !s.empty(); }));
        // Empty strings are left out of `texts`: for "", "a" and "b" it is 2, so two texts not
        // found mean none was known. Only then is the extra index lookup made, and its outcome
        // affects the log alone.
        if (!not_found.empty() && not_found.size() == texts &&
            client::symtable_get_index(h, table).second == zdr_e_alias_not_found)
            log::detail::log_message(log::level::error, "could not resolve symbol table {} used in table {}", table,
                                     p.name);
        handles.emplace(table, std::move(sh));
    }
    return zdr_e_ok;
}

void replace_with_codes(const prepared_read& p, const std::vector<symbol_literal>& literals,
                        const symbol_table_handles& handles)
{
    // A table without a handle and a text without a code both give an empty result, which each
    // caller below treats in its own way.
    const auto code_of = [&](const std::string& table, const std::string& symbol) -> std::optional<std::int64_t> {
        const auto found = handles.find(table);
        std::optional<std::int64_t> code;
        if (found != handles.end()) code = found->second.find_code(symbol);
        if (!code)
            log::detail::log_message(log::level::info,
                                     "could not resolve symbol {} for symbol table {} used in table {}", symbol, table,
                                     p.name);
        return code;
    };
    // A text that is no symbol of the table matches no row: alone it becomes
    // -1, a code no symbol has (so = holds for no row and <> for every
    // non-null one); in an IN list it is left out.
    constexpr std::int64_t no_symbol = -1;
    for (const symbol_literal& l : literals) {
        if (const auto* s = std::get_if<std::string>(&l.literal->storage())) {
            *l.literal = code_of(l.symbol_table, *s).value_or(no_symbol);
        } else if (const auto* set = std::get_if<std::shared_ptr<ordered_set<std::string>>>(&l.literal->storage())) {
            // Built as a new set, since the element type changes. With "a" known as 7 and "x"
            // unknown, IN ("a", "x") becomes {7} and IN ("x") an empty set, while = "x" compares
            // with -1.
            auto codes = std::make_shared<ordered_set<std::int64_t>>();
            if (*set)
                for (const std::string& s : (*set)->values) {
                    if (const auto code = code_of(l.symbol_table, s)) codes->values.insert(*code);
                }
            *l.literal = std::move(codes);
        }
    }
}

} // namespace

zdr_error_t resolve_symbol_literals(client::handle& h, prepared_read& p)
{
    std::vector<symbol_literal> literals;
    collect_symbol_literals(p, p.where, literals);
    if (literals.empty()) return zdr_e_ok;

    // Both steps that can fail come before the one that writes, so after a failure `p.where` still
    // holds its strings.
    wanted_symbols wanted;
    if (const zdr_error_t e = collect_wanted_symbols(p, literals, wanted); e != zdr_e_ok) return e;
    symbol_table_handles handles;
    if (const zdr_error_t e = resolve_wanted_symbols(h, p, wanted, handles); e != zdr_e_ok) return e;
    replace_with_codes(p, literals, handles);
    return zdr_e_ok;
}

// Expects a fresh `p`, as slots and indexes are appended. Slots follow the asked order and keep
// repeats, indexes do not: asking for b (index 2), a (index 0) and b again gives three slots and
// the indexes 0, 2.
zdr_error_t prepare(client::handle& h, const table_read& read, prepared_read& p)
{
    p.name = std::string{client::without_terminator(read.table.name)};
    if (const zdr_error_t e = fetch_columns(h, read, p); is_failure(e)) return e;
    for (const std::string& asked : read.columns) {
        output_slot slot;
        slot.name = asked;
        if (asked == "$timestamp") {
            // No index is asked for the row times. The slot keeps index 0 and type -1, so
            // `timestamp` has to be tested before either is used.
            slot.timestamp = true;
        } else if (asked == "$rowid") {
            slot.row_id = true;
            slot.type = static_cast<std::int8_t>(kernel::column_type::int64); // the indexes come as int64 values
            slot.index = row_index_column;
            p.indexes.push_back(slot.index);
        } else {
            const auto found = p.columns.columns.find(asked);
            if (found == p.columns.columns.end()) {
                log::detail::log_message(log::level::error, "column {} is not found in table {}", asked, p.name);
                return zdr_e_column_not_found;
            }
            slot.type = found->second.type;
            slot.index = found->second.index;
            if (found->second.symbol_table) slot.symbol_table = *found->second.symbol_table;
            p.indexes.push_back(slot.index);
        }
        p.slots.push_back(std::move(slot));
    }
    // Sorting comes first because `std::unique` drops only adjacent repeats. The row index column,
    // 2^64 - 2, lands behind the smaller column indexes.
    std::sort(p.indexes.begin(), p.indexes.end());
    p.indexes.erase(std::unique(p.indexes.begin(), p.indexes.end()), p.indexes.end());
    // The request's own copy: nothing the caller holds is changed below.
    p.where = clone_conditional_expression(read.where);
    return resolve_symbol_literals(h, p);
}

} // namespace table_read_detail

zdr_error_t describe_table_columns(client::handle& h, const std::string& table, table_columns& out)
{
    const client::columns_result described = client::get_table_columns(h, make_named_id(table), false);
    if (is_failure(described.code)) return described.code;
    const client::table_metadata& m = described.metadata;
    out = table_columns_of(m, m.aggregated.has_value(), column_symbol_tables::when_named);
    // Set after the assignment above, which replaces the whole of `out`.
    out.kind = 1;
    return zdr_e_ok;
}

// Works on the caller's own tree, with no clone as in `prepare`: a caller sharing its nodes has to
// copy them first. `table` must be spelled as the condition qualifies its columns.
zdr_error_t resolve_symbol_literals(client::handle& h, const std::string& table, const table_columns& columns,
                                    conditional_expression& where)
{
    table_read_detail::prepared_read p;
    p.name = table;
    p.columns = columns;
    p.where = std::move(where);
    // The code is held back so that the condition returns to the caller on failure as well.
    const zdr_error_t code = table_read_detail::resolve_symbol_literals(h, p);
    where = std::move(p.where);
    return code;
}

} // namespace zdr::query
