/*
 * Reads row times, shard starts or one column from every node, collecting the replies in local
 * state and handing them to the caller once the run has succeeded. A column read goes through
 * request_column_ranges, which checks the handle, looks up the column, compares types and runs the
 * request. The typed readers then flatten the collected records into rows and replace the caller's
 * store. Symbol reads arrive as integer codes and need one more step in between: codes the cache
 * lacks are resolved before any row is decoded.
 */
#include "zdr/query/distributed/typed_reads.hpp"

#include <functional>
#include <variant>

#include <fmt/format.h>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/metadata/symbol_types.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/table_rules.hpp"
#include "zdr/query/distributed/time_point_merge.hpp"

namespace zdr::query {

namespace {

using timestamps_policy = client::consumer_policy<&merge_entry_time_points>;
using shards_policy = client::consumer_policy<&merge_sorted_value_replies>;
// A selects the kind of record collected: the string read passes 0, the double read 1, and the
// int64 and symbol reads 2.
template <std::size_t A>
using ranges_policy = client::consumer_policy<&consume_range_replies<A>>;

// Shared by the two table-wide fetches. The order matters: the handle is validated before it is
// used, and connected before its ring is asked for. A failure in either step returns before any
// state is touched.
template <typename P>
[[nodiscard]] zdr_error_t run_everywhere(client::handle& h, const std::function<client::client_request()>& encode,
                                         typename P::state_type& state)
{
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    return run_on_every_node<P>(h, h.refresh_ring(false), encode, state);
}

} // namespace

zdr_error_t fetch_table_timestamps(client::handle& h, std::string_view table, std::span<const std::string> columns,
                                   std::span<const client::time_range> ranges, std::uint64_t caller_value,
                                   std::vector<zdr::timespec>& out)
{
    // This return leaves out as the caller passed it; it is not cleared.
    if (ranges.empty()) return zdr_e_ok;
    const client::wire_name name{table};
    auto info = get_table_info(h, name.text);
    if (!info) return info.error();
    const auto words = client::select_request_columns(*info, columns);
    if (!words) return words.error();
    // The encoder below captures these fields by reference, so they must stay alive until the run
    // is over.
    client::table_timestamps_fields f{name.wire(), info->shard_size, *words, ranges, caller_value};
    time_point_accumulator acc;
    acc.trace = &h.trace();
    const zdr_error_t code = run_everywhere<timestamps_policy>(
        h, [&] { return client::encode_table_timestamps_request(f); }, acc);
    // Lists merged before a node failed are still in acc. Moving only on success keeps such a
    // partial result from the caller.
    if (code == zdr_e_ok) out = std::move(acc.time_points);
    return code;
}

zdr_error_t fetch_table_shards(client::handle& h, std::string_view table, std::vector<std::int64_t>& out)
{
    // Only the name goes into this request, so no table description is fetched first, unlike the
    // timestamps read.
    const client::wire_name name{table};
    sorted_value_accumulator acc{&h.trace()};
    const zdr_error_t code = run_everywhere<shards_policy>(
        h, [&] { return client::encode_table_shards_request(name.wire()); }, acc);
    if (code == zdr_e_ok) out = std::move(acc.values);
    return code;
}

namespace {

// What the column lookup found; `code` is the read's result so far.
struct column_lookup {
    zdr_error_t code = zdr_e_ok;
    // Taken from the column's shard size and sent back to the nodes in the request.
    std::uint64_t description_value = 0;
    // The column's index, which is how the request identifies the column.
    std::uint64_t word = 0;
    // Stays -1 until the lookup has succeeded.
    std::int8_t type = -1;
    // Empty when the column has no symbol table; only the symbol read uses it.
    std::string symbol_table;
};

// Validation and the run on every node.
template <std::size_t A>
[[nodiscard]] column_lookup request_column_ranges(client::handle& h, std::string_view table, std::string_view column,
                                                  std::uint8_t type_code, std::vector<client::time_range> ranges,
                                                  const column_read_options& options, range_state<A>& state)
{
    // The code starts as ok and each failing step overwrites it before returning, so callers need
    // to test only lookup.code before they use the state.
    column_lookup lookup;
    if (!client::handle::is_valid(&h)) {
        lookup.code = zdr_e_invalid_handle;
        return lookup;
    }
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) {
        lookup.code = e;
        return lookup;
    }
    const client::wire_name name{table};
    client::column_result c = get_column_info(h, make_named_id(name.text), column);
    if (is_failure(c.code)) {
        lookup.code = c.code;
        return lookup;
    }
    // Filled in before the type check, so a lookup that fails with an incompatible type still
    // describes the column that was found.
    lookup.description_value = c.shard_size;
    lookup.word = c.index;
    lookup.type = c.type;
    lookup.symbol_table = c.symbol_table.value_or(std::string{});
    // Compared before the empty-range return below, so a read of the wrong type fails even when it
    // asks for no ranges.
    if (!query::column_type_accepted(static_cast<std::int8_t>(type_code), c.type)) {
        lookup.code = zdr_e_incompatible_type;
        return lookup;
    }
    // The code is still ok and the state has no records, which the readers turn into an empty
    // store.
    if (ranges.empty()) return lookup;
    const client::ranged_column_fields f{name.wire(), lookup.description_value, lookup.word,         ranges,
                                         type_code,   options.caller_value,     options.caller_small};
    state.trace = &h.trace();
    const auto encode = [&] { return client::encode_ranged_column_request(f); };
    // A ring supplied by the caller is used as it stands, without a refresh; otherwise the
    // handle's ring is fetched for this read.
    if (options.ring)
        lookup.code = run_on_every_node<ranges_policy<A>>(h, *options.ring, encode, state);
    else
        lookup.code = run_on_every_node<ranges_policy<A>>(h, h.refresh_ring(false), encode, state);
    return lookup;
}

// Totals the values over all records so that the rows are reserved once: records with 3 and 2
// values give 5.
template <typename Record>
[[nodiscard]] std::size_t row_count(const std::vector<Record>& records) noexcept
{
    std::size_t n = 0;
    for (const auto& r : records) n += r.values.size();
    return n;
}

// Store and A number different things and need not agree. Store is the alternative of the column
// store to write, A the kind of record received: the int64 read writes alternative 0 from records
// of kind 2.
template <std::size_t Store, std::size_t A>
[[nodiscard]] zdr_error_t read_numeric(client::handle& h, query::column_store& out, std::string_view table,
                                       std::string_view column, std::uint8_t type_code,
                                       std::vector<client::time_range> ranges, const column_read_options& options)
{
    range_state<A> state;
    const column_lookup lookup =
        request_column_ranges<A>(h, table, column, type_code, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    // Chosen by index, so the local rows have exactly the type that emplace<Store> puts into the
    // caller's store.
    std::variant_alternative_t<Store, query::column_store> rows;
    using value_type = typename decltype(rows)::value_type;
    rows.reserve(row_count(state.records));
    for (const auto& r : state.records)
        for (std::size_t i = 0; i < r.values.size(); ++i)
            rows.push_back(row_time(r.base_time_ms, r.row_offsets_ns[i]), static_cast<value_type>(r.values[i]));
    // Replaces whatever alternative the store held, and only after every row has been built.
    out.emplace<Store>(std::move(rows));
    return zdr_e_ok;
}

// Every code of the records that the symbol table handle does not know, once.
[[nodiscard]] client::code_set collect_unknown_symbol_codes(const client::symbol_table_handle& symbols,
                                                            const int64_range_state& state)
{
    // A set, because a code usually repeats over many rows. Values 7, 7, 9 and the null code, with
    // 9 already known, give just {7}. The null code is left out since it has no symbol to resolve.
    client::code_set unknown;
    for (const auto& r : state.records)
        for (const std::int64_t code : r.values)
            if (code != client::null_symbol_code && !symbols.find_symbol(code)) unknown.insert(code);
    return unknown;
}

// Expects the unknown codes to have been resolved already, and sends nothing itself. A code that
// is still missing does not fail the read: 42 becomes the text "42". The null code is tested first
// so that it is never looked up or printed as a number.
void decode_symbol_range_records(const client::symbol_table_handle& symbols, const int64_range_state& state,
                                 query::buffer_values& rows)
{
    for (const auto& r : state.records)
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            const zdr::timespec t = row_time(r.base_time_ms, r.row_offsets_ns[i]);
            const std::int64_t code = r.values[i];
            if (code == client::null_symbol_code)
                rows.push_back(t, zdr::make_shared_buffer());
            else if (const auto s = symbols.find_symbol(code))
                rows.push_back(t, make_shared_buffer_from_bytes(*s));
            else
                rows.push_back(t, make_shared_buffer_from_bytes(fmt::format("{}", code)));
        }
}

} // namespace

std::shared_ptr<zdr::buffer> make_shared_buffer_from_bytes(std::string_view bytes)
{
    // A new buffer on each call, so no two rows share one. Empty input skips the append and still
    // yields a valid, empty buffer rather than a null pointer.
    auto b = zdr::make_shared_buffer();
    if (!bytes.empty()) b->append(bytes.data(), bytes.size());
    return b;
}

zdr_error_t read_double_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<client::time_range> ranges,
                                      const column_read_options& options)
{
    // The 0 is the type code, used for the type check and sent to the nodes; the 1 is the record
    // kind.
    return read_numeric<query::double_storage, 1>(h, out, table, column, 0, std::move(ranges), options);
}

zdr_error_t read_int64_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                     std::string_view column, std::vector<client::time_range> ranges,
                                     const column_read_options& options)
{
    // Here the type code and the record kind are both 2, but they are separate arguments with
    // separate meanings.
    return read_numeric<query::int64_storage, 2>(h, out, table, column, 2, std::move(ranges), options);
}

zdr_error_t read_string_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<client::time_range> ranges,
                                      const column_read_options& options)
{
    // This state has to match the record kind 0 given to request_column_ranges.
    string_range_state state;
    const column_lookup lookup = request_column_ranges<0>(h, table, column, 4, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    query::buffer_values rows;
    rows.reserve(row_count(state.records));
    for (const auto& r : state.records) {
        // A piece whose offsets and values disagree cannot be laid out as rows.
        if (r.values.size() != r.row_offsets_ns.size()) return zdr_e_invalid_reply;
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            // A null value and an empty string both end up as an empty buffer, so the store does
            // not tell them apart.
            const auto& v = r.values[i];
            rows.push_back(row_time(r.base_time_ms, r.row_offsets_ns[i]),
                           make_shared_buffer_from_bytes(v.is_null() ? std::string_view{} : v.text()));
        }
    }
    // Reached only when every piece passed the size check; a mismatch in a later piece drops the
    // rows already built from earlier ones.
    out.emplace<query::handle_storage>(std::move(rows));
    return zdr_e_ok;
}

zdr_error_t read_symbol_column_ranges(client::handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<client::time_range> ranges,
                                      const column_read_options& options)
{
    int64_range_state state;
    // Type code 5 asks for a symbol column, while record kind 2 receives its values as int64
    // codes.
    const column_lookup lookup = request_column_ranges<2>(h, table, column, 5, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    query::buffer_values rows;
    // Without records neither the cache nor the symbol table is touched, and the store becomes an
    // empty handle store.
    if (!state.records.empty()) {
        // A cache given in the options takes precedence over the one attached to the handle.
        client::symbol_cache& cache = options.symbols ? *options.symbols : h.extension<client::symbol_cache>();
        client::symbol_table_handle symbols{cache, lookup.symbol_table};
        // Every unknown code once, in one resolution.
        if (const client::code_set unknown = collect_unknown_symbol_codes(symbols, state); !unknown.empty()) {
            // Must run before decoding, which only looks codes up. Success does not promise that
            // every code was found; the decoder handles those left over.
            if (const zdr_error_t e = symbol_cache_resolve_codes(symbols, unknown); is_failure(e)) {
                // Clears the store before the error is returned, so the caller cannot mistake its
                // earlier contents for this read's rows.
                out.emplace<query::handle_storage>();
                return e;
            }
        }
        rows.reserve(row_count(state.records));
        decode_symbol_range_records(symbols, state, rows);
    }
    out.emplace<query::handle_storage>(std::move(rows));
    return zdr_e_ok;
}

} // namespace zdr::query
