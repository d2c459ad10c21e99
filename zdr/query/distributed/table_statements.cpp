// The table statements' operations of the query port over a client handle.
#include <array>
#include <bit>
#include <functional>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/cluster_port.hpp"
#include "zdr/query/distributed/table_changes.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

namespace {

// Takes off one trailing NUL at most: the three bytes "ab\0" give "ab", a text ending in two NULs
// keeps the first, and an empty text stays empty. The result owns its bytes, so it may outlive the
// record the view points into.
std::string without_zero(std::string_view text)
{
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return std::string{text};
}

// Used for the plain and the aggregated columns alike, so both lists of a described table carry
// names in the same unterminated form.
described_column describe_column(const client::table_column& c)
{
    described_column out;
    out.name = without_zero(c.name);
    out.type = c.type;
    out.index = static_cast<std::int64_t>(c.index);
    out.symbol_table = without_zero(c.symbol_table);
    return out;
}

} // namespace

// Nothing in `out` is written until the description has been read, so a failure leaves the
// caller's value as it was. After that each field is replaced, which lets a caller reuse one `out`
// for several tables.
zdr_error_t client_cluster_operations::describe_table(const named_id& table, described_table& out)
{
    const client::columns_result found = client::get_table_columns(handle_, table, false);
    if (is_failure(found.code)) return found.code;
    const client::table_metadata& m = found.metadata;
    // The cast keeps the bits: a size of 2^63 or more turns negative, and unsharded() takes a
    // negative size for no shards just as it takes 0.
    out.shard_size = static_cast<std::int64_t>(m.shard_size);
    out.ttl = static_cast<std::int64_t>(m.ttl);
    out.columns.clear();
    for (const client::table_column& c : m.columns) out.columns.push_back(describe_column(c));
    out.aggregated = m.aggregated.has_value();
    out.kind = m.kind;
    // Cleared even when the description has no aggregated part, so that `aggregated` being false
    // goes with an empty list.
    out.aggregated_columns.clear();
    if (m.aggregated)
        for (const client::table_column& c : m.aggregated->columns)
            out.aggregated_columns.push_back(describe_column(c));
    return zdr_e_ok;
}

// `names` is replaced whatever the outcome: after a failed listing it holds only what the list had
// received, possibly nothing. Callers must go by the returned code, not by whether names came
// back.
zdr_error_t client_cluster_operations::list_tables(std::int64_t max_count, std::vector<std::string>& names)
{
    client::entry_list list;
    const zdr_error_t code =
        client::list_by_type(handle_, list, static_cast<std::uint8_t>(kernel::entry_type::timeseries), max_count);
    names.clear();
    names.reserve(list.size());
    for (const client::entry_record& r : list.records()) names.push_back(without_zero(r.name_view()));
    return code;
}

zdr_error_t client_cluster_operations::drop_table(const named_id& table)
{
    return client::remove_entry(&handle_, table, client::timeseries_entry_type);
}

// The result is dropped, so a caller cannot learn from here whether there was anything to forget.
void client_cluster_operations::forget_table(const named_id& table) { (void)client::forget_table(handle_, table); }

zdr_error_t client_cluster_operations::push_rows(const row_push& push)
{
    // Must come before the span below, which claims one element at this address whatever the
    // pointer is. The span copies nothing, so the caller's table has to stay in place during the
    // push.
    if (push.table == nullptr) return zdr_e_internal_local;
    const zdr_exp_batch_options_t options{push.mode, 0};
    return client::exp_batch_push(handle_, options, std::span<const zdr_exp_batch_push_table_t>{push.table, 1}, nullptr,
                                  push.coded, push.in_flight);
}

zdr_error_t client_cluster_operations::change_rows(table_change& change)
{
    return change_table_rows(handle_, change, statement_ring());
}

// Works in two stages: the switch checks the literal against the entry type and sets `build`, then
// the attempt loop gets `build` to make the request. A literal of the wrong kind is therefore
// refused before anything is sent, and an invalid handle is reported ahead of either.
zdr_error_t client_cluster_operations::put_entry(const named_id& entry, std::int8_t entry_type,
                                                 const ast::literal_value& value)
{
    if (!client::handle::is_valid(&handle_)) return zdr_e_invalid_handle;
    // The builders below capture this by reference and hold pointers into `value`, so both must
    // live until the attempts have returned.
    const client::wire_name wire{entry.name};
    std::function<client::client_request()> build;
    // A put creates the entry: the kinds take their own value only, never a
    // conversion (an integer for a double is refused, NULL for all).
    switch (static_cast<kernel::entry_type>(entry_type)) {
    case kernel::entry_type::blob:
    case kernel::entry_type::string: {
        // Blob and string share one literal kind and one body; only the request code differs.
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) return zdr_e_incompatible_type;
        const std::uint16_t code = entry_type == static_cast<std::int8_t>(kernel::entry_type::blob)
                                       ? client::request_blob_put
                                       : client::request_string_put;
        build = [&wire, text, code] {
            return client::encode_request_message(client::blob_write_body{code, wire.wire(), *text, {}});
        };
        break;
    }
    case kernel::entry_type::integer: {
        const auto* v = std::get_if<std::int64_t>(&value);
        if (v == nullptr) return zdr_e_incompatible_type;
        // The cast to unsigned wraps without loss: -1 travels as 0xffffffffffffffff.
        build = [&wire, v] {
            return client::encode_request_message(
                client::value_write_body{client::request_integer_put, wire.wire(), static_cast<std::uint64_t>(*v), {}});
        };
        break;
    }
    case kernel::entry_type::double_: {
        const auto* v = std::get_if<double>(&value);
        if (v == nullptr) return zdr_e_incompatible_type;
        // The bit pattern is sent, not the number converted: 1.0 travels as 0x3ff0000000000000,
        // where a numeric cast would send 1 and cut off any fraction.
        build = [&wire, v] {
            return client::encode_request_message(client::value_write_body{
                client::request_double_put, wire.wire(), std::bit_cast<std::uint64_t>(*v), {}});
        };
        break;
    }
    case kernel::entry_type::timestamp: {
        const auto* v = std::get_if<zdr::timespec>(&value);
        if (v == nullptr) return zdr_e_incompatible_type;
        build = [&wire, v] {
            return client::encode_request_message(
                client::time_write_body{client::request_time_put, wire.wire(), v->tv_sec, v->tv_nsec, {}});
        };
        break;
    }
    // Each case either returns or sets `build`, and this one returns, so an empty function never
    // reaches the attempts, where calling it would throw. A new entry type has to keep to that.
    default: return zdr_e_internal_local;
    }
    client::attempt_arguments args;
    args.key = zdr::id_of_name(wire.text);
    args.flags = 0x10;
    // A put creates the entry, so sending it twice is not the same as sending it once: the second
    // could meet the entry made by the first.
    args.idempotent = false;
    return client::run_entry_attempts(
        handle_, args, client::choose_responsible_node, build,
        [](const chord::chord_carrier_reply& reply, const auto&) { return client::expect_no_content(reply.result); });
}

zdr_error_t client_cluster_operations::nuke_bucket(const named_id& bucket)
{
    return client::nuke_bucket(&handle_, {}, bucket);
}

zdr_error_t client_cluster_operations::check_timestamped_table(const named_id& table)
{
    const client::columns_result read = client::get_table_columns(handle_, table, true);
    // A description that cannot be read lets the removal report the failure.
    if (is_failure(read.code)) return zdr_e_ok;
    // Either of the two bits is enough; a kind with neither is refused.
    return (read.metadata.kind & (client::table_kind_plain | client::table_kind_aggregated)) != 0
               ? zdr_e_ok
               : zdr_e_invalid_argument;
}

} // namespace zdr::query
