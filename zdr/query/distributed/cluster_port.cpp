#include "zdr/api/client_cluster_operations.hpp"

#include <bit>
#include <optional>
#include <utility>
#include <vector>

#include "zdr/api/client_maintenance_operations.hpp"
#include "zdr/api/client_user_operations.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_status.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/tags.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/aggregated_select.hpp"
#include "zdr/query/distributed/bulk_reader.hpp"
#include "zdr/query/distributed/column_aggregates.hpp"
#include "zdr/query/distributed/find_resolution.hpp"
#include "zdr/query/distributed/lookback.hpp"
#include "zdr/query/distributed/table_changes.hpp"
#include "zdr/query/distributed/table_column_listing.hpp"
#include "zdr/query/distributed/table_range_estimate.hpp"
#include "zdr/query/distributed/table_read.hpp"

namespace zdr::query {

namespace {

// The creation request's form of an aggregated table's definition: the
// declared columns with their positions, each computed column's function
// over the source column of that name.
client::aggregation_definition definition_of(const table_creation& creation)
{
    const aggregated_table_definition& d = *creation.aggregation;
    client::aggregation_definition out;
    out.first = d.sample_size;
    out.second = static_cast<std::uint64_t>(d.watermark);
    out.values = d.partition_positions;
    out.first_duration = d.window;
    out.second_duration = d.hop;
    const auto column_at = [&](std::uint64_t position) {
        const checked_column& c = creation.columns[position];
        return client::aggregation_column{std::string{c.bare_name()}, static_cast<std::uint8_t>(c.type), position,
                                          std::string{c.symbol_table}};
    };
    for (std::uint64_t i = 0; i < creation.columns.size(); ++i) out.columns.push_back(column_at(i));
    for (const auto& f : d.functions) {
        if (f.position >= creation.columns.size()) continue; // $timestamp is not a declared column
        client::aggregation_column source = column_at(f.position);
        source.first = f.source;
        out.functions.push_back({std::move(source), f.aggregation, f.position});
    }
    return out;
}

client::create_table_arguments arguments_of(const table_creation& creation) noexcept
{
    client::create_table_arguments a;
    a.name = creation.table->name;
    a.shard_size = creation.shard_size;
    a.ttl = static_cast<std::uint64_t>(creation.ttl);
    a.columns = creation.columns;
    a.first_column_is_timestamp = creation.has_timestamp;
    a.if_not_exists = creation.if_not_exists;
    a.creation_flags = creation.kind_flags;
    return a;
}

// Hands `create` the creation request of `creation`. An aggregated table's
// definition, which the request points to, lives until `create` returns.
template <class Create>
zdr_error_t create_from(const table_creation& creation, Create&& create)
{
    client::create_table_arguments arguments = arguments_of(creation);
    client::aggregation_definition definition;
    if (creation.aggregation != nullptr) {
        definition = definition_of(creation);
        arguments.aggregation = &definition;
    }
    return std::forward<Create>(create)(arguments);
}

// The typed read leaves a blob or string entry's bytes at word 1.
bool kind_holds_bytes(const client::batch_entry& e) noexcept { return e.p[0] == 0; }

// A bulk reader of the handle, released through the handle's objects
// tracker with its last content when the stream ends.
class client_bulk_stream final : public bulk_read_stream {
public:
    client_bulk_stream(client::handle& h, std::vector<client::time_range> ranges) noexcept
        : handle_{h}, ranges_{std::move(ranges)}
    {}
    ~client_bulk_stream() override
    {
        release_content();
        if (reader_ != nullptr) handle_.tracker().untrack(reader_);
    }
    client_bulk_stream(const client_bulk_stream&) = delete;
    client_bulk_stream& operator=(const client_bulk_stream&) = delete;

    zdr_error_t open(const bulk_read_request& request)
    {
        std::vector<const char*> names;
        names.reserve(request.columns.size());
        for (const std::string& c : request.columns) names.push_back(c.c_str());
        const client::bulk_read_table table{request.table.c_str(), ranges_.empty() ? nullptr : ranges_.data(),
                                            ranges_.size()};
        return client::bulk_reader_create(handle_, names, std::span{&table, 1}, &reader_);
    }

    zdr_error_t next(std::uint64_t max_rows, bulk_batch& out) override
    {
        release_content();
        out = bulk_batch{};
        const zdr_error_t code = client::bulk_reader_fetch(reader_, &content_, max_rows);
        if (content_ != nullptr && !is_failure(code) && code != zdr_e_iterator_end) {
            out.row_count = content_->row_count;
            out.column_count = content_->column_count;
            out.columns = content_->columns;
        }
        return code;
    }

private:
    void release_content() noexcept
    {
        if (content_ != nullptr) handle_.tracker().untrack(content_);
        content_ = nullptr;
    }

    client::handle& handle_;
    std::vector<client::time_range> ranges_;
    client::bulk_reader* reader_ = nullptr;
    client::bulk_reader_content* content_ = nullptr;
};

class client_transaction final : public cluster_transaction {
public:
    client_transaction(client::handle& handle, client::transaction_token token)
        : handle_{handle}, transaction_{handle, std::move(token)}
    {}

    // An unfinished transaction rolls back.
    ~client_transaction() override
    {
        if (!finished_) transaction_.destroy();
    }

    zdr_error_t create_table(const table_creation& creation) override
    {
        return create_from(creation, [&](const client::create_table_arguments& arguments) {
            return client::create_table_in_transaction(transaction_, arguments);
        });
    }

    zdr_error_t attach_tags(const named_id& entry, std::span<const named_id> tags) override
    {
        if (tags.empty()) return zdr_e_ok;
        return client::attach_tags_in_transaction(handle_, transaction_, entry,
                                                  std::vector<named_id>(tags.begin(), tags.end()));
    }

    zdr_error_t add_columns(const named_id& table, std::span<const checked_column> columns) override
    {
        return client::insert_columns_in_transaction(transaction_, table.name, columns);
    }

    zdr_error_t remove_columns(const named_id& table, std::span<const std::string> names) override
    {
        return client::remove_columns_in_transaction(transaction_, table.name, names);
    }

    zdr_error_t rename_columns(const named_id& table,
                               std::span<const std::pair<std::string, std::string>> pairs) override
    {
        return client::rename_columns_in_transaction(transaction_, table.name, pairs);
    }

    zdr_error_t set_table_ttl(const named_id& table, std::int64_t ttl) override
    {
        return client::alter_table(handle_, table, [&] {
            return client::alter_table_in_transaction(transaction_, table.name, static_cast<std::uint64_t>(ttl));
        });
    }

    zdr_error_t change_rows(table_change& change) override { return change_table_rows(handle_, change, transaction_); }

    zdr_error_t finish(zdr_error_t code) override
    {
        finished_ = true;
        // Only a clean success commits; any other code, informational ones
        // included, rolls back and is returned as it is.
        if (code != zdr_e_ok) {
            transaction_.destroy();
            return code;
        }
        return transaction_.precommit(code);
    }

private:
    client::handle& handle_;
    client::transaction transaction_;
    bool finished_ = false;
};

} // namespace

// The statement's snapshot and its transaction. The transaction records no
// read, so ending it (when the statement ends) sends nothing.
struct client_cluster_operations::statement_state {
    client::transaction_token token;
    std::optional<client::transaction> transaction;
    // The token of a started statement transaction whose timestamp is not
    // answered yet; `token` holds its snapshot meanwhile.
    std::optional<std::pair<client::transaction_token, client::started_timestamp>> started;
};

client_cluster_operations::client_cluster_operations(client::handle& handle) noexcept : handle_{handle} {}

client_cluster_operations::~client_cluster_operations()
{
    if (statement_ && statement_->started) client::abandon_timestamp(handle_, statement_->started->second);
}

zdr_error_t client_cluster_operations::ensure_statement_transaction()
{
    if (const zdr_error_t started = start_statement_transaction(); is_failure(started)) return started;
    return settle_statement_transaction();
}

zdr_error_t client_cluster_operations::start_statement_transaction()
{
    if (statement_ && statement_->started) return zdr_e_ok;
    if (statement_ && !statement_->token.first_node.id.is_zero() &&
        client::usable_transaction_id(statement_->token.transaction))
        return zdr_e_ok;
    client::transaction_token token;
    client::started_timestamp started;
    const zdr_error_t built = chord::ring::start_transaction_token(token, handle_, zdr::id{}, false, started);
    if (is_failure(built)) return built;
    if (!statement_) statement_ = std::make_unique<statement_state>();
    // The reads made before the settling go to this snapshot.
    statement_->transaction.reset();
    statement_->token.ring = token.ring;
    statement_->started.emplace(std::move(token), std::move(started));
    return zdr_e_ok;
}

zdr_error_t client_cluster_operations::settle_statement_transaction()
{
    if (!statement_ || !statement_->started) return zdr_e_ok;
    auto [token, started] = std::move(*statement_->started);
    statement_->started.reset();
    const zdr_error_t built = chord::ring::finish_token_timestamp(token, handle_, started);
    if (is_failure(built)) return built;
    statement_->transaction.reset();
    statement_->token = token;
    statement_->transaction.emplace(handle_, std::move(token));
    return zdr_e_ok;
}

const chord::ring_vector* client_cluster_operations::statement_ring() const noexcept
{
    return statement_ ? &statement_->token.ring : nullptr;
}

zdr_error_t client_cluster_operations::create_table(const table_creation& creation)
{
    return create_from(creation, [&](const client::create_table_arguments& arguments) {
        return client::create_table_on_ring(handle_, arguments);
    });
}

zdr_error_t client_cluster_operations::begin_transaction(std::unique_ptr<cluster_transaction>& out)
{
    client::transaction_token token;
    const zdr_error_t built = chord::ring::build_transaction_token(token, handle_, zdr::id{}, false, true);
    if (is_failure(built)) return built;
    out = std::make_unique<client_transaction>(handle_, std::move(token));
    return zdr_e_ok;
}

} // namespace zdr::query

namespace zdr::query {

zdr_error_t client_cluster_operations::list_table_columns(table_column_listing& listing)
{
    return query::list_table_columns(handle_, listing, statement_ring());
}

zdr_error_t client_cluster_operations::estimate_tables_range(const std::vector<listed_table>& tables,
                                                             table_range_map& ranges)
{
    return query::estimate_tables_range(handle_, tables, ranges, statement_ring());
}

zdr_error_t client_cluster_operations::read_table(table_read& read)
{
    return query::read_table(handle_, read, statement_ring());
}

zdr_error_t client_cluster_operations::read_tables(std::span<table_read* const> reads)
{
    return query::read_tables(handle_, reads, statement_ring());
}

zdr_error_t client_cluster_operations::resolve_lookback(const lookback_request& request, lookback_values& values)
{
    return query::resolve_lookback(handle_, request, values, statement_ring());
}

zdr_error_t client_cluster_operations::fetch_column_aggregates(column_aggregates& request)
{
    return query::fetch_column_aggregates(handle_, request, statement_ring());
}

zdr_error_t client_cluster_operations::find_entries(const find_request& request, std::span<const std::string> tables,
                                                    find_result& out, std::vector<std::string>& messages)
{
    auto found = query::execute_find(handle_, statement_ring(), request, tables, messages);
    if (!found) return found.error();
    out = std::move(*found);
    return zdr_e_ok;
}

zdr_error_t client_cluster_operations::change_tags(const named_id& entry, std::span<const named_id> tags, bool attach)
{
    const std::vector<named_id> list(tags.begin(), tags.end());
    return attach ? client::attach_tags(handle_, entry, list) : client::detach_tags(handle_, entry, list);
}

zdr_error_t client_cluster_operations::get_tags(const named_id& entry, std::vector<std::string>& out)
{
    client::entry_list tags;
    if (const zdr_error_t code = client::get_tags(handle_, entry, tags); is_failure(code)) return code;
    out.clear();
    out.reserve(tags.size());
    for (const client::entry_record& r : tags.records()) out.emplace_back(client::without_terminator(r.name_view()));
    return zdr_e_ok;
}

zdr_error_t client_cluster_operations::aggregate_tables(aggregated_read& read, std::vector<std::string>& messages)
{
    return query::fetch_aggregated_tables(handle_, read, messages, statement_ring());
}

zdr_error_t client_cluster_operations::open_bulk_read(const bulk_read_request& request,
                                                      std::unique_ptr<bulk_read_stream>& out)
{
    out.reset();
    std::vector<client::time_range> ranges;
    ranges.reserve(request.ranges.size());
    for (const zdr_time_range_t& r : request.ranges) ranges.emplace_back(r.begin, r.end);
    auto stream = std::make_unique<client_bulk_stream>(handle_, std::move(ranges));
    const zdr_error_t code = stream->open(request);
    if (!is_failure(code)) out = std::move(stream);
    return code;
}

std::pair<std::int32_t, std::int32_t> client_cluster_operations::parquet_compression()
{
    return handle_.parquet_compression();
}

zdr_error_t client_cluster_operations::read_entries(std::span<const std::string> names, std::vector<entry_content>& out)
{
    out.assign(names.size(), entry_content{});
    if (names.empty()) return zdr_e_ok;
    std::vector<client::batch_entry> batch(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        batch[i].kind = static_cast<std::int32_t>(client::batch_kind::get_value);
        batch[i].alias = names[i].c_str();
        batch[i].result = zdr_e_uninitialized;
    }
    const zdr_error_t ran = client::run_batch(handle_, batch);
    // The bytes of a blob or string entry stay with the handle's tracker
    // until given back, also when the batch as a whole failed.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const client::batch_entry& e = batch[i];
        const void* held = e.pointer(1);
        if (!is_failure(ran) && !is_failure(e.result)) {
            entry_content& c = out[i];
            const auto kind = static_cast<std::int64_t>(e.p[0]);
            if (kind == 1) {
                c.result = zdr_e_ok;
                c.integer = true;
                c.value = static_cast<std::int64_t>(e.p[3]);
            } else if (kind == 0) {
                c.result = zdr_e_ok;
                if (held != nullptr) c.bytes.assign(static_cast<const char*>(held), static_cast<std::size_t>(e.p[2]));
            } else {
                c.result = zdr_e_incompatible_type; // a double, a time point, nothing
            }
        } else {
            out[i].result = is_failure(e.result) ? e.result : ran;
        }
        if (kind_holds_bytes(e) && held != nullptr) handle_.tracker().untrack(held);
    }
    return is_failure(ran) ? ran : zdr_e_ok;
}

zdr_error_t client_cluster_operations::read_entry_values(std::span<const found_entry> entries,
                                                         std::vector<entry_value>& out)
{
    out.assign(entries.size(), entry_value{});
    if (entries.empty()) return zdr_e_ok;
    std::vector<client::batch_entry> batch(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        batch[i].kind = static_cast<std::int32_t>(client::batch_kind::get_value);
        batch[i].alias = entries[i].name.c_str();
        batch[i].result = zdr_e_uninitialized;
    }
    const zdr_error_t ran = client::run_batch(handle_, batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const client::batch_entry& e = batch[i];
        const void* held = e.pointer(1);
        entry_value& v = out[i];
        if (is_failure(ran) || is_failure(e.result)) {
            v.result = is_failure(e.result) ? e.result : ran;
        } else {
            v.result = zdr_e_ok;
            switch (static_cast<std::int64_t>(e.p[0])) {
            case 0:
                // Blobs and strings read alike: the entry's own kind tells them apart.
                v.kind = entries[i].type == entry_kind_string ? entry_kind_string : entry_kind_blob;
                if (held != nullptr) v.bytes.assign(static_cast<const char*>(held), static_cast<std::size_t>(e.p[2]));
                break;
            case 1:
                v.kind = entry_kind_integer;
                v.integer = static_cast<std::int64_t>(e.p[3]);
                break;
            case 10:
                v.kind = entry_kind_double;
                v.real = std::bit_cast<double>(e.p[4]);
                break;
            case 11:
                v.kind = entry_kind_timestamp;
                v.seconds = static_cast<std::int64_t>(e.p[5]);
                v.nanoseconds = static_cast<std::int64_t>(e.p[6]);
                break;
            default: v.result = zdr_e_incompatible_type; break;
            }
        }
        if (kind_holds_bytes(e) && held != nullptr) handle_.tracker().untrack(held);
    }
    return is_failure(ran) ? ran : zdr_e_ok;
}

std::optional<std::string> client_cluster_operations::api_version()
{
    std::string value;
    if (handle_.properties().get("$version", value) != zdr_e_ok) return std::nullopt;
    return value;
}

std::optional<std::string> client_cluster_operations::server_status()
{
    client::ring_snapshot current;
    const chord::ring_vector* ring = statement_ring();
    if (ring == nullptr) {
        current = handle_.refresh_ring(false);
        ring = &current.ring;
    }
    if (ring->empty()) return std::nullopt;
    const char* text = nullptr;
    std::size_t length = 0;
    if (is_failure(client::get_node_status(&handle_, ring->front().node.endpoint, &text, &length)) || text == nullptr)
        return std::nullopt;
    std::string out(text, length);
    handle_.tracker().untrack(text);
    return out;
}

user_cluster_operations* client_cluster_operations::users()
{
    if (!users_) users_ = std::make_unique<client_user_operations>(handle_);
    return users_.get();
}

void client_cluster_operations::run_jobs(std::size_t count, const std::function<void(std::size_t)>& job)
{
    if (count < 2) {
        if (count == 1) job(0);
        return;
    }
    client::fan_out work{client::worker_threads::of(handle_), count, job};
    work.finish_all();
}

std::size_t client_cluster_operations::client_max_parallelism()
{
    const std::uint64_t count = handle_.client_max_parallelism();
    return count == 0 ? 1 : static_cast<std::size_t>(count);
}

// Made at each call: the statement's ring may have been taken since the last.
maintenance_operations* client_cluster_operations::maintenance()
{
    maintenance_ = std::make_unique<client_maintenance_operations>(handle_, statement_ring());
    return maintenance_.get();
}

} // namespace zdr::query
