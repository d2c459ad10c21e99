/*
 * Reads a table's description from its node and serves column lookups from the handle's table
 * cache, filling that cache on a miss. A fetch parses the reply into views and hands back the
 * buffer they point into. to_table_metadata reshapes the parsed description, still as views, and
 * the cache insert yields the shared entry that callers read from. The fetched payload therefore
 * has to stay alive until the insert has returned.
 */
#include "zdr/client/metadata/table_info.hpp"

#include "zdr/client/bodies/payloads.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/attempts.hpp"
#include "zdr/client/routing/responsible_node_request.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

// Both strings stay views into the reply buffer, so the result is valid only as long as that
// buffer.
table_column column_of(const column_entry& c)
{
    return table_column{c.name.as_string_view(), static_cast<std::int8_t>(c.type), c.field,
                        c.symbol_table.as_string_view()};
}

aggregation_duration duration_of(const description_duration& d)
{
    if (!d) return std::monostate{};
    if (d->index() == 0) return std::get<0>(*d);
    const description_interval& i = std::get<1>(*d);
    zdr::time::duration out;
    out.years = i.years;
    out.months = i.months;
    out.days = i.days;
    out.exact.tv_sec = i.seconds;
    out.exact.tv_nsec = i.nanoseconds;
    return out;
}

} // namespace

table_metadata to_table_metadata(const table_description& d)
{
    table_metadata m;
    m.next_index = d.header1;
    m.shard_size = d.header2;
    m.ttl = d.header3;
    for (const column_entry& c : d.columns) m.columns.push_back(column_of(c));
    // Without the extension `m.aggregated` stays empty, and the equality of table_metadata tells
    // the two cases apart.
    if (d.extension) {
        aggregated_description a;
        a.first_value = d.extension->first;
        a.second_value = d.extension->second;
        a.values.assign(d.extension->values.begin(), d.extension->values.end());
        a.first_duration = duration_of(d.extension->first_duration);
        a.second_duration = duration_of(d.extension->second_duration);
        for (const column_entry& c : d.extension->columns) a.columns.push_back(column_of(c));
        for (const extended_column_entry& c : d.extension->extended_columns)
            a.aggregated_columns.push_back(aggregated_column{column_of(c.column), c.extra_byte, c.extra_number});
        m.aggregated = std::move(a);
    }
    m.kind = d.layout_number;
    return m;
}

zdr_error_t fetch_table_description(handle& h, const named_id& table, zdr::uuid& uuid_record,
                                    table_description& description, std::shared_ptr<const zdr::buffer>& payload)
{
    const std::string_view name = with_terminator(table.name);
    const client_request message = single_entry_message(as_bytes(name));
    attempt_arguments args;
    args.key = table.id;
    // The lambda returns a copy of the message each time it is asked, so a repeated attempt sends
    // the same body.
    return run_entry_attempts(
        h, args, choose_responsible_node, [&] { return message; },
        [&](const chord::chord_carrier_reply& reply, const std::shared_ptr<const zdr::buffer>& holder) {
            // The buffer is kept before parsing starts, because the views written into
            // `description` point into it.
            payload = holder;
            const protocol::result& r = reply.result;
            uuid_record = r.uuid;
            if (r.content.empty()) return zdr_e_invalid_reply;
            return to_api_error(read_table_description({r.content.data(), r.content.size()}, description),
                                zdr_e_origin_system_local);
        });
}

fetch_result fetch_table_info(handle& h, const named_id& table)
{
    fetch_result out;
    zdr::uuid discarded;
    out.code = fetch_table_description(h, table, discarded, out.description, out.payload);
    return out;
}

columns_result get_table_columns(handle& h, const named_id& table, bool use_cache)
{
    auto& cache = h.extension<table_cache_storage>();
    columns_result out;
    if (use_cache) {
        if (auto entry = cache.find(table.id, true)) {
            // The metadata is copied before `entry` is moved away; in the other order this would
            // read through an empty pointer.
            out.metadata = entry->metadata;
            out.entry = std::move(entry);
            return out;
        }
    }
    fetch_result fetched = fetch_table_info(h, table);
    // An informational code is no failure: it falls through, and `out.code` keeps zdr_e_ok.
    if (is_failure(fetched.code)) {
        out.code = fetched.code;
        return out;
    }
    out.entry = cache.insert(table.id, to_table_metadata(fetched.description));
    // Read back from the cache entry, not from `fetched`, whose buffer is released on return and
    // would leave the views dangling.
    out.metadata = out.entry->metadata;
    return out;
}

column_result get_column_info(handle& h, const named_id& table, std::string_view column)
{
    auto& cache = h.extension<table_cache_storage>();
    column_result out;
    auto entry = cache.find(table.id, true);
    if (!entry) {
        fetch_result fetched = fetch_table_info(h, table);
        if (is_failure(fetched.code)) {
            out.code = fetched.code;
            return out;
        }
        entry = cache.insert(table.id, to_table_metadata(fetched.description));
    }
    // Set before the column lookup, so a caller that gets zdr_e_column_not_found still learns the
    // shard size and ttl.
    out.shard_size = entry->metadata.shard_size;
    out.ttl = entry->metadata.ttl;
    if (const kernel::column_info* c = entry->find_column(column)) {
        out.type = c->type;
        out.index = c->index;
        // The optional string is copied, so unlike columns_result this result does not need the
        // cache entry kept alive.
        out.symbol_table = c->symbol_table;
    } else {
        out.code = zdr_e_column_not_found;
    }
    return out;
}

zdr_error_t forget_table(handle& h, const named_id& table)
{
    h.extension<table_cache_storage>().erase(table.id);
    return zdr_e_ok;
}

} // namespace zdr::client
