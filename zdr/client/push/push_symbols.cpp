#include "zdr/client/push/push_symbols.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/push/text_address.hpp"
#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

void fail_unresolved_symbol(std::string_view symbol, std::string_view symtable)
{
    log::detail::log_message(log::level::error, "failed to lookup symbol '{}' in symtable '{}' after resolve", symbol,
                             symtable);
    throw api_exception{zdr_e_internal_local, "failed to lookup symbol '{}' in symtable '{}' after resolve", symbol,
                        symtable};
}

std::size_t symbol_key_hash::operator()(const std::pair<std::string, std::uint64_t>& k) const noexcept
{
    return std::hash<std::string>{}(k.first) ^ (std::hash<std::uint64_t>{}(k.second) * 0x9e3779b97f4a7c15ull);
}

namespace {

// The symbol rows of a push below which its columns are read on the calling
// thread alone.
constexpr std::uint64_t rows_worth_helping = 65536;

struct resolver_entry {
    std::unique_ptr<symbol_table_handle> table;
    symbol_set missing;
};

// Calls f(table index, column index, schema entry) for every symbol column
// of a table that has rows and columns.
template <typename F>
void for_each_symbol_column(std::span<const zdr_exp_batch_push_table_t> tables,
                            const zdr_exp_batch_push_table_schema_t* schemas, F&& f)
{
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& data = tables[i].data;
        if (data.row_count == 0 || data.column_count == 0) continue;
        for (std::uint64_t j = 0; j < data.column_count; ++j) {
            const auto& entry = schemas[i].columns[j];
            if (is_symbol_column(entry)) f(i, j, entry);
        }
    }
}

} // namespace

namespace symbol_collection {

// A symbol column's distinct values in the order they first appear, and
// each row's place in that list (no_value for the empty symbol). Rows are
// mapped through a small table keyed by the value's address first: a value
// repeated from a few constants is found without hashing its text; other
// values are found by their text. The table is two-way (a value whose slot
// another holds looks in its neighbour too, and the newer of the two takes
// the slot), so that a few constants whose addresses meet in one slot do not
// evict each other on every row; empty values take a slot too, so that a
// column mixing empty and other values takes one path per row.
struct distinct_symbols {
    static constexpr std::uint32_t no_value = 0xFFFFFFFF;

    std::vector<std::string_view> values;
    std::vector<std::uint32_t, unzeroed_allocator<std::uint32_t>> rows;
    std::vector<std::int64_t> codes; // per distinct value, once resolved

    void collect(const zdr_string_t* column, std::uint64_t row_count)
    {
        boost::unordered_flat_map<std::string_view, std::uint32_t, symbol_text_hash, std::equal_to<>> by_text;
        struct recent {
            const char* data = nullptr; // null with length 0: the empty value, which
            std::uint64_t length = 0;   // every free slot holds
            std::uint32_t id = no_value;
        };
        std::array<recent, 64> by_address{};
        rows.resize(static_cast<std::size_t>(row_count));
        for (std::uint64_t row = 0; row < row_count; ++row) {
            const zdr_string_t& v = column[row];
            const std::size_t s = text_address_slot<6>(v);
            recent* slot = &by_address[s];
            if (slot->data != v.data || slot->length != v.length) {
                recent& other = by_address[s ^ 1];
                if (other.data == v.data && other.length == v.length) {
                    std::swap(*slot, other);
                } else {
                    other = *slot;
                    std::uint32_t id = no_value;
                    if (v.data != nullptr && v.length != 0) {
                        const std::string_view text{v.data, v.length};
                        const auto [it, added] = by_text.try_emplace(text, static_cast<std::uint32_t>(values.size()));
                        if (added) values.push_back(text);
                        id = it->second;
                    }
                    *slot = {v.data, v.length, id};
                }
            }
            rows[row] = slot->id;
        }
    }
};

// A column's distinct values collected over ranges of its rows side by
// side, then joined in row order: the values keep the order they first
// appear in, and each row its place among them, as one pass gives.
void collect_in_ranges(distinct_symbols& out, const zdr_string_t* column, std::uint64_t row_count,
                       worker_threads workers, std::size_t ranges)
{
    std::vector<distinct_symbols> parts(ranges);
    const std::uint64_t per = (row_count + ranges - 1) / ranges;
    const auto first_of = [&](std::size_t r) { return std::min<std::uint64_t>(row_count, r * per); };
    {
        fan_out work{workers, ranges,
                     [&](std::size_t r) { parts[r].collect(column + first_of(r), first_of(r + 1) - first_of(r)); }};
        work.finish_all();
    }
    boost::unordered_flat_map<std::string_view, std::uint32_t, symbol_text_hash, std::equal_to<>> by_text;
    std::vector<std::vector<std::uint32_t>> to_joined(ranges);
    for (std::size_t r = 0; r < ranges; ++r) {
        to_joined[r].reserve(parts[r].values.size());
        for (const std::string_view v : parts[r].values) {
            const auto [it, added] = by_text.try_emplace(v, static_cast<std::uint32_t>(out.values.size()));
            if (added) out.values.push_back(v);
            to_joined[r].push_back(it->second);
        }
    }
    out.rows.resize(static_cast<std::size_t>(row_count));
    fan_out join{workers, ranges, [&](std::size_t r) {
                     const std::vector<std::uint32_t>& to = to_joined[r];
                     std::uint32_t* row = out.rows.data() + first_of(r);
                     for (const std::uint32_t id : parts[r].rows)
                         *row++ = id == distinct_symbols::no_value ? id : to[id];
                 }};
    join.finish_all();
}

} // namespace symbol_collection

using symbol_collection::distinct_symbols;

// Each symbol column's distinct values, collected side by side (only the
// caller's rows are read).
struct collected_symbols {
    struct symbol_column {
        const zdr_string_t* rows;
        std::uint64_t row_count;
        const zdr_exp_batch_push_column_schema_t* schema;
    };
    std::vector<symbol_column> at;
    std::vector<distinct_symbols> columns;
};

void collected_symbols_deleter::operator()(collected_symbols* c) const noexcept { delete c; }

collected_symbols_ptr collect_push_symbols(std::span<const zdr_exp_batch_push_table_t> tables,
                                           const zdr_exp_batch_push_table_schema_t* schemas, worker_threads workers)
{
    collected_symbols_ptr c{new collected_symbols};
    auto& at = c->at;
    for_each_symbol_column(tables, schemas, [&](std::size_t i, std::uint64_t j, const auto& schema_entry) {
        at.push_back({static_cast<const zdr_string_t*>(tables[i].data.columns[j].data), tables[i].data.row_count,
                      &schema_entry});
    });
    // Columns of a small push are this thread's work: waking the loop's
    // threads for them costs more than reading them here.
    std::uint64_t symbol_rows = 0;
    for (const auto& column : at) symbol_rows += column.row_count;
    if (symbol_rows < rows_worth_helping) workers = {};
    c->columns.resize(at.size());
    // One column of many rows is read in ranges side by side, several
    // columns side by side a column each.
    if (at.size() == 1 && workers.helpers != 0 && at[0].row_count >= 2 * rows_worth_helping) {
        const auto ranges = static_cast<std::size_t>(
            std::min<std::uint64_t>(workers.helpers + 1, at[0].row_count / rows_worth_helping));
        symbol_collection::collect_in_ranges(c->columns[0], at[0].rows, at[0].row_count, workers, ranges);
        return c;
    }
    fan_out work{workers, at.size(), [&](std::size_t k) { c->columns[k].collect(at[k].rows, at[k].row_count); }};
    work.finish_all();
    return c;
}

namespace {

// The symbol tables of a push by name, each with the values no cache knows.
class symbol_resolver {
public:
    explicit symbol_resolver(handle& h) : h_{h} {}

    [[nodiscard]] resolver_entry& entry_of(const char* name)
    {
        auto [it, made] = tables_.try_emplace(name);
        if (made) it->second.table = std::make_unique<symbol_table_handle>(symbol_table_handle_init(h_, name));
        return it->second;
    }
    [[nodiscard]] bool empty() const noexcept { return tables_.empty(); }
    [[nodiscard]] bool misses_any() const noexcept
    {
        for (const auto& [name, e] : tables_)
            if (!e.missing.empty()) return true;
        return false;
    }
    // Writes the values no cache knew into their tables; whether any was.
    [[nodiscard]] zdr_error_t insert_missing(bool& inserted_any)
    {
        for (auto& [name, e] : tables_) {
            if (e.missing.empty()) continue;
            const zdr_error_t inserted = e.table->insert_symbols(e.missing);
            if (is_failure(inserted)) return inserted;
            e.missing.clear();
            inserted_any = true;
        }
        return zdr_e_ok;
    }

private:
    handle& h_;
    boost::unordered_flat_map<std::string, resolver_entry> tables_;
};

using column_key = std::pair<std::string, std::uint64_t>;
// Per column: its key in the output and the place of its first code there.
using column_places = std::vector<std::pair<column_key, std::size_t>>;

// Each column's codes as the handles hold them now (looked up again after an
// insert), a value still without one refused; room for every row's code in
// the output, in column order.
column_places place_column_codes(symbol_resolver& resolver, collected_symbols& collected, bool inserted_any,
                                 symbol_code_map& out)
{
    const auto& at = collected.at;
    auto& columns = collected.columns;
    out.reserve(columns.size());
    column_places places;
    places.reserve(columns.size());
    for (std::size_t c = 0; c < at.size(); ++c) {
        const auto& schema_entry = *at[c].schema;
        resolver_entry& e = resolver.entry_of(schema_entry.symtable);
        distinct_symbols& d = columns[c];
        if (inserted_any) (void)e.table->find_codes(d.values, d.codes, &e.missing);
        if (!e.missing.empty()) {
            // The first value, in row order, that is still without a code.
            for (std::size_t k = 0; k < d.values.size(); ++k) {
                if (!e.missing.contains(d.values[k])) continue;
                fail_unresolved_symbol(d.values[k], schema_entry.symtable);
            }
        }
        column_key key{schema_entry.symtable, schema_entry.index};
        auto& codes = out[key];
        places.push_back({std::move(key), codes.size()});
        codes.resize(codes.size() + d.rows.size());
    }
    return places;
}

// Every row's code, the columns side by side: each writes its own part of
// its key's codes, sized before (no insert moves them any more). Each
// column's codes with the null code after them: the empty symbol's
// no_value, past every distinct value, is clamped onto it, so that a column
// mixing empty and other symbols takes no branch per row.
void write_row_codes(worker_threads workers, const std::vector<distinct_symbols>& columns, const column_places& places,
                     symbol_code_map& out)
{
    fan_out work{workers, columns.size(), [&](std::size_t k) {
                     const distinct_symbols& d = columns[k];
                     std::vector<std::int64_t> table(d.codes);
                     table.push_back(symbol_null_code);
                     const auto last = static_cast<std::uint32_t>(table.size() - 1);
                     const std::int64_t* from = table.data();
                     std::int64_t* to = out.find(places[k].first)->second.data() + places[k].second;
                     for (const std::uint32_t id : d.rows) *to++ = from[std::min(id, last)];
                 }};
    work.finish_all();
}

} // namespace

zdr_error_t exp_batch_push_resolve_symbols(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                           const zdr_exp_batch_push_table_schema_t* schemas, symbol_code_map& out,
                                           collected_symbols* collected, bool* cached_only)
{
    symbol_resolver resolver{h};

    // Each column's distinct values (collected here unless the caller did
    // beforehand), then looked up in column order with one bulk call per
    // column; the ones no cache knows are collected per symbol table (each
    // once).
    collected_symbols_ptr own;
    if (collected == nullptr) {
        own = collect_push_symbols(tables, schemas, worker_threads::of(h));
        collected = own.get();
    }
    const auto& at = collected->at;
    auto& columns = collected->columns;
    std::uint64_t symbol_rows = 0;
    for (const auto& column : at) symbol_rows += column.row_count;
    const worker_threads workers = symbol_rows < rows_worth_helping ? worker_threads{} : worker_threads::of(h);
    for (std::size_t k = 0; k < at.size(); ++k) {
        resolver_entry& e = resolver.entry_of(at[k].schema->symtable);
        distinct_symbols& d = columns[k];
        d.codes.assign(d.values.size(), symbol_null_code);
        (void)e.table->find_codes(d.values, d.codes, &e.missing);
    }
    if (resolver.empty()) {
        if (cached_only != nullptr) *cached_only = true;
        return zdr_e_ok;
    }
    if (cached_only != nullptr) {
        // Only what the cache holds: a symbol it lacks would be written to
        // the cluster, which waits for the caller's go-ahead.
        *cached_only = false;
        if (resolver.misses_any()) return zdr_e_ok;
        *cached_only = true;
    }

    bool inserted_any = false;
    if (const zdr_error_t inserted = resolver.insert_missing(inserted_any); is_failure(inserted)) return inserted;
    const column_places places = place_column_codes(resolver, *collected, inserted_any, out);
    write_row_codes(workers, columns, places, out);
    return zdr_e_ok;
}

} // namespace zdr::client
