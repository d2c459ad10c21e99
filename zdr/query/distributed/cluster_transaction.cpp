/*
 * Turns a table creation into the client's request arguments and sends them either straight to the
 * ring or through a client transaction. create_from prepares the arguments for both routes and
 * lends them to the callable it is given. client_transaction passes each change to one underlying
 * transaction until finish either commits or destroys it, and its destructor covers callers that
 * never reach finish.
 */
#include "zdr/query/distributed/cluster_transaction.hpp"

#include <utility>
#include <vector>

#include "zdr/client/handle.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/client/tables/tags.hpp"
#include "zdr/query/distributed/table_changes.hpp"

namespace zdr::query {

namespace {

// The creation request's form of an aggregated table's definition: the
// declared columns with their positions, each computed column's function
// over the source column of that name.
client::aggregation_definition definition_of(const table_creation& creation)
{
    // Dereferenced without a test: create_from calls this only when an aggregation is present.
    const aggregated_table_definition& d = *creation.aggregation;
    client::aggregation_definition out;
    out.first = d.sample_size;
    out.second = static_cast<std::uint64_t>(d.watermark);
    out.values = d.partition_positions;
    out.first_duration = d.window;
    out.second_duration = d.hop;
    // Does not check `position`, so callers must keep it below columns.size(). The loop over the
    // columns does so by its bound, the loop over the functions by its skip.
    const auto column_at = [&](std::uint64_t position) {
        const checked_column& c = creation.columns[position];
        return client::aggregation_column{std::string{c.bare_name()}, static_cast<std::uint8_t>(c.type), position,
                                          std::string{c.symbol_table}};
    };
    for (std::uint64_t i = 0; i < creation.columns.size(); ++i) out.columns.push_back(column_at(i));
    for (const auto& f : d.functions) {
        // With three declared columns, positions 0 to 2 go on and 3 or more is skipped. The test
        // must stay ahead of column_at, which would otherwise index past the end.
        if (f.position >= creation.columns.size()) continue; // $timestamp is not a declared column
        client::aggregation_column source = column_at(f.position);
        // Starts from the declared column's entry and replaces only `first` with the function's
        // source; the type, position and symbol table remain those of the declared column.
        source.first = f.source;
        out.functions.push_back({std::move(source), f.aggregation, f.position});
    }
    return out;
}

client::create_table_arguments arguments_of(const table_creation& creation) noexcept
{
    // `creation.table` must be set, as it is dereferenced unchecked. The aggregation pointer is
    // not filled in here; create_from does that, because it owns the definition pointed to.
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

class client_transaction final : public cluster_transaction {
public:
    // Takes the token by value and moves it into the transaction, so the caller's copy is not
    // needed afterwards. The handle is held by reference and must outlive this object.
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
        // An empty list succeeds at once, without a request and without affecting the rest of the
        // transaction.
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
        // Unlike the column changes, which go directly to the transaction, this one runs as a
        // callback inside client::alter_table, which is also given the handle and the table. The
        // callback captures `ttl` and `table` by reference, so it is valid only during this call.
        return client::alter_table(handle_, table, [&] {
            return client::alter_table_in_transaction(transaction_, table.name, static_cast<std::uint64_t>(ttl));
        });
    }

    zdr_error_t change_rows(table_change& change) override { return change_table_rows(handle_, change, transaction_); }

    zdr_error_t finish(zdr_error_t code) override
    {
        // Set before either branch, so the destructor does not destroy the transaction a second
        // time, not even when precommit below returns an error.
        finished_ = true;
        // Only a clean success commits; any other code, informational ones
        // included, rolls back and is returned as it is.
        if (code != zdr_e_ok) {
            transaction_.destroy();
            return code;
        }
        // `code` is zdr_e_ok at this point, so the caller gets the commit's own result and must
        // check it: a successful statement can still fail here.
        return transaction_.precommit(code);
    }

private:
    client::handle& handle_;
    client::transaction transaction_;
    bool finished_ = false;
};

} // namespace

zdr_error_t create_cluster_table(client::handle& h, const table_creation& creation)
{
    return create_from(creation, [&](const client::create_table_arguments& arguments) {
        return client::create_table_on_ring(h, arguments);
    });
}

zdr_error_t begin_cluster_transaction(client::handle& h, std::unique_ptr<cluster_transaction>& out)
{
    client::transaction_token token;
    // `out` is assigned only after the token is built, so a failure leaves it unchanged. Once it
    // is assigned, dropping the object without calling finish rolls the transaction back.
    const zdr_error_t built = chord::ring::build_transaction_token(token, h, zdr::id{}, false, true);
    if (is_failure(built)) return built;
    out = std::make_unique<client_transaction>(h, std::move(token));
    return zdr_e_ok;
}

} // namespace zdr::query
