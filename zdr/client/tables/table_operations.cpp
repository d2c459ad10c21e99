/*
 * Creates, alters, describes and removes tables and rewrites bucket storage. Requests take one of
 * two routes: straight to the ring through a handle, or through send_in_transaction, which hands
 * them to a transaction. The overloads that take a named_id check or translate their arguments and
 * then call the plainer ones. Descriptions are fetched for many tables in one batch, each reply
 * landing in the slot of its table. Altering or removing a table through the handle also erases
 * its description from the handle's table_cache_storage.
 */
#include "zdr/client/tables/table_operations.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/entry_request.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/entry_request.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::client {

namespace {

// The result borrows from both arguments, so name and the column span must live until the request
// is encoded. Both callers run check_creation_arguments first, so the shard size has been
// validated before it is cast to unsigned here.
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
    // With if_not_exists, an existing table does not end the creation: the caller goes on, and for
    // an aggregated table still sends the second entry. Without it, the code is returned at once.
    if (code == zdr_e_alias_already_exists) {
        if (if_not_exists) return std::nullopt;
        return code;
    }
    if (is_failure(code)) return code;
    return std::nullopt;
}

// The entry name must be the one the message was encoded for, since the request's id is computed
// from it. An encoding error is returned before the transaction is touched.
[[nodiscard]] zdr_error_t send_in_transaction(transaction& tx, const std::string& entry, const encoded_request& m)
{
    if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
    // Transactions number their requests; these travel with index 0.
    chord::chord_carrier_request request =
        routing::make_carrier_request(zdr::id_of_name(entry), 0, tx.token().transaction, 0, m);
    // The callers pass a temporary message that is gone after the call, so the transaction takes
    // its own hold on the buffer.
    tx.keep_alive(m.buffer);
    zdr::uuid reply_uuid{};
    return chord::ring::send_transactional_request(tx, entry, std::move(request), reply_uuid);
}

} // namespace

// An aggregation overrides whatever flags the caller set: create_aggregated_table passes 1, yet 2
// is what gets sent.
std::uint64_t effective_creation_flags(const create_table_arguments& a) noexcept
{
    return a.aggregation ? 2 : a.creation_flags;
}

// Reports by exception where the other argument checks return a code, so callers of the creation
// functions must be ready for both. An empty column list passes.
void check_timestamp_column(const create_table_arguments& a)
{
    if (a.aggregation) return;
    if (a.columns.empty() || a.first_column_is_timestamp) return;
    // Only the two lowest bits call for the column: with flags 1 the test gives 1 and the missing
    // column is an error, while with flags 4 it gives 0 and the table is accepted.
    if ((effective_creation_flags(a) & 3u) == 0) return;
    throw api_exception(zdr_e_invalid_argument, std::string("Missing required $timestamp column."));
}

zdr_error_t check_creation_arguments(const create_table_arguments& a)
{
    if (!valid_shard_size(a.shard_size)) return zdr_e_invalid_argument;
    check_timestamp_column(a);
    return zdr_e_ok;
}

// The suffix uses the largest std::uint64_t in place of the table's shard size, so the name
// depends on the table and the ttl alone. Creation has to pass the same ttl here as in the
// aggregation entry's fields.
std::string aggregation_entry_name(std::string_view table, std::uint64_t ttl)
{
    return make_bucket_entry(table, 0, bucket_storage_suffix(std::numeric_limits<std::uint64_t>::max(), ttl)).name;
}

// Sends one request for a plain table and two for an aggregated one: the table's entry, then the
// aggregation entry under its own name and id. They are separate requests, so when the second
// fails, the first has already taken effect.
zdr_error_t create_table_on_ring(handle& h, const create_table_arguments& a)
{
    if (const zdr_error_t checked = check_creation_arguments(a); is_failure(checked)) return checked;
    const wire_name name{a.name};
    const create_table_fields fields = creation_fields(name, a);
    const zdr_error_t created = run_entry_request(h, zdr::id_of_name(name.text), /*idempotent=*/false,
                                                  [&] { return encode_create_table_request(fields); });
    if (const auto stop = filter_creation_result(created, a.if_not_exists)) return *stop;
    // Past the filter, created is either a success code or "already exists" with if_not_exists
    // set; the latter becomes plain success here.
    if (!a.aggregation) return created == zdr_e_alias_already_exists ? zdr_e_ok : created;

    const std::string entry = aggregation_entry_name(name.text, a.ttl);
    // The extra byte is the terminating zero that std::string keeps behind its characters. The
    // view points into entry, which therefore has to stay unchanged until the request is encoded.
    const std::string_view entry_wire{entry.data(), entry.size() + 1};
    aggregation_entry_fields e{name.wire(), entry_wire, a.aggregation, 1, false, a.ttl};
    return run_entry_request(h, zdr::id_of_name(entry), /*idempotent=*/false,
                             [&] { return encode_aggregation_entry_request(e); });
}

// Follows the same steps as create_table_on_ring, but both requests go into the transaction. The
// fourth field of the aggregation entry is 0 here and 1 there.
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

// Sends the bare request. Checking the table's kind and erasing the cached description is left to
// the overload that takes a named_id.
zdr_error_t alter_table(handle& h, std::string_view table, std::uint64_t value)
{
    const wire_name name{table};
    const alter_table_fields f{name.wire(), value};
    return run_entry_request(h, zdr::id_of_name(name.text), /*idempotent=*/false,
                             [&] { return encode_alter_table_request(f); });
}

zdr_error_t alter_table_in_transaction(transaction& tx, std::string_view table, std::uint64_t value)
{
    const wire_name name{table};
    return send_in_transaction(tx, name.text, encode_alter_table_request({name.wire(), value}));
}

// Like the removal and renaming below, this neither checks the table's kind nor touches the cached
// description. The general alter_table that takes a send callback wraps a request in both steps.
zdr_error_t insert_columns_in_transaction(transaction& tx, std::string_view table,
                                          std::span<const query::checked_column> columns)
{
    const wire_name name{table};
    return send_in_transaction(tx, name.text, encode_insert_columns_request({name.wire(), columns}));
}

zdr_error_t remove_columns_in_transaction(transaction& tx, std::string_view table, std::span<const std::string> names)
{
    const wire_name name{table};
    return send_in_transaction(tx, name.text, encode_remove_columns_request({name.wire(), names}));
}

zdr_error_t rename_columns_in_transaction(transaction& tx, std::string_view table,
                                          std::span<const std::pair<std::string, std::string>> pairs)
{
    const wire_name name{table};
    return send_in_transaction(tx, name.text, encode_rename_columns_request({name.wire(), pairs}));
}

// ---------------------------------------------------------------------------
// Descriptions of many tables.

const table_information::column* table_information::find(std::string_view name) const noexcept
{
    // Stored names are bare, so the terminating zero is stripped from the argument and both forms
    // match. The pointer returned leads into columns and is good only while that vector stays
    // unchanged.
    name = without_terminator(name);
    for (const column& c : columns)
        if (c.name == name) return &c;
    return nullptr;
}

namespace {

// Returns a copy of its own, so the text does not depend on the reply's bytes.
[[nodiscard]] std::string bare_text(const zdr::slice& s)
{
    std::string_view v = s.as_string_view();
    v = without_terminator(v);
    return std::string{v};
}

// The description of each table in the slot its client id names: a failed
// reply records its code there, a description read records the table.
struct table_info_steps {
    // Shared by all replies of one batch. results points at the vector in get_tables_info, which
    // is sized before the batch starts so that its slots never move; lock is the single mutex
    // handed out for every slot.
    struct state_type {
        node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<table_information>* results = nullptr;
    };
    using target_type = state_slot<state_type>;
    using decoded = table_information;
    // A push asks for its tables' descriptions before every send: most often
    // one table, owned by one node.
    static constexpr bool sends_one_node_itself = true;
    // The client id is checked before the reply's failure.
    static constexpr bool target_first = true;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static std::expected<target_type, routing::error_code> target(state_type& s,
                                                                                const chord::chord_carrier_reply& reply)
    {
        // The index comes from the reply and is used to address results, so it is checked before a
        // slot is formed: with 3 tables, 0 to 2 are accepted, and 3 is logged and ends in
        // inconsistent_result.
        if (reply.index >= s.results->size()) {
            log::detail::log_message(log::level::error, "got wrong internal client ID ({}, max = {})", reply.index,
                                     s.results->size());
            return std::unexpected{make_error_code(serialization::error::inconsistent_result)};
        }
        return target_type{&s, static_cast<std::size_t>(reply.index)};
    }
    // The failure is stored with the one table it concerns; the other tables of the batch keep
    // their own results.
    static void failed_into(const target_type&, const chord::chord_carrier_reply& reply, decoded& info)
    {
        info.code = to_api_error(reply.result.error, zdr_e_origin_system_remote);
    }
    [[nodiscard]] static routing::error_code read(const target_type&, serialization::input_span& in, decoded& info)
    {
        table_description d;
        if (auto ec = read_table_description(in, d)) return ec;
        info.next_index = d.header1;
        info.shard_size = d.header2;
        info.ttl = d.header3;
        // Nothing in the headers read here marks an aggregated table; the presence of the
        // extension is what tells it from a plain one.
        info.aggregated = d.extension.has_value();
        // The column's index is taken from the description and not from its position in the list,
        // so the two may differ. Only the name loses its terminating zero; the symbol table text
        // is copied as it comes.
        for (const column_entry& c : d.columns)
            info.columns.push_back({bare_text(c.name), static_cast<std::int8_t>(c.type), c.field,
                                    std::string{c.symbol_table.as_string_view()}});
        return {};
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& info) { (*t.state->results)[t.slot] = std::move(info); }
};

using table_info_policy = reply_policy<table_info_steps>;

} // namespace

// Errors come on two levels. The outer one means that the batch as a whole failed; a failure of
// one table sits in the code of its element, so callers must look at that too. Results are in the
// order of tables, and a name given twice gets two slots.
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
    // The position i travels as the request's client id, and target reads it back from the reply
    // to find the slot.
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (const zdr_error_t e = table_description_request(wire_name{tables[i]}, i, *record); e != zdr_e_ok)
            return std::unexpected(e);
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
    // One name was asked for, so there is exactly one element and front() is valid. Its own code
    // is folded into the returned error below.
    table_information& info = all->front();
    if (is_failure(info.code)) return std::unexpected(info.code);
    // info is a reference into all, so without std::move the description would be copied.
    return std::move(info);
}

// No names means all columns, in the order of the description. Otherwise the indexes follow the
// order of names, repeats included: with a at index 1 and b at 2, asking for b, a gives 2, 1. One
// unknown name fails the whole call.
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

namespace zdr::client {

namespace {

bool is_timestamp_name(const char* name) noexcept
{
    // The null test has to come first: building a std::string_view from a null pointer is
    // undefined.
    return name != nullptr && std::string_view{name} == kernel::timestamp_column_name;
}

// Sends an encoded request to the entry's node.
zdr_error_t send_entry_message(handle* h, const named_id& entry, const encoded_request& message, bool idempotent,
                               const entry_result_consumer& consume)
{
    // A message that could not be encoded is reported as a local error and nothing is sent.
    if (message.error) return to_api_error(message.error, zdr_e_origin_system_local);
    entry_request r;
    r.payload = message.payload;
    r.payload_kind = message.payload_kind;
    r.idempotent = idempotent;
    return run_single_entry_request(h, entry, r, consume);
}

// columns is borrowed, not copied, so its owner must outlive the result. The aggregation is left
// unset; create_aggregated_table adds it afterwards.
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
    entry_get_body body;
    body.alias = with_terminator(entry.name);
    body.option = 0; // a blob read
    return send_entry_message(h, entry, encode_request_message(body), true, [&out](const protocol::result& r) {
        out.assign(r.content.as_string_view());
        return zdr_e_ok;
    });
}

// Writes the content into the entry (created when absent).
zdr_error_t write_blob(handle* h, const named_id& entry, std::string_view content)
{
    blob_write_body body;
    body.code = request_blob_update;
    body.alias = with_terminator(entry.name);
    body.content = content;
    return send_entry_message(h, entry, encode_request_message(body), false, expect_empty_result);
}

// Removes this single entry and nothing that hangs on it; buckets and tag links are handled by
// remove_entry.
zdr_error_t remove_one(handle* h, const named_id& entry, std::int8_t expected_type)
{
    const encoded_request message = serialize_request_body<request_entry_remove>(
        typed_name_body{with_terminator(entry.name), static_cast<std::uint8_t>(expected_type)});
    // The answer may describe what was removed: its content is not needed.
    return send_entry_message(h, entry, message, false, [](const protocol::result&) { return zdr_e_ok; });
}

// The table's buckets (see the header): one prefix removal when the prefix
// holds nothing of another table, else one removal per bucket of ours.
zdr_error_t remove_buckets(handle& h, std::string_view table)
{
    const std::string prefix = bucket_prefix(table);
    entry_list listed;
    const zdr_error_t found = list_by_affix(h, affix_prefix, prefix, INT64_MAX, listed, true);
    if (found == zdr_e_alias_not_found) return zdr_e_ok;
    if (is_failure(found)) return found;

    std::vector<std::string> ours;
    bool foreign = false;
    for (const entry_record& r : listed.records()) {
        std::string_view name = r.name_view();
        name = without_terminator(name);
        // Sharing the prefix does not prove that a bucket belongs to this table, so the table name
        // is parsed out of each entry and compared. A single mismatch rules out the prefix
        // removal, which would delete the other table's data as well.
        if (table_of_bucket(name) == table)
            ours.emplace_back(name);
        else
            foreign = true;
    }
    if (!foreign) return remove_affix(h, affix_prefix, prefix);
    for (const std::string& name : ours) {
        const zdr_error_t removed = remove_one(&h, make_entry_id(name), any_entry_type);
        // A bucket may have gone between the listing and this request; since it was to be removed
        // anyway, that is not an error.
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
    if (columns.empty()) throw api_exception{zdr_e_invalid_argument, std::string{"columns info must not be empty."}};
    // Noted now because check_column_infos leaves `$timestamp` out of its result, where it could
    // no longer be seen. If it is false, creation with option word 1 ends in the exception for the
    // missing column.
    const bool first_is_timestamp = is_timestamp_name(columns.front().name);
    for (std::size_t i = 1; i < columns.size(); ++i)
        if (is_timestamp_name(columns[i].name))
            throw api_exception{zdr_e_invalid_argument, std::string{"$timestamp column must be first."}};

    query::message_list messages;
    // The checked columns are views into the caller's C texts, which stay in place until the
    // request is done. Only the code of a failure is returned; the collected messages end with
    // this function.
    const auto checked = check_column_infos(columns, messages);
    if (!checked) return checked.error();
    return create_table_on_ring(
        h, creation_arguments(table, shard_size, ttl, *checked, first_is_timestamp, if_not_exists, 1));
}

zdr_error_t create_table_in_transaction(transaction& tx, const named_id& table, std::int64_t shard_size,
                                        std::uint64_t ttl, std::span<const query::checked_column> columns,
                                        bool first_is_timestamp, bool if_not_exists, std::uint64_t option_word)
{
    return create_table_in_transaction(
        tx, creation_arguments(table, shard_size, ttl, columns, first_is_timestamp, if_not_exists, option_word));
}

zdr_error_t create_aggregated_table(transaction& tx, const named_id& table, std::uint64_t ttl,
                                    std::span<const query::checked_column> columns, bool if_not_exists,
                                    const aggregation_definition& aggregation)
{
    // The arguments hold a plain pointer to the aggregation. This local copy lives until the
    // creation call returns.
    const aggregation_definition copy = aggregation;
    create_table_arguments a = creation_arguments(table, INT64_MAX, ttl, columns, true, if_not_exists, 1);
    a.aggregation = &copy;
    return create_table_in_transaction(tx, a);
}

// On failure the type stays at any_entry_type, so the code must be checked before the type is
// used.
std::pair<std::int8_t, zdr_error_t> entry_type_of(handle* h, const named_id& entry)
{
    const coded_name_body body{request_entry_type, with_terminator(entry.name)};
    std::int8_t type = any_entry_type;
    const zdr_error_t code =
        send_entry_message(h, entry, encode_request_message(body), true, [&type](const protocol::result& r) {
            if (r.content.empty()) return zdr_e_invalid_reply;
            type = static_cast<std::int8_t>(r.content.data()[0]);
            return zdr_e_ok;
        });
    return {type, code};
}

// Works from the outside in: first what depends on the entry, then the entry, then the links that
// tag it. A failure on the way ends the call at once, so if the links or buckets cannot be
// removed, the entry still exists and the removal can be repeated.
zdr_error_t remove_entry(handle* h, const named_id& entry, std::int8_t expected_type)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;

    // The type is asked for only when it decides what else must go: for a tag, a table, or a
    // caller who does not know. With any other expected type, the removal request alone carries
    // the expectation.
    if (expected_type == any_entry_type || expected_type == tag_entry_type || expected_type == timeseries_entry_type) {
        const auto [type, asked] = entry_type_of(h, entry);
        if (is_failure(asked)) return asked;
        if (expected_type != any_entry_type && type != expected_type) return zdr_e_incompatible_type;
        if (type == tag_entry_type) {
            // For a tag, this removes the links to the entries it marks, found by how their names
            // begin. The suffix removal at the end finds the opposite kind: links by which other
            // tags mark this entry.
            const zdr_error_t links = remove_affix(*h, affix_prefix, naming::tag_prefix(entry.name));
            if (is_failure(links)) return links;
        } else if (type == timeseries_entry_type) {
            // The cached description is dropped before the buckets are touched, so it is gone even
            // if a later step fails.
            h->extension<table_cache_storage>().erase(entry);
            const zdr_error_t buckets = remove_buckets(*h, entry.name);
            if (is_failure(buckets)) return buckets;
        }
    }

    const zdr_error_t removed = remove_one(h, entry, expected_type);
    if (is_failure(removed)) return removed;
    return remove_affix(*h, affix_suffix, naming::tag_suffix(entry.name));
}

zdr_error_t check_table_kind(handle& h, const named_id& table)
{
    const columns_result read = get_table_columns(h, table, true);
    // A description that cannot be read is no evidence of a table: the
    // failure goes back to the caller instead of passing for success.
    if (is_failure(read.code)) return read.code;
    // Either bit is enough; an entry whose kind has neither is refused as an invalid argument.
    if ((read.metadata.kind & (table_kind_plain | table_kind_aggregated)) != 0) return zdr_e_ok;
    return zdr_e_invalid_argument;
}

// The kind is checked before send runs, so nothing is sent for an entry that is not a table. The
// cached description is erased only after send succeeds, which makes later reads fetch the changed
// table; on failure the cache is left alone.
zdr_error_t alter_table(handle& h, const named_id& table, const std::function<zdr_error_t()>& send)
{
    if (const zdr_error_t kind = check_table_kind(h, table); is_failure(kind)) return kind;
    if (const zdr_error_t sent = send(); is_failure(sent)) return sent;
    h.extension<table_cache_storage>().erase(table);
    return zdr_e_ok;
}

zdr_error_t alter_table(handle& h, const named_id& table, std::uint64_t value)
{
    // The std::string_view selects the overload that only sends the request. Passing table itself
    // would select this same function and recurse without end.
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
        // Stricter than get_tables_info: the first table with a failure fails the whole call, and
        // the schemas built so far are discarded.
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
            if (!c.symbol_table.empty()) ci.symbol_table = c.symbol_table;
            // If two columns have the same bare name, try_emplace keeps the first and ignores the
            // second.
            s.columns.try_emplace(std::string{bare_column_name(c.name)}, std::move(ci));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// The storage name is the bucket's name plus a suffix made from the table's shard size and ttl, so
// the table's description is read first. On failure the bucket comes back unchanged beside the
// code and must not be used as the storage entry.
std::pair<zdr_error_t, named_id> bucket_storage_entry(handle* h, const named_id& bucket)
{
    if (!handle::is_valid(h)) return {zdr_e_invalid_handle, bucket};
    const named_id table = make_entry_id(table_of_bucket(bucket.name));
    const columns_result read = get_table_columns(*h, table, false);
    if (is_failure(read.code)) return {read.code, bucket};
    return {zdr_e_ok, make_named_id(bucket.name + bucket_storage_suffix(read.metadata.shard_size, read.metadata.ttl))};
}

// Overwrites the bucket's storage entry. Given content is written as it is. With empty content,
// the text now in storage is parsed as a bucket name, and the blob stored under that name's table
// is written in its place.
zdr_error_t nuke_bucket(handle* h, std::string_view content, const named_id& bucket)
{
    if (!handle::is_valid(h)) return zdr_e_invalid_handle;
    const auto [located, storage] = bucket_storage_entry(h, bucket);
    if (is_failure(located)) return located;

    // Declared outside the block because content may end up as a view of it, and the write after
    // the block still reads that view.
    std::string read_content;
    if (content.empty()) {
        std::string stored;
        if (const zdr_error_t read = read_blob(h, storage, stored); is_failure(read)) return read;
        std::string_view text = stored;
        text = without_terminator(text);
        const std::string_view table = table_of_bucket(text);
        if (table.empty()) {
            log::detail::log_message(log::level::error, "could not parse {} properly", text);
            return zdr_e_invalid_argument;
        }
        if (const zdr_error_t read = read_blob(h, make_entry_id(table), read_content); is_failure(read)) return read;
        content = read_content;
    }
    return write_blob(h, storage, content);
}

} // namespace zdr::client
