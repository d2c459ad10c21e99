#include "zdr/client/tables/table_operations.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/every_node.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/tables/entry_request.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/time_point_merge.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// The name without a terminating zero byte, and with one (for the wire).
struct table_name {
    std::string text; // without the zero
    explicit table_name(std::string_view name)
    {
        if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        text.assign(name);
    }
    [[nodiscard]] std::string_view wire() const noexcept { return {text.data(), text.size() + 1}; }
};

[[nodiscard]] create_table_fields creation_fields(const table_name& name, const create_table_arguments& a)
{
    create_table_fields f;
    f.name = name.wire();
    f.shard_size = static_cast<std::uint64_t>(a.shard_size);
    f.ttl = a.ttl;
    f.columns = a.columns;
    f.aggregation = a.aggregation;
    f.flags = effective_creation_flags(a);
    return f;
}

// 0 when creation may go on; the filtered first result otherwise.
[[nodiscard]] std::optional<zdr_error_t> filter_creation_result(zdr_error_t code, bool if_not_exists)
{
    if (code == zdr_e_alias_already_exists) {
        if (if_not_exists) return std::nullopt;
        return code;
    }
    if (is_failure(code)) return code;
    return std::nullopt;
}

[[nodiscard]] zdr_error_t send_in_transaction(transaction& tx, const std::string& entry, const encoded_request& m)
{
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    // Transactions number their requests; these travel with index 0.
    chord::chord_carrier_request request =
        routing::make_carrier_request(zdr::id_of_name(entry), 0, tx.token().transaction, 0, m);
    tx.keep_alive(m.buffer);
    zdr::uuid reply_uuid{};
    return chord::ring::send_transactional_request(tx, entry, std::move(request), reply_uuid);
}

} // namespace

std::uint64_t effective_creation_flags(const create_table_arguments& a) noexcept
{
    return a.aggregation ? 2 : a.creation_flags;
}

void check_timestamp_column(const create_table_arguments& a)
{
    if (a.aggregation) return;
    if (a.columns.empty() || a.first_column_is_timestamp) return;
    if ((effective_creation_flags(a) & 3u) == 0) return;
    throw api_exception(zdr_e_invalid_argument, std::string("Missing required $timestamp column."));
}

zdr_error_t check_creation_arguments(const create_table_arguments& a)
{
    if (!valid_shard_size(a.shard_size)) return zdr_e_invalid_argument;
    check_timestamp_column(a);
    return zdr_e_ok;
}

std::string aggregation_entry_name(std::string_view table, std::uint64_t ttl)
{
    return make_bucket_entry(table, 0, bucket_storage_suffix(std::numeric_limits<std::uint64_t>::max(), ttl)).name;
}

zdr_error_t create_table_on_ring(handle& h, const create_table_arguments& a)
{
    if (const zdr_error_t checked = check_creation_arguments(a); is_failure(checked)) return checked;
    const table_name name{a.name};
    const create_table_fields fields = creation_fields(name, a);
    const zdr_error_t created = run_entry_request(h, zdr::id_of_name(name.text), /*idempotent=*/false,
                                                  [&] { return encode_create_table_request(fields); });
    if (const auto stop = filter_creation_result(created, a.if_not_exists)) return *stop;
    if (!a.aggregation) return created == zdr_e_alias_already_exists ? zdr_e_ok : created;

    const std::string entry = aggregation_entry_name(name.text, a.ttl);
    const std::string_view entry_wire{entry.data(), entry.size() + 1};
    aggregation_entry_fields e{name.wire(), entry_wire, a.aggregation, 1, false, a.ttl};
    return run_entry_request(h, zdr::id_of_name(entry), /*idempotent=*/false,
                             [&] { return encode_aggregation_entry_request(e); });
}

zdr_error_t create_table_in_transaction(transaction& tx, const create_table_arguments& a)
{
    if (const zdr_error_t checked = check_creation_arguments(a); is_failure(checked)) return checked;
    const table_name name{a.name};
    const create_table_fields fields = creation_fields(name, a);
    const zdr_error_t created = send_in_transaction(tx, name.text, encode_create_table_request(fields));
    if (const auto stop = filter_creation_result(created, a.if_not_exists)) return *stop;
    if (!a.aggregation) return created == zdr_e_alias_already_exists ? zdr_e_ok : created;

    const std::string entry = aggregation_entry_name(name.text, a.ttl);
    const std::string_view entry_wire{entry.data(), entry.size() + 1};
    aggregation_entry_fields e{name.wire(), entry_wire, a.aggregation, 0, false, a.ttl};
    return send_in_transaction(tx, entry, encode_aggregation_entry_request(e));
}

zdr_error_t alter_table(handle& h, std::string_view table, std::uint64_t value)
{
    const table_name name{table};
    const alter_table_fields f{name.wire(), value};
    return run_entry_request(h, zdr::id_of_name(name.text), /*idempotent=*/false,
                             [&] { return encode_alter_table_request(f); });
}

zdr_error_t insert_columns_in_transaction(transaction& tx, std::string_view table,
                                          std::span<const query::checked_column> columns)
{
    const table_name name{table};
    return send_in_transaction(tx, name.text, encode_insert_columns_request({name.wire(), columns}));
}

// ---------------------------------------------------------------------------
// Descriptions of many tables.

const table_information::column* table_information::find(std::string_view name) const noexcept
{
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    for (const column& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {

[[nodiscard]] std::string bare_text(const zdr::slice& s)
{
    std::string_view v = s.as_string_view();
    if (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return std::string{v};
}

[[nodiscard]] encoded_request encode_table_info_request(std::string_view name_with_zero)
{
    return encode_message<serialization::fixed_gather_list<4>>(
        117, 2, 13, 4, 2, [name_with_zero](auto& w) { serialization::write_string(w, name_with_zero); });
}

struct table_info_policy {
    struct state_type {
        node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<table_information>* results = nullptr;
    };
    static constexpr bool idempotent = true;

    static routing::error_code consume(state_type& s, const routing::carrier_batch&,
                                       const chord::carrier_replies& replies)
    {
        for (const chord::chord_carrier_reply& reply : replies) {
            if (s.trace) trace_node_record(*s.trace, reply.result);
            if (reply.index >= s.results->size()) {
                log::detail::log_message(log::level::error, "got wrong internal client ID ({}, max = {})", reply.index,
                                         s.results->size());
                return serialization::error::inconsistent_result;
            }
            table_information info;
            if (reply.result.error.failed()) {
                info.code = to_api_error(reply.result.error, zdr_e_origin_system_remote);
            } else {
                table_description d;
                if (auto ec = read_table_description(reply.result.content.bytes(), d)) {
                    log::detail::log_message(log::level::error, "could not deserialize entry: {}", ec.message());
                    return ec;
                }
                info.next_index = d.header1;
                info.shard_size = d.header2;
                info.ttl = d.header3;
                info.aggregated = d.extension.has_value();
                for (const column_entry& c : d.columns)
                    info.columns.push_back({bare_text(c.name), static_cast<std::int8_t>(c.type), c.field,
                                            std::string{c.symbol_table.as_string_view()}});
            }
            std::lock_guard guard{s.lock};
            (*s.results)[reply.index] = std::move(info);
        }
        return {};
    }
};

} // namespace

std::expected<std::vector<table_information>, zdr_error_t> get_tables_info(handle& h,
                                                                           std::span<const std::string> tables)
{
    if (!handle::is_valid(&h)) return std::unexpected(zdr_e_invalid_handle);
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return std::unexpected(e);
    const ring_snapshot snapshot = h.refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return std::unexpected(snapshot.status);
    auto record = std::make_shared<routing::grouping_record>();
    record->ring = snapshot.ring;
    record->groups.reserve(tables.size());
    std::vector<std::string> names;
    names.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const table_name name{tables[i]};
        names.push_back(name.text);
        const std::string& stored = names.back();
        const encoded_request m = encode_table_info_request({stored.data(), stored.size() + 1});
        if (m.error.failed()) return std::unexpected(to_api_error(m.error, zdr_e_origin_system_local));
        record->payloads.push_back(m.buffer);
        auto request = routing::make_carrier_request(zdr::id_of_name(stored), i, record->context, 0, m);
        if (auto ec = routing::group_by_entry(*record, stored, std::move(request)))
            return std::unexpected(to_api_error(ec, zdr_e_origin_system_local));
    }
    std::vector<table_information> results(tables.size());
    table_info_policy::state_type state;
    state.trace = &h.trace();
    state.results = &results;
    if (auto ec = routing::run_node_request_batch<table_info_policy>(h, record, state); ec.failed())
        return std::unexpected(to_api_error(ec, zdr_e_origin_system_remote));
    return results;
}

std::expected<table_information, zdr_error_t> get_table_info(handle& h, std::string_view table)
{
    const std::string names[] = {std::string{table}};
    auto all = get_tables_info(h, names);
    if (!all) return std::unexpected(all.error());
    table_information& info = all->front();
    if (is_failure(info.code)) return std::unexpected(info.code);
    return std::move(info);
}

std::expected<std::vector<std::uint64_t>, zdr_error_t> select_request_columns(const table_information& info,
                                                                              std::span<const std::string> names)
{
    std::vector<std::uint64_t> words;
    if (names.empty()) {
        for (const auto& c : info.columns) words.push_back(c.index);
        return words;
    }
    for (const std::string& n : names) {
        const table_information::column* c = info.find(n);
        if (!c) return std::unexpected(zdr_e_column_not_found);
        words.push_back(c->index);
    }
    return words;
}

// ---------------------------------------------------------------------------
// Table-wide reads.

namespace {

struct timestamps_policy {
    using state_type = time_point_accumulator;
    static constexpr bool idempotent = true;
    static routing::error_code consume(state_type& s, const routing::carrier_batch&,
                                       const chord::carrier_replies& replies)
    {
        return merge_entry_time_points(s, replies);
    }
};

struct shards_policy {
    using state_type = sorted_value_accumulator;
    static constexpr bool idempotent = true;
    static routing::error_code consume(state_type& s, const routing::carrier_batch&,
                                       const chord::carrier_replies& replies)
    {
        return merge_sorted_value_replies(s, replies);
    }
};

template <std::size_t A>
struct ranges_policy {
    using state_type = range_state<A>;
    static constexpr bool idempotent = true;
    static routing::error_code consume(state_type& s, const routing::carrier_batch&,
                                       const chord::carrier_replies& replies)
    {
        return consume_range_replies<A>(s, replies);
    }
};

template <typename P>
[[nodiscard]] zdr_error_t run_everywhere(handle& h, const std::function<client_request()>& encode,
                                         typename P::state_type& state)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    return run_on_every_node<P>(h, h.refresh_ring(false), encode, state);
}

} // namespace

zdr_error_t fetch_table_timestamps(handle& h, std::string_view table, std::span<const std::string> columns,
                                   std::span<const time_range> ranges, std::uint64_t caller_value,
                                   std::vector<zdr::timespec>& out)
{
    if (ranges.empty()) return zdr_e_ok;
    const table_name name{table};
    auto info = get_table_info(h, name.text);
    if (!info) return info.error();
    const auto words = select_request_columns(*info, columns);
    if (!words) return words.error();
    table_timestamps_fields f{name.wire(), info->shard_size, *words, ranges, caller_value};
    time_point_accumulator acc;
    acc.trace = &h.trace();
    const zdr_error_t code = run_everywhere<timestamps_policy>(
        h, [&] { return encode_table_timestamps_request(f); }, acc);
    if (code == zdr_e_ok) out = std::move(acc.time_points);
    return code;
}

zdr_error_t fetch_table_shards(handle& h, std::string_view table, std::vector<std::int64_t>& out)
{
    const table_name name{table};
    sorted_value_accumulator acc{&h.trace()};
    const zdr_error_t code = run_everywhere<shards_policy>(
        h, [&] { return encode_table_shards_request(name.wire()); }, acc);
    if (code == zdr_e_ok) out = std::move(acc.values);
    return code;
}

namespace {

// What the column lookup found; `code` is the read's result so far.
struct column_lookup {
    zdr_error_t code = zdr_e_ok;
    std::uint64_t description_value = 0;
    std::uint64_t word = 0;
    std::int8_t type = -1;
    std::string symbol_table;
};

[[nodiscard]] bool type_accepted(std::uint8_t asked, std::int8_t column) noexcept
{
    if (column == static_cast<std::int8_t>(asked)) return true;
    return (asked == 1 && column == 4) || (asked == 4 && column == 1);
}

// Validation and the run on every node.
template <std::size_t A>
[[nodiscard]] column_lookup request_column_ranges(handle& h, std::string_view table, std::string_view column,
                                                  std::uint8_t type_code, std::vector<time_range> ranges,
                                                  const column_read_options& options, range_state<A>& state)
{
    column_lookup lookup;
    if (!handle::is_valid(&h)) {
        lookup.code = zdr_e_invalid_handle;
        return lookup;
    }
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) {
        lookup.code = e;
        return lookup;
    }
    const table_name name{table};
    column_result c = get_column_info(h, make_named_id(name.text), column);
    if (is_failure(c.code)) {
        lookup.code = c.code;
        return lookup;
    }
    lookup.description_value = c.shard_size;
    lookup.word = c.index;
    lookup.type = c.type;
    lookup.symbol_table = c.symbol_table.value_or(std::string{});
    if (!type_accepted(type_code, c.type)) {
        lookup.code = zdr_e_incompatible_type;
        return lookup;
    }
    if (ranges.empty()) return lookup;
    const ranged_column_fields f{name.wire(), lookup.description_value, lookup.word,         ranges,
                                 type_code,   options.caller_value,     options.caller_small};
    state.trace = &h.trace();
    const auto encode = [&] { return encode_ranged_column_request(f); };
    if (options.ring)
        lookup.code = run_on_every_node<ranges_policy<A>>(h, *options.ring, encode, state);
    else
        lookup.code = run_on_every_node<ranges_policy<A>>(h, h.refresh_ring(false), encode, state);
    return lookup;
}

template <typename Record>
[[nodiscard]] std::size_t row_count(const std::vector<Record>& records) noexcept
{
    std::size_t n = 0;
    for (const auto& r : records) n += r.values.size();
    return n;
}

template <std::size_t Store, std::size_t A>
[[nodiscard]] zdr_error_t read_numeric(handle& h, query::column_store& out, std::string_view table,
                                       std::string_view column, std::uint8_t type_code, std::vector<time_range> ranges,
                                       const column_read_options& options)
{
    range_state<A> state;
    const column_lookup lookup =
        request_column_ranges<A>(h, table, column, type_code, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    std::variant_alternative_t<Store, query::column_store> rows;
    using value_type = typename decltype(rows)::value_type;
    rows.reserve(row_count(state.records));
    for (const auto& r : state.records)
        for (std::size_t i = 0; i < r.values.size(); ++i)
            rows.push_back(row_time(r.base_time_ms, r.row_offsets_ns[i]), static_cast<value_type>(r.values[i]));
    out.emplace<Store>(std::move(rows));
    return zdr_e_ok;
}

// Every code of the records that the symbol table handle does not know, once.
[[nodiscard]] code_set collect_unknown_symbol_codes(const symbol_table_handle& symbols, const int64_range_state& state)
{
    code_set unknown;
    for (const auto& r : state.records)
        for (const std::int64_t code : r.values)
            if (code != null_symbol_code && !symbols.find_symbol(code)) unknown.insert(code);
    return unknown;
}

void decode_symbol_range_records(const symbol_table_handle& symbols, const int64_range_state& state,
                                 query::buffer_values& rows)
{
    for (const auto& r : state.records)
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            const zdr::timespec t = row_time(r.base_time_ms, r.row_offsets_ns[i]);
            const std::int64_t code = r.values[i];
            if (code == null_symbol_code)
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
    auto b = zdr::make_shared_buffer();
    if (!bytes.empty()) b->append(bytes.data(), bytes.size());
    return b;
}

zdr_error_t read_double_column_ranges(handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<time_range> ranges,
                                      const column_read_options& options)
{
    return read_numeric<query::double_storage, 1>(h, out, table, column, 0, std::move(ranges), options);
}

zdr_error_t read_int64_column_ranges(handle& h, query::column_store& out, std::string_view table,
                                     std::string_view column, std::vector<time_range> ranges,
                                     const column_read_options& options)
{
    return read_numeric<query::int64_storage, 2>(h, out, table, column, 2, std::move(ranges), options);
}

zdr_error_t read_string_column_ranges(handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<time_range> ranges,
                                      const column_read_options& options)
{
    string_range_state state;
    const column_lookup lookup = request_column_ranges<0>(h, table, column, 4, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    query::buffer_values rows;
    rows.reserve(row_count(state.records));
    for (const auto& r : state.records) {
        // A piece whose offsets and values disagree cannot be laid out as rows.
        if (r.values.size() != r.row_offsets_ns.size()) return zdr_e_invalid_reply;
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            const auto& v = r.values[i];
            rows.push_back(row_time(r.base_time_ms, r.row_offsets_ns[i]),
                           make_shared_buffer_from_bytes(v.is_null() ? std::string_view{} : v.text()));
        }
    }
    out.emplace<query::handle_storage>(std::move(rows));
    return zdr_e_ok;
}

zdr_error_t read_symbol_column_ranges(handle& h, query::column_store& out, std::string_view table,
                                      std::string_view column, std::vector<time_range> ranges,
                                      const column_read_options& options)
{
    int64_range_state state;
    const column_lookup lookup = request_column_ranges<2>(h, table, column, 5, std::move(ranges), options, state);
    if (lookup.code != zdr_e_ok) return lookup.code;
    query::buffer_values rows;
    if (!state.records.empty()) {
        symbol_cache& cache = options.symbols ? *options.symbols : h.extension<symbol_cache>();
        symbol_table_handle symbols{cache, lookup.symbol_table};
        // Every unknown code once, in one resolution.
        if (const code_set unknown = collect_unknown_symbol_codes(symbols, state); !unknown.empty()) {
            if (const zdr_error_t e = symbol_cache_resolve_codes(symbols, unknown); is_failure(e)) {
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

} // namespace zdr::client
