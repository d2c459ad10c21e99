/*
 * Runs table maintenance requests on the cluster and folds the nodes' replies into one result per
 * table. Repair, trim and analyze share run_table_round, which sends every table's request in one
 * batch and differs only in the request builder and in the Steps type that decodes and merges
 * replies. A Steps type maps a reply to its table's slot, reads the body into a local value and
 * merges it into the slot, with the state's mutex for the merge. Disk usage takes its own path:
 * one batch to the entries themselves, then a further round for each time-series table.
 */
#include "zdr/query/distributed/maintenance_port.hpp"

#include <expected>
#include <functional>
#include <mutex>

#include "zdr/client/bodies/disk_usage.hpp"
#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/distributed/table_columns_block.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace {

namespace ser = zdr::serialization;

// Compared with the type byte of an entry's disk usage reply; a match makes disk_usage ask all
// nodes as well.
constexpr std::uint8_t time_series_entry_type = 18;

// What every table-wide round shares: the per-table results and the ids'
// layout.
template <typename Result>
struct table_round_state {
    client::node_trace* trace = nullptr;
    std::uint64_t nodes = 0;            // N
    // Its size must stay T while the batch runs, since table_of takes the upper limit of the
    // client ids from it.
    std::vector<Result>* out = nullptr; // T entries
    std::mutex lock;
};

// The target of a reply: its table's slot of the results.
template <typename Result>
using table_target = client::state_slot<table_round_state<Result>>;

// The table a reply belongs to: client id / N, refused at N·T or above.
template <typename Result>
std::expected<table_target<Result>, client::reply_error> table_of(table_round_state<Result>& s,
                                                                  const chord::chord_carrier_reply& reply)
{
    const std::uint64_t limit = s.nodes * s.out->size();
    // Past this test `nodes` is not zero, which the division below needs.
    if (s.nodes == 0 || reply.index >= limit) {
        // With a limit of 0 the largest id is logged as 0, as limit - 1 would wrap round to a huge
        // number.
        log::detail::log_message(log::level::error, "got wrong internal client ID ({}, max = {})", reply.index,
                                 limit == 0 ? 0 : limit - 1);
        return std::unexpected{client::reply_error{zdr::kernel::error::internal}};
    }
    // With three nodes and two tables the limit is 6: ids 0 to 2 give slot 0, ids 3 to 5 slot 1,
    // and 6 has been refused above.
    return table_target<Result>{&s, static_cast<std::size_t>(reply.index / s.nodes)};
}

// The body must hold exactly as many varints as `out` has elements: a missing one fails in
// read_varint64, and a byte left over is an error too.
client::reply_error read_varints(ser::input_span& in, std::span<std::uint64_t> out)
{
    for (std::uint64_t& v : out)
        if (client::reply_error ec = ser::read_varint64(in, v)) return ec;
    if (in.size != 0) return ser::error::unexpected_byte;
    return {};
}

// Adds up the counts position by position, so the order in which nodes answer does not matter.
struct repair_steps {
    using state_type = table_round_state<repair_counts>;
    using target_type = table_target<repair_counts>;
    using decoded = repair_counts;
    static auto target(state_type& s, const chord::chord_carrier_reply& r) { return table_of(s, r); }
    static client::reply_error read(target_type&, ser::input_span& in, decoded& d) { return read_varints(in, d); }
    static std::mutex& lock(target_type& t) { return t.state->lock; }
    static void merge(target_type& t, decoded& d)
    {
        // The slots start out value-initialised by run_table_round, so the first reply is added
        // like any other.
        repair_counts& sum = (*t.state->out)[t.slot];
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += d[i];
    }
};

using trim_result = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Keeps one node's pair per table. The two varints are stored in the order they come in the body.
struct trim_steps {
    using state_type = table_round_state<trim_result>;
    using target_type = table_target<trim_result>;
    using decoded = std::array<std::uint64_t, 2>;
    static auto target(state_type& s, const chord::chord_carrier_reply& r) { return table_of(s, r); }
    static client::reply_error read(target_type&, ser::input_span& in, decoded& d) { return read_varints(in, d); }
    static std::mutex& lock(target_type& t) { return t.state->lock; }
    // The first node read stands; the others are not added to it.
    static void merge(target_type& t, decoded& d)
    {
        trim_result& slot = (*t.state->out)[t.slot];
        // The optional itself records whether a node has answered: a reply of 0 and 0 takes the
        // slot as well, and a table nobody answered for stays empty.
        if (!slot) slot.emplace(d[0], d[1]);
    }
};

// Reads a list of shards, each an offset, a number of errors and eight bytes per error. Only the
// offset and the number are kept.
struct analyze_steps {
    using state_type = table_round_state<std::vector<broken_shard>>;
    using target_type = table_target<std::vector<broken_shard>>;
    using decoded = std::vector<broken_shard>;
    static auto target(state_type& s, const chord::chord_carrier_reply& r) { return table_of(s, r); }
    static client::reply_error read(target_type&, ser::input_span& in, decoded& d)
    {
        std::uint64_t n = 0;
        if (client::reply_error ec = client::read_bounded_count(in, n)) return ec;
        // Memory is reserved only once read_bounded_count has accepted the count, as `n` comes
        // from the reply.
        d.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t offset = 0;
            std::uint64_t errors = 0;
            if (client::reply_error ec = ser::read_varint64(in, offset)) return ec;
            if (client::reply_error ec = ser::read_varint64(in, errors)) return ec;
            // Dividing the remaining size avoids the overflow that errors * 8 could have for a
            // huge count. With 20 bytes left, 2 errors pass and 16 bytes are skipped, while 3 are
            // refused.
            if (errors > in.size / 8) return ser::error::unexpected_eof;
            in.consume(static_cast<std::size_t>(errors * 8));
            d.push_back({static_cast<std::int64_t>(offset), errors});
        }
        if (in.size != 0) return ser::error::unexpected_byte;
        return {};
    }
    static std::mutex& lock(target_type& t) { return t.state->lock; }
    // The first non-empty list read stands.
    static void merge(target_type& t, decoded& d)
    {
        std::vector<broken_shard>& slot = (*t.state->out)[t.slot];
        // An empty list does not claim the slot, so a node without broken shards cannot hide the
        // list of a node that answers later.
        if (slot.empty()) slot = std::move(d);
    }
};

// One request per table to every node of the statement's ring, the replies
// folded by `Steps`; `build(table block)` encodes one table's request.
template <typename Steps, typename Result, typename Build>
zdr_error_t run_table_round(client::handle& h, const chord::ring_vector* ring, std::span<const maintained_table> tables,
                            std::vector<Result>& out, Build&& build)
{
    // Done before anything can fail, so `out` has one default entry per table on every return
    // path.
    out.assign(tables.size(), Result{});
    if (tables.empty()) return zdr_e_ok;
    std::shared_ptr<client::routing::grouping_record> record;
    if (const zdr_error_t e = begin_round(h, ring, record); e != zdr_e_ok) return e;
    typename Steps::state_type state;
    state.trace = &h.trace();
    state.out = &out;
    std::uint64_t client_id = 0;
    for (const maintained_table& t : tables) {
        // The terminating zero is part of the name sent. The string is declared before the block,
        // so it is still there while `build` encodes the request from it.
        const std::string name_with_zero = t.table.name + '\0';
        const table_columns_block block{name_with_zero, t.columns};
        const std::uint64_t first = client_id;
        if (const zdr_error_t e = client::add_to_every_node(*record, build(block.block()), client_id); e != zdr_e_ok)
            return e;
        // The ids this table's request took, one per node. The value of the last table stays, and
        // table_of relies on it holding for all of them: every table must go to the same nodes of
        // the one record.
        state.nodes = client_id - first;
    }
    client::routing::error_code ec = client::group_pending_requests(*record);
    // Requests must be grouped before the batch can run; a grouping error skips the run and goes
    // through batch_result like a batch error.
    if (!ec) ec = client::run_node_request_batch<client::reply_policy<Steps>>(h, record, state);
    const zdr_error_t code = client::batch_result(h, ec);
    // Replies merged before the failure are dropped, so the caller does not get sums over only
    // some of the nodes.
    if (is_failure(code)) out.assign(tables.size(), Result{});
    return is_failure(code) ? code : zdr_e_ok;
}

// ---- disk usage ----------------------------------------------------------

struct entry_usage {
    std::uint8_t type = 0;
    std::uint64_t bytes = 0;
    // Tells a reply from the default value, which an entry of type 0 and 0 bytes would otherwise
    // equal.
    bool answered = false;
};

// Here each table has a single request, whose client id is the table's position. The id is
// therefore the slot itself, with no division by the number of nodes.
struct entry_usage_steps {
    using state_type = table_round_state<entry_usage>;
    using target_type = table_target<entry_usage>;
    using decoded = entry_usage;
    static std::expected<target_type, client::reply_error> target(state_type& s, const chord::chord_carrier_reply& r)
    {
        if (r.index >= s.out->size()) return std::unexpected{client::reply_error{zdr::kernel::error::internal}};
        return target_type{&s, static_cast<std::size_t>(r.index)};
    }
    static client::reply_error read(target_type&, ser::input_span& in, decoded& d)
    {
        if (client::reply_error ec = ser::read_byte(in, d.type)) return ec;
        if (client::reply_error ec = ser::read_varint64(in, d.bytes)) return ec;
        if (in.size != 0) return ser::error::unexpected_byte;
        // Set last, after the whole body has been accepted.
        d.answered = true;
        return {};
    }
    static std::mutex& lock(target_type& t) { return t.state->lock; }
    static void merge(target_type& t, decoded& d)
    {
        entry_usage& slot = (*t.state->out)[t.slot];
        if (!slot.answered) slot = d;
    }
};

// One table's round over all nodes. As every reply belongs to that table, there is no slot to find
// and the state itself is what the steps read and merge into.
struct node_usage_state {
    client::node_trace* trace = nullptr;
    std::mutex lock;
    std::uint64_t total = 0;
};

struct node_usage_steps {
    using state_type = node_usage_state;
    using decoded = std::uint64_t;
    static client::reply_error read(state_type&, ser::input_span& in, decoded& d)
    {
        // The body has the same form as an entry's reply, a byte and a varint; the byte is read
        // only to get past it.
        std::uint8_t unused = 0;
        if (client::reply_error ec = ser::read_byte(in, unused)) return ec;
        if (client::reply_error ec = ser::read_varint64(in, d)) return ec;
        if (in.size != 0) return ser::error::unexpected_byte;
        return {};
    }
    static void merge(state_type& s, decoded& d) { s.total += d; }
};

} // namespace

// The same ranges and mode go into each table's request; the lambda is called while the requests
// are added, so capturing by reference is enough.
zdr_error_t client_maintenance_operations::repair_tables(std::span<const maintained_table> tables,
                                                         std::span<const time::time_range> ranges, std::uint16_t mode,
                                                         std::vector<repair_counts>& out)
{
    return run_table_round<repair_steps>(handle_, ring_, tables, out, [&](const client::table_block& block) {
        return client::build_repair_request({block, ranges, mode});
    });
}

// A table without any reply keeps an empty optional, which differs from a reply of zero counts.
zdr_error_t
client_maintenance_operations::trim_tables(std::span<const maintained_table> tables,
                                           std::span<const time::time_range> ranges,
                                           std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>& out)
{
    return run_table_round<trim_steps>(handle_, ring_, tables, out, [&](const client::table_block& block) {
        return client::build_trim_request({block, ranges});
    });
}

// An empty list in `out` means that no merged reply named a broken shard for that table.
zdr_error_t client_maintenance_operations::analyze_tables(std::span<const maintained_table> tables,
                                                          std::span<const time::time_range> ranges,
                                                          std::vector<std::vector<broken_shard>>& out)
{
    return run_table_round<analyze_steps>(handle_, ring_, tables, out, [&](const client::table_block& block) {
        return client::build_analyze_request({block, {}, ranges});
    });
}

// Works in two phases and fills `out` only at the end: if any round fails, the caller sees the
// zeros assigned first, not the figures found so far.
zdr_error_t client_maintenance_operations::disk_usage(std::span<const named_id> tables, std::vector<std::uint64_t>& out)
{
    out.assign(tables.size(), 0);
    if (tables.empty()) return zdr_e_ok;
    std::vector<entry_usage> entries(tables.size());
    {
        std::shared_ptr<client::routing::grouping_record> record;
        if (const zdr_error_t e = begin_round(handle_, ring_, record); e != zdr_e_ok) return e;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            const client::encoded_request request = client::encode_disk_usage_request(
                client::entry_disk_usage_code, client::entry_name_view(tables[i].name));
            // The buffer is added to the record because `request` ends with this turn of the loop,
            // while the batch runs after it.
            record->payloads.push_back(request.buffer);
            // The position `i` is passed as the client id, which entry_usage_steps::target turns
            // back into the slot. Each request goes to its own entry, so it is grouped here one by
            // one.
            if (const client::routing::error_code ec = client::routing::group_by_entry(
                    *record, tables[i].name,
                    client::routing::make_carrier_request(tables[i].id, i, record->context, 0, request)))
                return client::batch_result(handle_, ec);
        }
        // `nodes` stays 0, as these steps do not use table_of, which would refuse every reply
        // then.
        entry_usage_steps::state_type state;
        state.trace = &handle_.trace();
        state.out = &entries;
        const client::routing::error_code ec =
            client::run_node_request_batch<client::reply_policy<entry_usage_steps>>(handle_, record, state);
        if (const zdr_error_t code = client::batch_result(handle_, ec, zdr_e_origin_system_remote); is_failure(code))
            return code;
    }
    std::vector<std::uint64_t> figures(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        figures[i] = entries[i].bytes;
        // For other types the entry's own bytes are the whole figure. A time-series entry of 500
        // bytes whose nodes report 100, 200 and 300 comes to 1100.
        if (entries[i].type != time_series_entry_type) continue;
        std::shared_ptr<client::routing::grouping_record> record;
        if (const zdr_error_t e = begin_round(handle_, nullptr, record); e != zdr_e_ok) return e;
        if (const zdr_error_t e = client::add_tagged_to_every_node(
                *record,
                client::encode_disk_usage_request(client::time_series_disk_usage_code,
                                                  client::entry_name_view(tables[i].name)),
                0);
            e != zdr_e_ok)
            return e;
        // A new state for each table, so its total starts from 0.
        node_usage_state state;
        state.trace = &handle_.trace();
        client::routing::error_code ec = client::group_pending_requests(*record);
        if (!ec) ec = client::run_node_request_batch<client::reply_policy<node_usage_steps>>(handle_, record, state);
        if (const zdr_error_t code = client::batch_result(handle_, ec); is_failure(code)) return code;
        // Read without the lock, as the batch has returned by now.
        figures[i] += state.total;
    }
    out = std::move(figures);
    return zdr_e_ok;
}

} // namespace zdr::query
