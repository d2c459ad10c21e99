// The symbol tables a read takes whole before or beside its requests, so
// that the codes its replies meet are cached when they come.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "zdr/chord/messages.hpp"

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_prefetch.hpp"
#include "zdr/query/distributed/table_read_parts.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query::table_read_detail {

namespace {

// A read of a few rows (a LIMIT) meets a few codes of each symbol column,
// and the first statement of a process caches none of them: asking for them
// once the replies are in was a round trip of its own after the read's. A
// symbol table this small, whose count of codes the range estimate noted,
// is instead fetched whole beside the read, on the loop threads while the
// calling thread prepares and runs the read's round; a code the fetch does
// not bring (the table grew meanwhile, or a read ahead failed) is asked for
// after the read as before. The bound keeps the fetch within the read's
// round: on loopback a read of 32 code entries took 250 us against 170 us
// for the 5 a LIMIT 5 meets, and a read round 200-230 us, while 100 codes
// took 380 us and made the first statement slower than the lookup after it.
constexpr std::uint64_t fetched_beside_read_codes = 32;

// Of the symbol tables named, those the handle caches nothing of and whose
// noted count of codes is 1 .. fetched_beside_read_codes.
std::vector<std::string> small_uncached_symbol_tables(client::handle& h,
                                                      const boost::container::flat_set<std::string>& tables)
{
    std::vector<std::string> small;
    for (const std::string& table : tables) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, table);
        if (sh.cached_symbols() != 0) continue;
        const std::optional<std::uint64_t> count = client::symbol_cache_noted_count(sh);
        if (count && *count != 0 && *count <= fetched_beside_read_codes) small.push_back(table);
    }
    return small;
}

} // namespace

// A read of many rows into cells meets, with a symbol column, every code of
// a small symbol table. Codes the handle has not cached when the replies
// come (the first read of a process) are written raw and every cell of the
// column is rewritten once they are resolved: a second pass over the whole
// result (a quarter of a first SELECT's time after the last reply). A symbol
// table of which the handle caches nothing yet is therefore taken whole
// before the read when it has at most this many codes; a failure there is
// left to the read, which asks for the codes it met as before.
constexpr std::uint64_t cached_before_read_codes = 8192;

void cache_small_symbol_tables(client::handle& h, const std::vector<chunk_cell_column>& columns)
{
    boost::container::flat_set<std::string> tables;
    for (const chunk_cell_column& column : columns)
        if (column.from == chunk_cell_column::source::symbols) tables.insert(column.symbol_table);
    for (const std::string& table : tables) {
        client::symbol_table_handle sh = client::symbol_table_handle_init(h, table);
        if (sh.cached_symbols() != 0) continue;
        // The version and count the range estimate noted: the codes at once.
        client::symbol_codes_ahead{h, {table}, cached_before_read_codes}.finish();
        if (sh.cached_symbols() == 0) (void)client::symbol_cache_fill_within(sh, cached_before_read_codes);
    }
}

void fetch_small_symbol_tables(client::handle& h, const boost::container::flat_set<std::string>& tables,
                               std::optional<client::symbol_codes_ahead>& out)
{
    const std::vector<std::string> small = small_uncached_symbol_tables(h, tables);
    if (!small.empty()) out.emplace(h, small, fetched_beside_read_codes);
}

namespace {

// Replies of more rows than this together are no few-row read's: their
// codes are left to the lookups after the read.
constexpr std::size_t met_codes_rows = 4096;

// The codes met, by symbol table: each code once, those the handle caches
// left out.
struct met_codes {
    struct table {
        client::symbol_table_handle sh;
        boost::unordered_flat_set<std::int64_t> seen;
        std::vector<std::int64_t> codes;
    };
    std::vector<table> tables;

    void meet(client::handle& h, const std::string& name, const query::bulk_chunk_view::column& values,
              std::size_t rows)
    {
        auto t = std::find_if(tables.begin(), tables.end(), [&](const table& m) { return m.sh.name() == name; });
        if (t == tables.end()) t = tables.insert(t, {client::symbol_table_handle_init(h, name), {}, {}});
        for (std::size_t r = 0; r < rows; ++r) {
            const auto code = static_cast<std::int64_t>(serialization::load_le64(values.values + 8 * r));
            if (is_null_value(code) || !t->seen.insert(code).second || t->sh.find_symbol(code)) continue;
            t->codes.push_back(code);
        }
    }
};

} // namespace

void ask_met_codes_ahead(client::handle& h, std::span<read_state* const> reads,
                         std::span<const std::vector<chord::chord_carrier_reply>* const> replies,
                         std::optional<client::symbol_codes_ahead>& out)
{
    met_codes met;
    std::vector<query::bulk_chunk_view> views;
    std::size_t rows = 0;
    for (const std::vector<chord::chord_carrier_reply>* node : replies) {
        for (const chord::chord_carrier_reply& reply : *node) {
            if (reply.result.error.failed() || (reads.size() > 1 && reply.index >= reads.size())) continue;
            const read_state& s = *(reads.size() == 1 ? reads.front() : reads[reply.index]);
            serialization::input_span in{reply.result.content.bytes()};
            std::uint64_t points = 0;
            views.clear();
            if (serialization::read_varint64(in, points) || query::read_bulk_chunk_views(in, views)) continue;
            for (const query::bulk_chunk_view& c : views) {
                if ((rows += c.rows) > met_codes_rows) return;
                for (const output_slot& slot : s.read->slots) {
                    if (slot.timestamp || slot.type != static_cast<std::int8_t>(kernel::column_type::symbol)) continue;
                    const query::bulk_chunk_view::column* values = c.find(slot.index);
                    if (values != nullptr && values->kind == 2 && values->bytes >= c.rows * 8)
                        met.meet(h, slot.symbol_table, *values, c.rows);
                }
            }
        }
    }
    // Each table's codes under the version noted for this statement, taken
    // here once.
    std::vector<client::symbol_codes_ahead::wanted> wanted;
    for (met_codes::table& t : met.tables) {
        if (t.codes.empty()) continue;
        if (const auto noted = client::symbol_cache_take_noted(t.sh))
            wanted.push_back({t.sh.name(), noted->first, std::move(t.codes)});
    }
    if (!wanted.empty()) out.emplace(h, std::move(wanted));
}

} // namespace zdr::query::table_read_detail
