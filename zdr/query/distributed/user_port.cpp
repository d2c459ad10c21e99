/*
 * Carries out user management and access-rights operations through one client handle, mostly by
 * passing the arguments on and reshaping the reply. Listing users does more of the work here: it
 * opens a round, adds the same request for every node, groups the requests and runs them as a
 * batch. user_listing_steps labels each decoded list with its node and appends it to a state
 * shared by the whole batch. The caller's list is replaced only when that batch has not failed.
 */
#include "zdr/query/distributed/user_port.hpp"

#include <expected>
#include <mutex>

#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/every_node_requests.hpp"
#include "zdr/client/tables/privilege_messages.hpp"
#include "zdr/query/distributed/statement_ring.hpp"

namespace zdr::query {

namespace {

namespace ser = zdr::serialization;

// One node's reply to the user listing: a count, then the user records.
client::reply_error read_user_list(ser::input_span& in, std::vector<listed_user>& out)
{
    std::uint64_t count = 0;
    // The count comes from the node, so it passes through the bounded read before it sizes the
    // reserve below.
    if (client::reply_error ec = client::read_bounded_count(in, count)) return ec;
    out.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        listed_user u;
        std::uint8_t super_user = 0;
        std::uint8_t disabled = 0;
        if (client::reply_error ec = ser::read_varint32(in, u.uid)) return ec;
        if (client::reply_error ec = ser::read_string(in, u.name)) return ec;
        if (client::reply_error ec = ser::read_byte(in, super_user)) return ec;
        if (client::reply_error ec = ser::read_byte(in, disabled)) return ec;
        if (client::reply_error ec = ser::read_varint64(in, u.privileges)) return ec;
        if (client::reply_error ec = ser::read_string(in, u.public_key)) return ec;
        // The flags must be exactly 0 or 1. A byte of 2 fails the whole reply instead of being
        // taken as true.
        if (super_user > 1 || disabled > 1) return ser::error::unexpected_byte;
        u.super_user = super_user != 0;
        u.disabled = disabled != 0;
        out.push_back(std::move(u));
    }
    // The records must use up the input exactly: a count of 1 followed by two records is an error,
    // not a list of one user.
    if (in.size != 0) return ser::error::unexpected_byte;
    return {};
}

// One instance serves all nodes of a listing. The lists stand in the order in which they were
// merged, so a reader must go by each list's node and not by its position.
struct user_listing_state {
    client::node_trace* trace = nullptr;
    std::mutex lock;
    std::vector<node_user_list> lists;
};

// The steps of the listing: the node a reply comes from is the one its
// request was addressed to (every request goes to a node's own id).
struct user_listing_steps {
    using state_type = user_listing_state;
    // Carries the shared state and the node id together, because read, lock and merge receive the
    // target and not the state.
    struct target_type {
        user_listing_state* state = nullptr;
        zdr::id node{};
    };
    using decoded = node_user_list;
    // Every reply of the node is read, whatever the time.
    static constexpr bool ends_at_deadline = false;

    [[nodiscard]] static client::reply_error check_replies(state_type&, const client::batch_positions& batch,
                                                           client::reply_span replies)
    {
        // Replies are matched to requests by place, so the numbers have to agree: two requests
        // answered by one reply fail the batch.
        if (replies.size() != batch.requests.size()) return zdr::kernel::error::unexpected_value;
        return {};
    }
    [[nodiscard]] static std::expected<target_type, client::reply_error>
    target(state_type& state, const chord::chord_carrier_reply&, const client::reply_place& place)
    {
        // The id is taken from the request at this place; the reply itself is not consulted.
        return target_type{&state, place.request().id};
    }
    [[nodiscard]] static client::reply_error read(const target_type& t, ser::input_span& in, decoded& list)
    {
        list.node = t.node;
        return read_user_list(in, list.users);
    }
    // Every target returns the same mutex, since all nodes append to the same vector.
    static std::mutex& lock(const target_type& t) { return t.state->lock; }
    static void merge(const target_type& t, decoded& list) { t.state->lists.push_back(std::move(list)); }
};

using user_listing_policy = client::reply_policy<user_listing_steps>;

} // namespace

zdr_error_t client_user_operations::create_user(std::string_view name, std::uint32_t uid, bool super_user,
                                                bool disabled, std::uint64_t privileges,
                                                client::credentials_document& credentials)
{
    // The document is moved out whatever the code is, so credentials is overwritten on failure
    // too. Callers must check the code before using it.
    client::create_user_result made = client::create_user(handle_, name, uid, super_user, disabled, privileges);
    credentials = std::move(made.document);
    return made.code;
}

zdr_error_t client_user_operations::drop_users(std::span<const std::string> names)
{
    return client::drop_users(handle_, names);
}

zdr_error_t client_user_operations::alter_users(std::span<const std::string> names, std::uint8_t command,
                                                std::uint64_t privileges, std::optional<bool> super_user,
                                                std::optional<bool> disabled)
{
    return client::change_user_privileges(handle_, names, command, privileges, super_user, disabled);
}

zdr_error_t client_user_operations::reload_user_config() { return client::reload_user_config(handle_); }

zdr_error_t client_user_operations::load_user_config(std::string content)
{
    // Calls the same client function as the plain reload, but supplies the configuration text.
    return client::reload_user_config(handle_, std::move(content));
}

zdr_error_t client_user_operations::list_users(std::span<const std::string> names, std::vector<node_user_list>& out)
{
    std::shared_ptr<client::routing::grouping_record> record;
    // Comes first because it sets up the record that the requests are added to and that the batch
    // later runs from.
    if (const zdr_error_t e = begin_round(handle_, nullptr, record); e != zdr_e_ok) return e;
    const std::vector<std::string> sorted = client::sorted_user_names(names);
    if (const zdr_error_t e = client::add_to_every_node(*record, client::encode_show_users_request(sorted));
        e != zdr_e_ok)
        return e;
    user_listing_state state;
    state.trace = &handle_.trace();
    // Requests must be grouped before the batch can run. If grouping fails the run is skipped, and
    // either error is turned into a result code by the same call below.
    client::routing::error_code ec = client::group_pending_requests(*record);
    if (!ec) ec = client::run_node_request_batch<user_listing_policy>(handle_, record, state);
    const zdr_error_t code = client::batch_result(handle_, ec);
    // Tests for failure rather than for anything but ok, so a code that is not a failure still
    // delivers the lists and is reported as ok.
    if (is_failure(code)) return code;
    out = std::move(state.lists);
    return zdr_e_ok;
}

zdr_error_t client_user_operations::set_entry_privileges(const named_id& entry, std::string_view user,
                                                         std::uint64_t add, std::uint64_t remove,
                                                         privilege_update_outcome& out)
{
    client::privileges_update_reply reply;
    const zdr_error_t code = client::update_entry_privileges(handle_, entry, reply, 0, user, add, remove);
    // Both fields are copied even when the update failed, so they mean something only together
    // with a successful code.
    out.entry_type = reply.entry_type;
    out.privileges = reply.value;
    return code;
}

zdr_error_t client_user_operations::set_tagged_entries_privileges(const named_id& tag, std::string_view user,
                                                                  std::uint64_t add, std::uint64_t remove)
{
    client::transaction_token token;
    const zdr_error_t built = chord::ring::build_transaction_token(token, handle_, zdr::id{}, false, true);
    if (is_failure(built)) return built;
    // Only reads go through it: it is never committed.
    client::transaction tx{handle_, std::move(token)};
    // The code is held in a variable so that the transaction is destroyed after a failed update as
    // well as after a successful one.
    const zdr_error_t code = client::update_linked_entries_privileges(tx, tag, user, add, remove);
    tx.destroy();
    return code;
}

zdr_error_t client_user_operations::get_access_list(const named_id& entry, std::vector<access_row>& out)
{
    client::grant_list list;
    const zdr_error_t code = client::get_entry_grants(handle_, entry, list);
    // Checked before the clear, so a failed request leaves the caller's rows untouched. A code
    // that is not a failure is returned as it is, along with the new rows.
    if (is_failure(code)) return code;
    out.clear();
    for (const client::access_entry& e : list.entries()) out.push_back({e.uid, e.privileges, e.inherited_privileges});
    return code;
}

} // namespace zdr::query
