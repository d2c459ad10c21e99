/*
 * Asks the nodes that own a statement's tables for their descriptions in one round and stores the
 * columns back in the listing. list_table_columns tags each request with its table's position, and
 * columns_steps uses the tag to bring a reply back to its table. The replies share one state, in
 * which one mutex guards the tables and another the messages. table_columns_of turns metadata into
 * columns and needs nothing from the round.
 */
#include "zdr/query/distributed/table_column_listing.hpp"

#include <expected>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/requests/table_description.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

// Names the statements allowed on a table with an aggregation part. A kind not listed here,
// including one added later, is refused by check.
[[nodiscard]] bool reads_aggregated_tables(statement_kind kind) noexcept
{
    switch (kind) {
    case statement_kind::select:
    case statement_kind::insert:
    case statement_kind::drop_table:
    case statement_kind::show_table:
    case statement_kind::repair_table: return true;
    default: return false;
    }
}

struct columns_steps {
    struct state_type {
        client::node_trace* trace = nullptr;
        table_column_listing* listing = nullptr;
        std::mutex lock; // the tables
        // Separate from the table lock, so add_message works whether or not that lock is held.
        std::mutex messages_lock;
    };
    // The listed table a reply's tag names.
    struct target_type {
        state_type* state = nullptr;
        listed_table* table = nullptr;
    };
    struct decoded {
        client::table_description description;
        table_columns columns;
    };

    static void add_message(state_type& s, std::string text)
    {
        std::lock_guard guard{s.messages_lock};
        s.listing->messages.push_back(std::move(text));
    }

    static std::expected<target_type, client::routing::error_code> target(state_type& s,
                                                                          const chord::chord_carrier_reply& reply)
    {
        // The tag is tested before it serves as an index: with three tables, 0 to 2 pass and 3 is
        // an internal error. The target points into the tables vector, which must not grow during
        // the round.
        if (reply.index >= s.listing->tables.size()) {
            add_message(s, fmt::format("Could not match reply message id ({}) with a table.", reply.index));
            return std::unexpected{make_error_code(kernel::error::internal)};
        }
        return target_type{&s, &s.listing->tables[reply.index]};
    }
    static std::optional<client::routing::error_code> failed(state_type& s, const chord::chord_carrier_reply& reply)
    {
        // The tag is resolved first because the messages below need the table's name.
        const auto t = target(s, reply);
        if (!t) return t.error();
        if (is_entry_not_found(reply.result.error)) {
            // The node's remaining replies are left.
            if (s.listing->missing_tables_tolerated) return client::routing::error_code{};
            add_message(s, fmt::format("Could not find table '{}'.", t->table->table.name));
        } else {
            add_message(s, fmt::format("Could not list columns of table '{}'.", t->table->table.name));
        }
        return reply.result.error;
    }
    static serialization::error_code read(const target_type&, serialization::input_span& in, decoded& d)
    {
        return client::read_table_description(in, d.description);
    }
    static client::routing::error_code check(const target_type& t, decoded& d)
    {
        const bool aggregated = d.description.extension.has_value();
        if (aggregated && !reads_aggregated_tables(t.state->listing->kind)) {
            add_message(*t.state, "The requested operation is not supported on aggregated tables.");
            return make_error_code(client::error::unsupported);
        }
        // Only a select gets the aggregation part's columns; an insert into the same table gets
        // the table's own. The flag also requires that part to be present, because
        // table_columns_of follows m.aggregated without a check.
        d.columns = table_columns_of(client::to_table_metadata(d.description),
                                     aggregated && t.state->listing->kind == statement_kind::select,
                                     column_symbol_tables::of_symbol_columns);
        return {};
    }
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& d) { t.table->columns = std::move(d.columns); }
};

// A statement's tables are most often one table, owned by one node: its
// listing goes out on the calling thread, which then reads the reply
// itself, as on a ring of one node, instead of handing the send to the
// event loop and waiting to be woken.
struct columns_policy : client::reply_policy<columns_steps> {
    static constexpr bool sends_one_node_itself = true;
};

} // namespace

table_columns table_columns_of(const client::table_metadata& m, bool aggregated_columns, column_symbol_tables symbols)
{
    table_columns out;
    const auto& source = aggregated_columns ? m.aggregated->columns : m.columns;
    out.columns.reserve(source.size());
    for (const client::table_column& c : source) {
        kernel::column_info info;
        info.type = c.type;
        // Kept because the order of the description need not survive in the map;
        // table_columns_block sorts by this number.
        info.index = c.index;
        // A column of another type that names a symbol table gets it under when_named only; a
        // symbol column with an empty name gets it under of_symbol_columns only.
        const bool holds_symbols = symbols == column_symbol_tables::of_symbol_columns
                                       ? c.type == client::column_types::symbol
                                       : !c.symbol_table.empty();
        if (holds_symbols) info.symbol_table = std::string{c.symbol_table};
        // A repeated name keeps the first.
        out.columns.emplace(std::string{client::bare_column_name(c.name)}, std::move(info));
    }
    out.shard_size = m.shard_size;
    out.ttl = m.ttl;
    out.kind = m.kind;
    return out;
}

zdr_error_t list_table_columns(client::handle& h, table_column_listing& listing,
                               const chord::ring_vector* statement_ring)
{
    if (listing.skip || listing.tables.empty()) return zdr_e_ok;
    if (!client::handle::is_valid(&h)) return zdr_e_invalid_handle;
    // One such source refuses the whole listing before a request is sent, so no table's columns
    // are filled.
    for (const listed_table& t : listing.tables)
        if (t.table.name == "$as_tables") {
            listing.messages.push_back("AS_TABLES sources are not supported yet.");
            return zdr_e_not_implemented;
        }
    if (const zdr_error_t e = h.ensure_connected(); e != zdr_e_ok) return e;
    const client::ring_snapshot snapshot = read_ring(h, statement_ring);
    if (snapshot.status != zdr_e_ok || snapshot.ring.empty()) return zdr_e_internal_local;

    auto record = std::make_shared<client::routing::grouping_record>();
    record->ring = snapshot.ring;
    record->groups.reserve(listing.tables.size());
    for (std::size_t i = 0; i < listing.tables.size(); ++i) {
        const client::wire_name name{listing.tables[i].table.name};
        const std::string_view wire = name.wire();
        const client::encoded_request m = client::serialize_request_body<117>(
            client::bytes_body{{reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()}});
        if (m.error.failed()) return to_api_error(m.error, zdr_e_origin_system_local);
        record->payloads.push_back(m.buffer);
        // The position i is the tag that target reads back. A table named twice gets two requests
        // with different tags, so each entry has its own reply.
        auto request = client::routing::make_carrier_request(listing.tables[i].table.id, i, record->context, 0, m);
        if (auto ec = client::routing::group_by_entry(*record, name.text, std::move(request)))
            return to_api_error(ec, zdr_e_origin_system_local);
    }
    columns_steps::state_type state;
    state.trace = &h.trace();
    state.listing = &listing;
    const auto ec = client::run_node_request_batch<columns_policy>(h, record, state);
    const zdr_error_t code = client::batch_result(h, ec, zdr_e_origin_system_remote);
    // The general message follows those added by the replies: a missing table t that is not
    // tolerated leaves "Could not find table 't'." and then this one. Tables merged before the
    // failure keep their columns.
    if (is_failure(code)) {
        listing.messages.push_back("Could not list table columns.");
        return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::query
