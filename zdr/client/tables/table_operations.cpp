#include "zdr/client/tables/table_operations.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/tables/entry_request.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

[[nodiscard]] create_table_fields creation_fields(const wire_name& name, const create_table_arguments& a)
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
    const wire_name name{a.name};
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
    const wire_name name{a.name};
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
    const wire_name name{table};
    const alter_table_fields f{name.wire(), value};
    return run_entry_request(h, zdr::id_of_name(name.text), /*idempotent=*/false,
                             [&] { return encode_alter_table_request(f); });
}

zdr_error_t insert_columns_in_transaction(transaction& tx, std::string_view table,
                                          std::span<const query::checked_column> columns)
{
    const wire_name name{table};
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
        const wire_name name{tables[i]};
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
    if (auto ec = client::run_node_request_batch<table_info_policy>(h, record, state); ec.failed())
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

} // namespace zdr::client
