/*
 * Creates, alters and removes tables and other entries through a client handle, and rewrites the
 * storage entry of a bucket. Creation gathers its arguments in one struct for create_table_on_ring
 * or its transaction form. Single-entry reads, writes and removals share one path that encodes a
 * body and sends it to the entry's node with a consumer for the reply. Alteration and timeseries
 * removal also drop the table from the handle's cache, so that a later lookup fetches a current
 * description.
 */
#include "zdr/client/metadata/table_operations.hpp"

#include <cstring>
#include <string>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/entry_request.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/table_info.hpp"
#include "zdr/client/routing/request_messages.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr std::string_view timestamp_name = "$timestamp";
constexpr std::uint16_t entry_type_request = 46;
constexpr std::uint16_t entry_remove_request = 12;

// The null test has to come first, since building a string_view from a null pointer is undefined.
// The match is exact: "$timestamp2" is an ordinary name.
bool is_timestamp_name(const char* name) noexcept
{
    return name != nullptr && std::string_view{name} == timestamp_name;
}

// Sends a request built by routing's encoders to the entry's node.
template <typename Body>
zdr_error_t send_entry_message(handle* h, const named_id& entry, const Body& body, bool idempotent,
                               const entry_result_consumer& consume)
{
    const client_request message = serialization::encode_request_message(body);
    // An encoding error ends the call before anything is sent, so `consume` does not run.
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    entry_request r;
    r.payload = message.payload;
    r.payload_kind = message.payload_kind;
    // The callers here pass true for reads and false for writes and removals, where a second run
    // may meet a state the first one changed.
    r.idempotent = idempotent;
    return run_single_entry_request(h, entry, r, consume);
}

// The columns are handed on as a span, so the caller's storage has to last until the creation call
// returns. The aggregation is not set here; create_aggregated_table adds it.
create_table_arguments creation_arguments(const named_id& table, std::int64_t shard_size, std::uint64_t ttl,
                                          std::span<const query::checked_column> columns, bool first_is_timestamp,
                                          bool if_not_exists, std::uint64_t option_word)
{
    create_table_arguments a;
    a.name = table.name;
    a.shard_size = shard_size;
    a.ttl = ttl;
    a.columns = columns;
    a.first_column_is_timestamp = first_is_timestamp;
    a.if_not_exists = if_not_exists;
    a.creation_flags = option_word;
    return a;
}

// A blob entry's content.
zdr_error_t read_blob(handle* h, const named_id& entry, std::string& out)
{
    serialization::entry_get_body body;
    body.alias = entry.name;
    body.option = 0; // a blob read
    return send_entry_message(h, entry, body, true, [&out](const protocol::result& r) {
        // Copied, because the content is a view into the reply; `out` keeps its old value when no
        // reply gets this far.
        out.assign(r.content.as_string_view());
        return zdr_e_ok;
    });
}

// Writes the content into the entry (created when absent).
zdr_error_t write_blob(handle* h, const named_id& entry, std::string_view content)
{
    serialization::blob_write_body body;
    body.code = serialization::request_blob_update;
    body.alias = entry.name;
    body.content = content;
    return send_entry_message(h, entry, body, false, expect_empty_result);
}

zdr_error_t remove_one(handle* h, const named_id& entry, std::int8_t expected_type)
{
    serialization::name_byte_body body;
    body.code = entry_remove_request;
    body.name = entry.name;
    // any_entry_type (-1) travels as 255, while a timeseries type stays 18.
    body.value = static_cast<std::uint8_t>(expected_type);
    // The answer may describe what was removed: its content is not needed.
    return send_entry_message(h, entry, body, false, [](const protocol::result&) { return zdr_e_ok; });
}

// The table's buckets (see the header): one prefix removal when the prefix
// holds nothing of another table, else one removal per bucket of ours.
zdr_error_t remove_buckets(handle& h, std::string_view table)
{
    const std::string prefix = bucket_prefix(table);
    entry_list listed;
    // The limit is INT64_MAX because the choice below needs the whole listing: another table's
    // bucket left out of it would be deleted by the prefix removal.
    const zdr_error_t found = list_by_affix(h, affix_prefix, prefix, INT64_MAX, listed, true);
    // No entry under the prefix means the table has no buckets, which is a success for a removal.
    if (found == zdr_e_alias_not_found) return zdr_e_ok;
    if (is_failure(found)) return found;

    std::vector<std::string> ours;
    bool foreign = false;
    for (const entry_record& r : listed.records()) {
        std::string_view name = r.name_view();
        if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
        // For table "a" the prefix "..ts.a.bkt." also matches
        // "..ts.a.bkt.b.bkt.000000000000000001". The last ".bkt." ends the table part there,
        // giving "a.bkt.b", so that bucket counts as foreign and is spared.
        if (table_of_bucket(name) == table)
            ours.emplace_back(name);
        else
            foreign = true;
    }
    if (!foreign) return remove_affix(h, affix_prefix, prefix);
    for (const std::string& name : ours) {
        const zdr_error_t removed = remove_one(&h, make_entry_id(name), any_entry_type);
        // A bucket that disappeared since the listing is already in the wanted state. Any other
        // failure stops the loop and leaves the remaining buckets in place.
        if (is_failure(removed) && removed != zdr_e_alias_not_found) return removed;
    }
    return zdr_e_ok;
}

} // namespace

zdr_error_t create_table(handle& h, const named_id& table, std::int64_t shard_size, std::uint64_t ttl,
                         std::span<const column_info_text> columns, bool if_not_exists)
{
    // The shard size is refused before the column list is looked at, so a
    // caller with both wrong learns of the shard size first.
    if (!valid_shard_size(shard_size)) return zdr_e_invalid_argument;
    // Also guards `columns.front()` below, which is undefined on an empty list.
    if (columns.empty()) throw api_exception{zdr_e_invalid_argument, std::string{"columns info must not be empty."}};
    const bool first_is_timestamp = is_timestamp_name(columns.front().name);
    // Starts at 1 because only position 0 may hold the name. A second "$timestamp" after a first
    // one is refused here too.
    for (std::size_t i = 1; i < columns.size(); ++i)
        if (is_timestamp_name(columns[i].name))
            throw api_exception{zdr_e_invalid_argument, std::string{"$timestamp column must be first."}};

    query::message_list messages;
    const auto checked = check_column_infos(columns, messages);
    // Only the error code leaves this function; the collected messages stay local.
    if (!checked) return checked.error();
    return create_table_on_ring(
        h, creation_arguments(table, shard_size, ttl, *checked, first_is_timestamp, if_not_exists, 1));
}

zdr_error_t create_table_in_transaction(transaction& tx, const named_id& table, std::int64_t shard_size,
                                        std::uint64_t ttl, std::span<const query::checked_column> columns,
                                        bool first_is_timestamp, bool if_not_exists, std::uint64_t option_word)
{
    // The two-argument call selects the overload taking create_table_arguments, not this function
    // again.
    return create_table_in_transaction(
        tx, creation_arguments(table, shard_size, ttl, columns, first_is_timestamp, if_not_exists, option_word));
}

zdr_error_t create_aggregated_table(transaction& tx, const named_id& table, std::uint64_t ttl,
                                    std::span<const query::checked_column> columns, bool if_not_exists,
                                    const aggregation_definition& aggregation)
{
    // The arguments hold the aggregation by pointer, so this copy has to outlive the creation call
    // below.
    const aggregation_definition copy = aggregation;
    create_table_arguments a = creation_arguments(table, INT64_MAX, ttl, columns, true, if_not_exists, 1);
    a.aggregation = &copy;
    return create_table_in_transaction(tx, a);
}

// On failure the type may still be -1, which equals any_entry_type, so callers have to test the
// code before they use the type.
std::pair<std::int8_t, zdr_error_t> entry_type_of(handle* h, const named_id& entry)
{
    serialization::name_body body;
    body.code = entry_type_request;
    body.name = entry.name;
    std::int8_t type = any_entry_type;
    const zdr_error_t code = send_entry_message(h, entry, body, true, [&type](const protocol::result& r) {
        // Without this check an empty reply would make the next line read past the end of the
        // content.
        if (r.content.empty()) return zdr_e_invalid_reply;
        type = static_cast<std::int8_t>(r.content.data()[0]);
        return zdr_e_ok;
    });
    return {type, code};
}

zdr_error_t remove_entry(handle* h, const named_id& entry, std::int8_t expected_type)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;

    // For other expected types nothing that hangs off the entry is removed in this block, so the
    // extra request is skipped and the expected type goes out only with the removal itself.
    if (expected_type == any_entry_type || expected_type == tag_entry_type || expected_type == timeseries_entry_type) {
        const auto [type, asked] = entry_type_of(h, entry);
        if (is_failure(asked)) return asked;
        // With 5 expected and 18 answered the call ends here, before any link, bucket or entry is
        // touched.
        if (expected_type != any_entry_type && type != expected_type) return zdr_e_incompatible_type;
        if (type == tag_entry_type) {
            // The links go while the entry still exists. If this fails the entry is still there,
            // so a repeated call can ask its type again and resume.
            const zdr_error_t links = remove_affix(*h, affix_prefix, tag_links_prefix(entry.name));
            if (is_failure(links)) return links;
        } else if (type == timeseries_entry_type) {
            // Dropped before the buckets, so a removal that fails halfway leaves no cached
            // description behind.
            h->extension<table_cache_storage>().erase(entry);
            const zdr_error_t buckets = remove_buckets(*h, entry.name);
            if (is_failure(buckets)) return buckets;
        }
    }

    const zdr_error_t removed = remove_one(h, entry, expected_type);
    if (is_failure(removed)) return removed;
    // Runs only once the entry is gone; a failure returned from here therefore does not mean that
    // the entry still exists.
    return remove_affix(*h, affix_suffix, tag_links_suffix(entry.name));
}

zdr_error_t check_table_kind(handle& h, const named_id& table)
{
    const columns_result read = get_table_columns(h, table, true);
    // A description that cannot be read is no evidence of a table: the
    // failure goes back to the caller instead of passing for success.
    if (is_failure(read.code)) return read.code;
    // One of the two bits is enough: kind 2 gives 2 & 3 = 2 and passes, kind 4 gives 4 & 3 = 0 and
    // is refused.
    if ((read.metadata.kind & (table_kind_plain | table_kind_aggregated)) != 0) return zdr_e_ok;
    return zdr_e_invalid_argument;
}

zdr_error_t alter_table(handle& h, const named_id& table, const std::function<zdr_error_t()>& send)
{
    if (const zdr_error_t kind = check_table_kind(h, table); is_failure(kind)) return kind;
    if (const zdr_error_t sent = send(); is_failure(sent)) return sent;
    // Erased after the send: dropped earlier, a lookup in between could cache the old description
    // again. A failed send leaves the cache as it was.
    h.extension<table_cache_storage>().erase(table);
    return zdr_e_ok;
}

zdr_error_t alter_table(handle& h, const named_id& table, std::uint64_t value)
{
    // The string_view argument selects the overload that sends the request; passing `table` itself
    // would call this function again without end.
    return alter_table(h, table, [&] { return alter_table(h, std::string_view{table.name}, value); });
}

std::expected<std::vector<table_schema>, zdr_error_t> fetch_table_descriptions(handle& h,
                                                                               std::span<const named_id> tables)
{
    std::vector<std::string> names;
    names.reserve(tables.size());
    for (const named_id& t : tables) names.push_back(t.name);
    auto infos = get_tables_info(h, names);
    if (!infos) return std::unexpected(infos.error());

    std::vector<table_schema> out;
    out.reserve(infos->size());
    for (const table_information& info : *infos) {
        // One failed table discards the schemas built so far, so a caller never gets a shorter
        // list than it should match up with its tables.
        if (is_failure(info.code)) return std::unexpected(info.code);
        table_schema s;
        s.shard_size = info.shard_size;
        s.ttl = info.ttl;
        s.kind = info.aggregated ? table_kind_aggregated : table_kind_plain;
        s.columns.reserve(info.columns.size());
        for (const table_information::column& c : info.columns) {
            kernel::column_info ci;
            ci.type = c.type;
            ci.index = c.index;
            // An empty name is stored as no value, so that readers can test the optional alone.
            if (!c.symbol_table.empty()) ci.symbol_table = c.symbol_table;
            // The key loses one trailing zero byte, so lookups use the plain name. If two columns
            // share a bare name, try_emplace keeps the first.
            s.columns.try_emplace(std::string{bare_column_name(c.name)}, std::move(ci));
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::pair<zdr_error_t, named_id> bucket_storage_entry(handle* h, const named_id& bucket)
{
    if (!handle::is_valid(h)) return {zdr_e_invalid_handle, bucket};
    const named_id table = make_entry_id(table_of_bucket(bucket.name));
    // The cache is bypassed because shard size and ttl become part of the entry name: an outdated
    // ttl would lead to a different entry.
    const columns_result read = get_table_columns(*h, table, false);
    if (is_failure(read.code)) return {read.code, bucket};
    return {zdr_e_ok, make_named_id(bucket.name + bucket_storage_suffix(read.metadata.shard_size, read.metadata.ttl))};
}

zdr_error_t nuke_bucket(handle* h, std::string_view content, const named_id& bucket)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    const auto [located, storage] = bucket_storage_entry(h, bucket);
    if (is_failure(located)) return located;

    // Declared outside the block because `content` may end up as a view into it and is still read
    // by write_blob at the end.
    std::string read_content;
    if (content.empty()) {
        std::string stored;
        if (const zdr_error_t read = read_blob(h, storage, stored); is_failure(read)) return read;
        std::string_view text = stored;
        if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
        const std::string_view table = table_of_bucket(text);
        // An empty table part means the stored text is not a bucket name. Nothing has been written
        // at this point.
        if (table.empty()) {
            log::detail::log_message(log::level::error, "could not parse {} properly", text);
            return zdr_e_invalid_argument;
        }
        if (const zdr_error_t read = read_blob(h, make_entry_id(table), read_content); is_failure(read)) return read;
        content = read_content;
    }
    return write_blob(h, storage, content);
}

// With the null case mapped to 0, that result stays distinct from an empty name, which counts 1
// for its terminator; "abc" counts 4.
std::size_t checked_strnlen_plus1(const char* name) noexcept { return bounded_name_size(name).value_or(0); }

} // namespace zdr::client
