/*
 * Most methods forward to free functions that work over the client handle, and the statement's
 * reads pass along the ring snapshot kept in `statement_`. That snapshot comes from a statement
 * transaction set up in two halves: the start takes the ring and leaves a timestamp request open,
 * the settle reads the answer and builds the client transaction. Until a start has succeeded,
 * `statement_` is null and those reads are given a null ring. Tag changes, entry reads by name,
 * creations and bulk reads go through the handle without the statement's ring.
 */
#include "zdr/query/distributed/cluster_port.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/node_status.hpp"
#include "zdr/client/push/fan_out.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/tables/tags.hpp"
#include "zdr/query/distributed/aggregated_select.hpp"
#include "zdr/query/distributed/bulk_stream.hpp"
#include "zdr/query/distributed/cluster_transaction.hpp"
#include "zdr/query/distributed/column_aggregates.hpp"
#include "zdr/query/distributed/entry_values.hpp"
#include "zdr/query/distributed/find_resolution.hpp"
#include "zdr/query/distributed/lookback.hpp"
#include "zdr/query/distributed/maintenance_port.hpp"
#include "zdr/query/distributed/table_column_listing.hpp"
#include "zdr/query/distributed/table_range_estimate.hpp"
#include "zdr/query/distributed/table_read.hpp"
#include "zdr/query/distributed/user_port.hpp"

namespace zdr::query {

// The statement's snapshot and its transaction. The transaction records no
// read, so ending it (when the statement ends) sends nothing.
struct client_cluster_operations::statement_state {
    client::transaction_token token;
    // Optional because the state already exists after the start, while the transaction can be
    // built only from a token whose timestamp has been read.
    std::optional<client::transaction> transaction;
    // The token of a started statement transaction whose timestamp is not
    // answered yet; `token` holds its snapshot meanwhile.
    std::optional<std::pair<client::transaction_token, client::started_timestamp>> started;
};

client_cluster_operations::client_cluster_operations(client::handle& handle) noexcept : handle_{handle} {}

client_cluster_operations::~client_cluster_operations()
{
    // Only a start that was never settled leaves a request to drop; settling empties `started`.
    // The body runs before the members are destroyed, so the pending timestamp is still alive
    // here.
    if (statement_ && statement_->started) client::abandon_timestamp(handle_, statement_->started->second);
}

zdr_error_t client_cluster_operations::ensure_statement_transaction()
{
    // Works whether or not a start came before: with one pending, the start returns at once and
    // the settle finishes it. With the transaction already prepared, both halves return zdr_e_ok
    // and change nothing.
    if (const zdr_error_t started = start_statement_transaction(); is_failure(started)) return started;
    return settle_statement_transaction();
}

zdr_error_t client_cluster_operations::start_statement_transaction()
{
    // A second start must not replace a pending one, because the emplace below would overwrite a
    // request whose reply is still unread.
    if (statement_ && statement_->started) return zdr_e_ok;
    // A settled token has a nonzero first node and a usable transaction identifier, and is kept
    // for the rest of the statement. After a failed settle `started` is empty again, so this test
    // alone decides whether a new start is made.
    if (statement_ && !statement_->token.first_node.id.is_zero() &&
        client::usable_transaction_id(statement_->token.transaction))
        return zdr_e_ok;
    client::transaction_token token;
    client::started_timestamp started;
    // Built into locals, so a failure leaves `statement_` as it was: still null on the first
    // attempt, otherwise with its earlier ring.
    const zdr_error_t built = chord::ring::start_transaction_token(token, handle_, zdr::id{}, false, started);
    if (is_failure(built)) return built;
    if (!statement_) statement_ = std::make_unique<statement_state>();
    // The reads made before the settling go to this snapshot.
    statement_->transaction.reset();
    // Only the ring is taken over, and it must be read before the next line moves the token away.
    // The first node and transaction identifier stay unset in `statement_->token`, since they
    // become valid for use only at the settle.
    statement_->token.ring = token.ring;
    statement_->started.emplace(std::move(token), std::move(started));
    return zdr_e_ok;
}

zdr_error_t client_cluster_operations::settle_statement_transaction()
{
    if (!statement_ || !statement_->started) return zdr_e_ok;
    auto [token, started] = std::move(*statement_->started);
    // Moving from an optional leaves it engaged, so it has to be emptied by hand. Doing this
    // before the reply is read means that, whatever the outcome, neither the destructor nor a
    // later settle touches the same request again. If reading fails, the ring taken at the start
    // stays available to reads.
    statement_->started.reset();
    const zdr_error_t built = chord::ring::finish_token_timestamp(token, handle_, started);
    if (is_failure(built)) return built;
    statement_->transaction.reset();
    // The copy comes first because the next line moves the token into the transaction. The copy
    // kept here is what statement_ring() points into and what the next start tests.
    statement_->token = token;
    statement_->transaction.emplace(handle_, std::move(token));
    return zdr_e_ok;
}

const chord::ring_vector* client_cluster_operations::statement_ring() const noexcept
{
    // The address stays the same for this object's lifetime once `statement_` exists, but a start
    // or settle assigns a new ring to it. References to its elements must therefore not be held
    // across those calls.
    return statement_ ? &statement_->token.ring : nullptr;
}

zdr_error_t client_cluster_operations::create_table(const table_creation& creation)
{
    return create_cluster_table(handle_, creation);
}

zdr_error_t client_cluster_operations::begin_transaction(std::unique_ptr<cluster_transaction>& out)
{
    return begin_cluster_transaction(handle_, out);
}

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
    // On failure `out` keeps its earlier contents, while `messages` is handed straight on, so
    // anything written there reaches the caller in both cases.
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
    // Cleared only after the tags have arrived, so a failed call leaves the caller's list alone.
    // Each name is copied into its own string because the records belong to `tags`, which ends
    // with this call.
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
    return open_bulk_stream(handle_, request, out);
}

std::pair<std::int32_t, std::int32_t> client_cluster_operations::parquet_compression()
{
    return handle_.parquet_compression();
}

zdr_error_t client_cluster_operations::read_entries(std::span<const std::string> names, std::vector<entry_content>& out)
{
    return query::read_entries(handle_, names, out);
}

zdr_error_t client_cluster_operations::read_entry_values(std::span<const found_entry> entries,
                                                         std::vector<entry_value>& out)
{
    return query::read_entry_values(handle_, entries, out);
}

std::optional<std::string> client_cluster_operations::api_version()
{
    std::string value;
    // Stricter than the is_failure tests elsewhere: any code other than zdr_e_ok, informational
    // ones included, gives no version.
    if (handle_.properties().get("$version", value) != zdr_e_ok) return std::nullopt;
    return value;
}

std::optional<std::string> client_cluster_operations::server_status()
{
    // Declared outside the branch because `ring` may point into it and is used until the node has
    // been asked.
    client::ring_snapshot current;
    const chord::ring_vector* ring = statement_ring();
    if (ring == nullptr) {
        current = handle_.refresh_ring(false);
        ring = &current.ring;
    }
    if (ring->empty()) return std::nullopt;
    const char* text = nullptr;
    std::size_t length = 0;
    // Only the first node of the ring is asked. The null test matters even after a success code,
    // since building a string from a null pointer with a nonzero length is undefined.
    if (is_failure(client::get_node_status(&handle_, ring->front().node.endpoint, &text, &length)) || text == nullptr)
        return std::nullopt;
    // The text is copied before the handle's tracker lets go of the buffer; the order must not be
    // swapped.
    std::string out(text, length);
    handle_.tracker().untrack(text);
    return out;
}

user_cluster_operations* client_cluster_operations::users()
{
    // Made at the first call and kept, as it is given no ring that could go stale. The returned
    // pointer is owned by this object.
    if (!users_) users_ = std::make_unique<client_user_operations>(handle_);
    return users_.get();
}

void client_cluster_operations::run_jobs(std::size_t count, const std::function<void(std::size_t)>& job)
{
    // Zero jobs do nothing, and a single job runs as job(0) on the calling thread without a
    // fan-out. From two on, indices may run at the same time on different threads, so `job` must
    // tolerate concurrent calls.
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
    // A count of 0 is reported as 1, so a caller can size or divide work by it; 8 stays 8.
    return count == 0 ? 1 : static_cast<std::size_t>(count);
}

// Made at each call: the statement's ring may have been taken since the last.
maintenance_operations* client_cluster_operations::maintenance()
{
    // Replaces the object made by the previous call, so a pointer obtained earlier is dangling
    // after this line.
    maintenance_ = std::make_unique<client_maintenance_operations>(handle_, statement_ring());
    return maintenance_.get();
}

} // namespace zdr::query
