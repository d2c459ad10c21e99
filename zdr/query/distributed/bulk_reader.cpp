/*
 * Reads tables from the cluster in rounds and hands their rows out in batches. bulk_reader_create
 * checks the names and runs init, which takes the ring, describes the tables and cuts their ranges
 * into sub-ranges. A round turns the next sub-ranges into requests, decodes the replies, resolves
 * new symbol codes and buffers the chunks in their table. A fetch runs rounds until enough rows
 * are buffered, lets take_rows consume them and may send one more round ahead, which the next
 * read_round collects first. Failures leave either as error codes or as api_exception, so callers
 * must handle both.
 */
#include "zdr/query/distributed/bulk_reader.hpp"
#include "zdr/query/distributed/bulk_reader_parts.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include <boost/asio/error.hpp>

#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/push/shard_plan.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/distributed/cached_symbol_texts.hpp"
#include "zdr/query/distributed/table_rules.hpp"
#include "zdr/query/distributed/typed_reads.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query {

namespace bulk_reader_detail {

// The replies of one round: every node's chunks, merged under the lock.
struct bulk_round_steps {
    struct state_type {
        client::node_trace* trace = nullptr;
        std::mutex lock;
        std::vector<bulk_chunk> chunks;
        std::uint64_t rows = 0;
    };
    using decoded = std::vector<bulk_chunk>;

    // Decoding fills the reply's own vector and leaves the shared state alone; merge is the step
    // that touches it, so the lock need not cover the decoding.
    static serialization::error_code read(state_type&, serialization::input_span& in, decoded& chunks)
    {
        return read_bulk_chunks(in, chunks);
    }
    static void merge(state_type& s, decoded& chunks)
    {
        for (bulk_chunk& c : chunks) {
            // The rows are counted before the move, which may leave the chunk's offsets empty.
            s.rows += c.offsets_ns.size();
            s.chunks.push_back(std::move(c));
        }
    }
};

} // namespace bulk_reader_detail

// A round sent ahead and not yet collected. Its completions point at the
// state and the record's batches: it is abandoned before they go.
struct bulk_ahead_round {
    std::size_t table = 0;
    bulk_reader_detail::bulk_round_steps::state_type state;
    std::shared_ptr<client::routing::grouping_record> record;
    client::pending_completions completions;
    boost::system::error_code sent;
    std::uint64_t taken = 0; // requests

    bulk_ahead_round() = default;
    bulk_ahead_round(const bulk_ahead_round&) = delete;
    bulk_ahead_round& operator=(const bulk_ahead_round&) = delete;
    ~bulk_ahead_round()
    {
        // No consume step runs once abandon() returns.
        const client::error_detail gone =
            client::detail_of(boost::asio::error::operation_aborted, zdr_e_origin_system_local);
        for (const auto& c : completions) (void)c->abandon(gone);
    }
};

namespace {

using bulk_reader_detail::bulk_before;
using bulk_reader_detail::bulk_ns;
using bulk_reader_detail::bulk_round_steps;
using bulk_reader_detail::encode_bulk_request;
constexpr std::int64_t bulk_max_arithmetic_pieces = 10'000'000;
// Read-ahead keeps about this many of the caller's batches buffered or in
// flight: a round's answer takes longer than the caller's work on one batch.
constexpr std::uint64_t bulk_ahead_batches = 8;

[[noreturn]] void bulk_refuse(std::string message) { throw api_exception{zdr_e_invalid_argument, std::move(message)}; }

[[nodiscard]] std::string bulk_bounded_name(const char* p)
{
    // Names count up to 1024 bytes.
    return std::string{p, ::strnlen(p, 1024)};
}

} // namespace

bulk_reader::bulk_reader(client::handle& h) : handle_(&h), shared_(std::make_unique<bulk_fetch_state>()) {}

bulk_reader::~bulk_reader()
{
    // The round in flight goes first, so that its consume steps have ended before the rest of the
    // reader is taken apart.
    ahead_.reset();
    shared_.reset();
    tables_.clear();
    requested_.clear();
    output_.clear();
    magic_ = dead_magic;
}

std::vector<bulk_reader_column> bulk_reader::content_columns() const
{
    // Named columns come back in the caller's order. Otherwise the list leaves $timestamp out,
    // because the content record already carries the row times in an array of its own.
    if (columns_named_) return output_;
    std::vector<bulk_reader_column> out;
    out.reserve(requested_.size() + 1);
    out.push_back({"$table", 4, bulk_table_index, std::nullopt});
    out.insert(out.end(), requested_.begin(), requested_.end());
    return out;
}

std::vector<bulk_reader_column> bulk_reader::batch_columns() const
{
    // Here $timestamp is a column like the others, since a batch has no separate place for the row
    // times. Apart from that the list matches content_columns.
    if (columns_named_) return output_;
    std::vector<bulk_reader_column> out;
    out.reserve(requested_.size() + 2);
    out.push_back({"$table", 4, bulk_table_index, std::nullopt});
    out.push_back({"$timestamp", 3, bulk_timestamp_index, std::nullopt});
    out.insert(out.end(), requested_.begin(), requested_.end());
    return out;
}

zdr_error_t bulk_reader::resolve_columns(std::span<const char* const> columns, const char* first_table)
{
    const named_id table = make_named_id(std::string{first_table});
    auto describe = [&](const std::string& name, std::size_t position) -> std::optional<bulk_reader_column> {
        const client::column_result found = get_column_info(*handle_, table, name);
        if (is_failure(found.code) || found.type < 0) {
            if (position == std::numeric_limits<std::size_t>::max()) return std::nullopt;
            throw api_exception{
                is_failure(found.code) ? found.code : zdr_e_invalid_argument,
                fmt::format("The column name not found at tables['{}'].columns[{}]", first_table, position)};
        }
        return bulk_reader_column{name, found.type, static_cast<std::int64_t>(found.index), found.symbol_table};
    };
    // Two lists are built side by side: requested_ is what the nodes are asked for, output_ is
    // what the caller gets, in the caller's order. For the names $timestamp and price, output_
    // holds both and requested_ holds price alone, because $table and $timestamp are made from the
    // chunks and their table.
    if (!columns.empty()) {
        columns_named_ = true;
        requested_.reserve(columns.size());
        output_.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string name = bulk_bounded_name(columns[i]);
            if (name == "$table") {
                output_.push_back({name, 4, bulk_table_index, std::nullopt});
            } else if (name == "$timestamp") {
                output_.push_back({name, 3, bulk_timestamp_index, std::nullopt});
            } else {
                // The result can be dereferenced unchecked: for a real position describe throws
                // when the column is not found, and an empty optional comes back only for the
                // largest size_t.
                bulk_reader_column c = *describe(name, i);
                requested_.push_back(c);
                output_.push_back(std::move(c));
            }
        }
        return zdr_e_ok;
    }
    const auto& described = reference_.metadata.columns;
    requested_.reserve(described.size());
    output_.reserve(described.size() + 2);
    output_.push_back({"$table", 4, bulk_table_index, std::nullopt});
    output_.push_back({"$timestamp", 3, bulk_timestamp_index, std::nullopt});
    for (const client::table_column& c : described) {
        bulk_reader_column d;
        d.name = std::string{client::bare_column_name(c.name)};
        d.type = c.type;
        d.index = static_cast<std::int64_t>(c.index);
        // The symbol table stays unset for an empty name. Both the code lookup after a round and
        // the copying of rows test it before they treat a column's codes as symbols.
        if (!c.symbol_table.empty()) d.symbol_table = std::string{client::without_terminator(c.symbol_table)};
        requested_.push_back(d);
        output_.push_back(std::move(d));
    }
    return zdr_e_ok;
}

namespace {

void bulk_check_column_names(const char* first_table, std::span<const char* const> columns)
{
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == nullptr)
            bulk_refuse(fmt::format("Empty column name at tables['{}'].columns[{}]", first_table, i));
        std::string name = bulk_bounded_name(columns[i]);
        // seen is kept sorted by inserting at the place the search found, so the same search
        // serves the next name. The null test above has to come first, because bulk_bounded_name
        // reads through the pointer.
        const auto at = std::lower_bound(seen.begin(), seen.end(), name);
        if (at != seen.end() && *at == name)
            bulk_refuse(fmt::format("Using the same column name twice at tables['{}'].columns[{}]", first_table, i));
        seen.insert(at, std::move(name));
    }
}

void bulk_check_metadata(const client::table_metadata& reference, const client::table_metadata& d, std::size_t index,
                         const char* name)
{
    const char* field = nullptr;
    // The tables must agree because init resolves column indexes, shard size and ttl once, from
    // the first table, and uses them for the requests of the others. The first difference in this
    // order is the one reported.
    if (d.next_index != reference.next_index)
        field = "next_index";
    else if (d.shard_size != reference.shard_size)
        field = "shard_size";
    else if (d.ttl != reference.ttl)
        field = "ttl";
    else if (d.columns != reference.columns)
        field = "columns";
    else if (d.aggregated != reference.aggregated)
        field = "aggregated";
    if (field != nullptr) bulk_refuse(fmt::format("table [{}] ('{}') metadata is different ({})", index, name, field));
}

void bulk_check_ranges(const bulk_read_table& t, std::vector<client::time_range>& out)
{
    if (t.range_count == 0) {
        out.push_back(bulk_default_range);
        return;
    }
    if (t.ranges == nullptr) bulk_refuse(fmt::format("Got NULL {} with size > 0", "ranges"));
    const std::span<const client::time_range> ranges{t.ranges, static_cast<std::size_t>(t.range_count)};
    for (const client::time_range& r : ranges)
        if (bulk_before(r.second, r.first))
            bulk_refuse(fmt::format("The ranges array is not valid at tables['{}'].ranges", t.name));
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const client::time_range& a = ranges[i - 1];
        const client::time_range& b = ranges[i];
        // Ranges must ascend by start and, for equal starts, by end. After 10..20 the range 10..15
        // is refused, while 10..15 followed by 10..20 passes, and so does 10..30 followed by
        // 20..25: an overlap alone is no error here.
        if (bulk_before(b.first, a.first) || (!bulk_before(a.first, b.first) && bulk_before(b.second, a.second)))
            bulk_refuse(fmt::format("The ranges array sort order is not valid at tables['{}'].ranges", t.name));
    }
    out.insert(out.end(), ranges.begin(), ranges.end());
}

} // namespace

zdr_error_t bulk_reader::init(std::span<const char* const> columns, std::span<const bulk_read_table> tables)
{
    if (const zdr_error_t e = handle_->ensure_connected(); e != zdr_e_ok) return e;
    client::ring_snapshot snapshot = handle_->refresh_ring(false);
    if (snapshot.status != zdr_e_ok) return snapshot.status;
    shared_->ring = std::move(snapshot.ring);

    // The first table serves as the reference. resolve_columns reads its metadata when no column
    // is named, and the loop below compares the tables with it, so this has to come before both.
    reference_ = get_table_columns(*handle_, make_named_id(std::string{tables[0].name}), /*use_cache=*/true);
    if (is_failure(reference_.code)) return reference_.code;
    if (const zdr_error_t e = resolve_columns(columns, tables[0].name); e != zdr_e_ok) return e;

    tables_.reserve(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const bulk_read_table& t = tables[i];
        client::columns_result described = get_table_columns(*handle_, make_named_id(std::string{t.name}), true);
        if (is_failure(described.code)) return described.code;
        bulk_check_metadata(reference_.metadata, described.metadata, i, t.name);
        // A shard size of zero has to be refused before the ranges are cut, since the estimate
        // below divides by it.
        if (reference_.metadata.shard_size == 0) bulk_refuse(fmt::format("table '{}' has no shard size", t.name));

        auto state = std::make_unique<bulk_reader_table_state>();
        state->name = bulk_bounded_name(t.name);
        state->shard_size = reference_.metadata.shard_size;
        state->ttl = reference_.metadata.ttl;
        std::vector<client::time_range> ranges;
        bulk_check_ranges(t, ranges);

        std::vector<std::int64_t> shards;
        bool estimated = true;
        if (!query::unsharded(state->shard_size)) {
            if (const zdr_error_t e = fetch_table_shards(*handle_, state->name, shards); is_failure(e)) {
                log::detail::log_message(log::level::error,
                                         "could not estimate the table range, performance might suffer: {}",
                                         api_error_message(e));
                shards.clear();
                estimated = false;
                // Cut by arithmetic alone, a long range would be billions of
                // requests (the default range in shards of a second): past a
                // bound the read is not made.
                bulk_ns pieces = 0;
                const bulk_ns size = static_cast<bulk_ns>(state->shard_size) * 1'000'000;
                // Without the list of shards the number of pieces is estimated as whole shards
                // plus two for the ends. Ten days in shards of one day (86'400'000 ms) count as 12
                // and go on; in shards of one second, a range of about 116 days passes the bound
                // and the error is returned.
                for (const client::time_range& r : ranges)
                    pieces += (wide_nanoseconds(r.second) - wide_nanoseconds(r.first)) / size + 2;
                if (pieces > bulk_max_arithmetic_pieces) return e;
            }
            std::sort(shards.begin(), shards.end());
        }
        // A table without any shard holds no row: nothing to ask.
        if (!estimated || !shards.empty() || query::unsharded(state->shard_size))
            for (const client::time_range& r : ranges) {
                std::vector<client::time_range> pieces = cut_at_shards(r, state->shard_size, shards);
                state->sub_ranges.insert(state->sub_ranges.end(), pieces.begin(), pieces.end());
            }
        // The state joins tables_ before the first round, because read_round finds its table there
        // by index.
        tables_.push_back(std::move(state));
        if (i == 0) {
            // The first table's first round runs at once, and its rows stay buffered for the first
            // fetch. With read-ahead it is a single request, which gives start_ahead_round an
            // average of rows per request to plan with; otherwise 0 stands for a full wave. A
            // table without rows ends the round with zdr_e_iterator_end, which is no failure here.
            const zdr_error_t e = read_round(0, read_ahead_ ? 1 : 0, nullptr);
            if (e != zdr_e_ok && e != zdr_e_iterator_end) return e;
        }
    }
    return zdr_e_ok;
}

namespace {

// The columns a round asks of every sub-range, by type and index.
[[nodiscard]] std::vector<client::ranged_read_entry> round_entries(const std::vector<bulk_reader_column>& requested)
{
    std::vector<client::ranged_read_entry> entries;
    entries.reserve(requested.size());
    for (const bulk_reader_column& c : requested)
        entries.push_back({static_cast<std::uint8_t>(c.type), static_cast<std::uint64_t>(c.index)});
    return entries;
}

// The request of the table's next sub-ranges (those inside one shard) into
// `record`, made when null, to the node owning the shard's bucket.
[[nodiscard]] zdr_error_t add_round_request(const chord::ring_vector& ring, bulk_reader_table_state& t,
                                            const std::vector<client::ranged_read_entry>& entries,
                                            std::shared_ptr<client::routing::grouping_record>& record)
{
    // An unsharded table takes the largest int64 as its shard size, but only for shard_key. The
    // bucket's name and the request are still made with the table's own value.
    const std::int64_t shard_size = query::unsharded(t.shard_size) ? std::numeric_limits<std::int64_t>::max()
                                                                   : static_cast<std::int64_t>(t.shard_size);
    const std::size_t end = take_request_ranges(t.sub_ranges, t.next, t.shard_size);
    bulk_ranges_read r;
    r.table = t.name;
    r.columns = entries;
    r.ranges.assign(t.sub_ranges.begin() + static_cast<std::ptrdiff_t>(t.next),
                    t.sub_ranges.begin() + static_cast<std::ptrdiff_t>(end));
    t.next = end;
    const zdr_timespec_t first{r.ranges.front().first.tv_sec, r.ranges.front().first.tv_nsec};
    // The start of the first range is enough to find the bucket, since the ranges of one request
    // lie inside one shard. The caller must have checked that a sub-range is left, or front()
    // would read an empty vector.
    const std::int64_t start = client::shard_key(first, shard_size);
    const named_id bucket = make_named_id(client::shard_bucket_text(t.name, start, t.shard_size, t.ttl));
    if (!record) {
        record = std::make_shared<client::routing::grouping_record>();
        record->ring = ring;
    }
    const client::client_request message = encode_bulk_request(r, t.name, t.shard_size);
    record->payloads.push_back(message.buffer);
    auto carrier = client::routing::make_carrier_request(bucket.id, 0, record->context, 0, message);
    if (auto ec = client::routing::group_by_entry(*record, bucket.name, std::move(carrier)))
        return to_api_error(ec, zdr_e_origin_system_local);
    return zdr_e_ok;
}

// Up to `n` requests of the table's next sub-ranges, one per shard's bucket,
// sent in waves of at most `p` (the chunk size), every wave awaited before
// the next; `taken` counts the requests made. 0xb0000030 when no sub-range
// was left to ask.
[[nodiscard]] zdr_error_t send_round_requests(client::handle& h, const chord::ring_vector& ring,
                                              bulk_reader_table_state& t,
                                              const std::vector<client::ranged_read_entry>& entries, std::uint64_t n,
                                              std::uint64_t p, bulk_round_steps::state_type& state,
                                              std::uint64_t& taken)
{
    std::shared_ptr<client::routing::grouping_record> record;
    auto send = [&]() -> zdr_error_t {
        // A null record means that nothing is waiting to be sent. With n = 5 and p = 2 the loop
        // sends after requests 2 and 4, and the last call sends the fifth; with n = 4 the last
        // call finds no record and returns at once.
        if (!record) return zdr_e_ok;
        const zdr_error_t code = client::batch_result(
            h, client::run_node_request_batch<client::reply_policy<bulk_round_steps>>(h, record, state),
            zdr_e_origin_system_remote);
        record.reset();
        return code;
    };
    while (taken < n && t.next < t.sub_ranges.size()) {
        if (const zdr_error_t e = add_round_request(ring, t, entries, record); e != zdr_e_ok) return e;
        ++taken;
        if (taken % p == 0)
            if (const zdr_error_t e = send(); e != zdr_e_ok) return e;
    }
    // This holds only if the caller passes taken as zero, which is why read_round declares it
    // afresh for each pass of its loop.
    if (taken == 0) return zdr_e_iterator_end;
    return send();
}

// Symbol codes of the round, resolved together per symbol table into the
// reader's symbol maps (a code the cluster does not know is logged); the
// round's bytes add to the estimate that sizes the next content's arena.
[[nodiscard]] zdr_error_t resolve_round_symbols(client::handle& h, bulk_fetch_state& shared,
                                                const std::vector<bulk_reader_column>& requested,
                                                const std::string& table, const std::vector<bulk_chunk>& chunks)
{
    // The count covers what take_rows copies into the arena: the table's name and the bytes of
    // strings and blobs. Symbol texts are left out because rows point at them in the symbol maps.
    std::uint64_t bytes = table.size();
    std::unordered_map<std::string, client::code_set> codes;
    // The small codes (most symbol tables' own) are checked once per column.
    constexpr std::int64_t dense = 4096;
    std::vector<std::uint8_t> checked;
    for (const bulk_reader_column& col : requested) {
        // The marks belong to one column. The next column may use another symbol table, in which
        // the same code stands for another text, so they are cleared.
        checked.clear();
        for (const bulk_chunk& c : chunks) {
            const bulk_column_values* v = c.find(static_cast<std::uint64_t>(col.index));
            if (v == nullptr) continue;
            if (const auto* s = std::get_if<std::vector<std::string>>(v)) {
                for (const std::string& x : *s) bytes += x.size();
            } else if (col.type == 5 && col.symbol_table) {
                if (const auto* k = std::get_if<std::vector<std::int64_t>>(v)) {
                    auto& set = codes[*col.symbol_table];
                    const auto& known = shared.symbols[*col.symbol_table];
                    if (checked.empty()) checked.assign(dense, 0);
                    for (const std::int64_t code : *k) {
                        if (code >= 0 && code < dense) {
                            if (checked[static_cast<std::size_t>(code)] != 0) continue;
                            checked[static_cast<std::size_t>(code)] = 1;
                        }
                        // Only codes that are neither null nor in the reader's map are asked for.
                        // If 3 and 8 are known and a round brings 3, 8, 8 and 12, the set holds 12
                        // alone; if nothing is left, the table is not contacted below.
                        if (!zdr::is_null_value(code) && !known.contains(code)) set.insert(code);
                    }
                }
            }
        }
    }
    for (auto& [symtable, wanted] : codes) {
        if (wanted.empty()) continue;
        client::symbol_table_handle sh = symbol_table_handle_init(h, symtable);
        // A failure returns before the round's chunks are buffered, so no row is handed out whose
        // symbol codes were never resolved.
        if (const zdr_error_t e = resolve_uncached_codes(sh, wanted); is_failure(e)) return e;
        auto& map = shared.symbols[symtable];
        map.reserve(map.size() + wanted.size());
        // emplace leaves a text that is already there untouched. Contents handed out earlier point
        // at those strings, so overwriting one would change or break their rows.
        take_cached_texts(sh, wanted,
                          [&map](std::int64_t code, std::string_view text) { map.emplace(code, std::string{text}); });
    }
    shared.byte_estimate += bytes;
    return zdr_e_ok;
}

// The round's chunks with rows into the table's buffer, by base: after
// every chunk whose base is not greater, never before the partly handed-out
// front chunk.
void buffer_round_chunks(bulk_reader_table_state& t, std::vector<bulk_chunk>& chunks)
{
    // A stable sort, together with the upper bound below, keeps chunks of equal base in the order
    // they arrived. With bases 0, 1000 and 3000 buffered, a new chunk of base 1000 goes between
    // 1000 and 3000.
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const bulk_chunk& a, const bulk_chunk& b) { return a.base_ms < b.base_ms; });
    for (bulk_chunk& c : chunks) {
        if (c.offsets_ns.empty()) continue;
        auto at = std::upper_bound(t.chunks.begin(), t.chunks.end(), c.base_ms,
                                   [](std::int64_t b, const bulk_chunk& x) { return b < x.base_ms; });
        // The cursor counts rows of the front chunk. If another chunk took its place, the cursor
        // would skip rows of the new one and hand out rows of the old one twice.
        if (at == t.chunks.begin() && t.cursor > 0) ++at;
        t.chunks.insert(at, std::move(c));
    }
}

} // namespace

zdr_error_t bulk_reader::read_round(std::size_t table, std::uint64_t request_count, std::uint64_t* requests)
{
    if (ahead_) {
        // The round sent ahead is the next one: its rows come first.
        const std::uint64_t ahead_taken = ahead_->taken;
        std::size_t of = 0;
        std::uint64_t rows = 0;
        if (const zdr_error_t e = finish_ahead_round(of, rows); e != zdr_e_ok) return e;
        // A round for this table that brought rows is the answer to this call. The rows of a round
        // for another table are already in that table's buffer, so reading goes on below, as it
        // does after a round without rows.
        if (of == table) {
            if (requests != nullptr) *requests += ahead_taken;
            if (rows > 0) return zdr_e_ok;
        }
    }
    bulk_reader_table_state& t = *tables_[table];
    // At least 1, because the sending loop takes the request count modulo this value.
    const std::uint64_t p = std::max<std::uint64_t>(1, handle_->chunk_size());
    const std::uint64_t n = request_count == 0 ? p : request_count;
    const std::vector<client::ranged_read_entry> entries = round_entries(requested_);
    for (;;) {
        std::uint64_t taken = 0;
        bulk_round_steps::state_type state;
        state.trace = &handle_->trace();
        if (const zdr_error_t e = send_round_requests(*handle_, shared_->ring, t, entries, n, p, state, taken);
            e != zdr_e_ok)
            return e;
        if (requests != nullptr) *requests += taken;
        ahead_requests_ += taken;
        ahead_rows_ += state.rows;
        // An empty round is not the end of the table: the loop goes on with the next sub-ranges.
        // With 7 requests left, n = 2 and no rows anywhere, it makes 2, 2, 2 and 1 requests, and
        // the pass after that returns zdr_e_iterator_end.
        if (state.chunks.empty()) continue;
        if (const zdr_error_t e = resolve_round_symbols(*handle_, *shared_, requested_, t.name, state.chunks);
            e != zdr_e_ok)
            return e;
        buffer_round_chunks(t, state.chunks);
        t.fetched += state.rows;
        if (state.rows == 0) continue;
        return zdr_e_ok;
    }
}

void bulk_reader::start_ahead_round(std::uint64_t row_count)
{
    if (!read_ahead_ || ahead_ || row_count == 0) return;
    // The table whose rounds the next fetches make, and the rows buffered
    // before its next round's.
    std::uint64_t buffered = 0;
    // The scan stops at the first table that still has sub-ranges to ask. Its own buffered rows
    // are counted too, since they are handed out before those of the new round.
    std::size_t i = current_;
    for (; i < tables_.size(); ++i) {
        buffered += tables_[i]->available();
        if (tables_[i]->next < tables_[i]->sub_ranges.size()) break;
    }
    if (i == tables_.size() || buffered >= bulk_ahead_batches * row_count) return;
    if (client::routing::make_node_list(shared_->ring).size() < 2) return;
    bulk_reader_table_state& t = *tables_[i];
    const std::uint64_t p = std::max<std::uint64_t>(1, handle_->chunk_size());
    const std::uint64_t average = ahead_requests_ == 0 ? 0 : std::max<std::uint64_t>(1, ahead_rows_ / ahead_requests_);
    // Rounds of about two batches: the next one is asked as soon as this one
    // is taken, so that the loop threads decode while the caller writes.
    const std::uint64_t wanted = std::min(bulk_ahead_batches * row_count - buffered, 2 * row_count);
    const std::uint64_t n = average == 0 ? 1 : std::clamp<std::uint64_t>((wanted + average - 1) / average, 1, p);

    auto round = std::make_unique<bulk_ahead_round>();
    round->table = i;
    round->state.trace = &handle_->trace();
    const std::size_t first = t.next;
    const std::vector<client::ranged_read_entry> entries = round_entries(requested_);
    while (round->taken < n && t.next < t.sub_ranges.size()) {
        // next is put back to where it was because the requests already grouped are dropped unsent
        // with the round; their sub-ranges would otherwise be passed over.
        if (add_round_request(shared_->ring, t, entries, round->record) != zdr_e_ok) {
            // Asked again by the next fetch's own round, which reports it.
            t.next = first;
            return;
        }
        ++round->taken;
    }
    client::routing::attach_request_context(*handle_, *round->record);
    std::vector<chord::node_info> nodes = client::routing::make_node_list(*round->record);
    client::routing::shuffle_nodes(*handle_, nodes);
    // The call's replies are not awaited here. They refer to the round's state and completions,
    // which keep their addresses because the round is on the heap and only its pointer moves into
    // ahead_. A send error is kept in sent and reported when the round is collected.
    round->sent = client::send_grouped_requests<client::reply_policy<bulk_round_steps>>(
        *handle_, round->record, nodes, round->state, round->completions);
    ahead_ = std::move(round);
}

zdr_error_t bulk_reader::finish_ahead_round(std::size_t& table, std::uint64_t& rows)
{
    // Taking the round out leaves ahead_ null on every path, so a new one can be started later,
    // and the round is destroyed on return. The caller must have checked that there is one.
    const std::unique_ptr<bulk_ahead_round> round = std::move(ahead_);
    table = round->table;
    const boost::system::error_code collected = client::collect_reply_results2(
        round->completions, client::routing::request_timeout(*handle_), handle_->clock());
    // An error from sending wins over the result of the wait, which would otherwise hide the first
    // cause.
    const zdr_error_t code =
        client::batch_result(*handle_, round->sent.failed() ? round->sent : collected, zdr_e_origin_system_remote);
    if (code != zdr_e_ok) return code;
    rows = round->state.rows;
    ahead_requests_ += round->taken;
    ahead_rows_ += rows;
    if (round->state.chunks.empty()) return zdr_e_ok;
    bulk_reader_table_state& t = *tables_[table];
    if (const zdr_error_t e = resolve_round_symbols(*handle_, *shared_, requested_, t.name, round->state.chunks);
        e != zdr_e_ok)
        return e;
    buffer_round_chunks(t, round->state.chunks);
    t.fetched += rows;
    return zdr_e_ok;
}

std::uint64_t bulk_reader::available_rows()
{
    // A table is passed for good only when it has no buffered row and no sub-range left. One that
    // is empty for now but has sub-ranges to ask stays current. Rows of a round still in flight
    // are not counted.
    while (current_ < tables_.size() && tables_[current_]->available() == 0 &&
           tables_[current_]->next >= tables_[current_]->sub_ranges.size())
        ++current_;
    std::uint64_t n = 0;
    for (std::size_t i = current_; i < tables_.size(); ++i) n += tables_[i]->available();
    return n;
}

zdr_error_t bulk_reader::prefetch(std::uint64_t row_count)
{
    std::uint64_t counted = 0;
    std::uint64_t requests = 0;
    std::uint64_t received = 0;
    for (std::size_t i = current_; i < tables_.size(); ++i) {
        if (row_count != 0 && counted >= row_count) return zdr_e_ok;
        bulk_reader_table_state& t = *tables_[i];
        if (row_count == 0) {
            // A row count of zero reads the table to its end, one round after another, and buffers
            // all of its rows.
            for (;;) {
                const zdr_error_t e = read_round(i, 0, nullptr);
                if (e == zdr_e_iterator_end) break;
                if (e != zdr_e_ok) return e;
            }
            counted += t.available();
            continue;
        }
        const std::uint64_t wanted = row_count - counted;
        if (wanted <= t.available()) {
            counted += wanted;
            continue;
        }
        while (t.available() < wanted) {
            std::uint64_t n = 1;
            // The first request of the call is a probe, and later rounds use the average seen so
            // far. If 1000 rows are wanted and the first request brings 300, the next round makes
            // (700 + 299) / 300 = 3 requests.
            if (requests != 0 && received != 0) {
                const std::uint64_t average = std::max<std::uint64_t>(1, received / requests);
                n = std::max<std::uint64_t>(1, (wanted - t.available() + average - 1) / average);
            }
            // The gain is taken from fetched, so rows of a round sent ahead for this table count
            // as well, together with the requests that read_round adds for it.
            const std::uint64_t before_rows = t.fetched;
            const zdr_error_t e = read_round(i, n, &requests);
            if (e == zdr_e_iterator_end) break;
            if (e != zdr_e_ok) return e;
            received += t.fetched - before_rows;
        }
        counted += std::min(t.available(), wanted);
    }
    return zdr_e_ok;
}

zdr_error_t bulk_reader::fetch(bulk_reader_content** content, std::uint64_t row_count)
{
    const zdr_error_t e = prefetch(row_count);
    if (e != zdr_e_ok && e != zdr_e_iterator_end) return e;
    *content = nullptr;
    std::unique_ptr<owned_content, void (*)(owned_content*)> built{nullptr, [](owned_content* p) { delete p; }};
    if (const zdr_error_t b = take_rows(content_columns(), row_count, built); b != zdr_e_ok) return b;
    bulk_reader_content* record = &built->record;
    // The value arrays are moved out before the owner is released, and each is tracked under the
    // record's address with its own label. The content and its arrays thus have one owner each and
    // share the key by which they are released.
    std::vector<std::pair<zdr::detail::invoke_deleter, const char*>> arrays = std::move(built->arrays);
    util::objects_tracker& tracker = handle_->tracker();
    tracker.track(record, zdr::detail::invoke_deleter::owning(built.release()), "bulk reader content");
    for (auto& [array, label] : arrays) tracker.track(record, std::move(array), label);
    *content = record;
    // This comes last, when the rows just taken no longer count as buffered. Nothing here depends
    // on its success: what fails while sending is reported by the fetch that collects the round.
    start_ahead_round(row_count);
    return zdr_e_ok;
}

zdr_error_t bulk_reader_create(client::handle& h, std::span<const char* const> columns,
                               std::span<const bulk_read_table> tables, bulk_reader** out, bool read_ahead)
{
    for (const bulk_read_table& t : tables)
        if (t.name == nullptr) bulk_refuse("Empty table name");
    // The only caller passes one table; an empty list reads nothing.
    if (tables.empty()) bulk_refuse("Empty table name");
    bulk_check_column_names(tables[0].name, columns);
    std::unique_ptr<bulk_reader> reader{new bulk_reader(h)};
    // Set before init, which reads the flag to choose the size of the first round.
    reader->read_ahead_ = read_ahead;
    // On failure, returned or thrown, the unique_ptr destroys the half-built reader and *out is
    // not written.
    if (const zdr_error_t e = reader->init(columns, tables); e != zdr_e_ok) return e;
    // The address is taken before the release: the two would otherwise be
    // arguments of one call, in no set order, and the reader tracked under
    // a null key that no release finds.
    bulk_reader* const address = reader.get();
    h.tracker().track(address, zdr::detail::invoke_deleter::owning(reader.release()), "bulk reader");
    *out = address;
    return zdr_e_ok;
}

zdr_error_t bulk_reader_fetch(bulk_reader* reader, bulk_reader_content** content, std::uint64_t row_count)
{
    // The pointers are tested before the magic is read through one of them. A reader whose magic
    // is not the live value is refused with zdr_e_invalid_argument, and *content stays as it was.
    if (reader == nullptr || content == nullptr || reader->magic() != bulk_reader::live_magic)
        return zdr_e_invalid_argument;
    return reader->fetch(content, row_count);
}

} // namespace zdr::query
