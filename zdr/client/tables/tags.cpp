#include "zdr/client/tables/tags.hpp"

#include <limits>
#include <optional>
#include <string>

#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/reply_check.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/client/routing/reply_loop.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/privilege_messages.hpp"
#include "zdr/log/log.hpp"
#include "zdr/serialization/span_writer.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::client {

namespace {

constexpr std::uint8_t tag_type_byte = 5;
constexpr std::uint8_t tag_link_type_byte = 7;
constexpr std::uint8_t any_type_byte = 255;

std::uint16_t transaction_flag(const transaction& tx) noexcept
{
    return tx.token().transaction.is_zero() ? 0 : chord::flag_transaction;
}

// The batch of a tag operation and the buffers its requests point into.
struct tag_batch {
    chord::carrier_batch batch;
    std::vector<std::shared_ptr<zdr::buffer>> buffers;

    error_code add(const named_id& target, built_carrier_request built)
    {
        if (built.error) return built.error;
        batch.names.push_back(target.name);
        batch.requests.push_back(std::move(built.request));
        buffers.push_back(std::move(built.buffer));
        return {};
    }
};

error_code add_entry_check(tag_batch& b, const transaction& tx, const named_id& entry, std::uint64_t index)
{
    return b.add(entry, build_carrier_request_for<request_entry_metadata>(
                            entry.id, {with_terminator(entry.name)}, {}, index, tx.token().transaction,
                            chord::flag_entry_check | transaction_flag(tx)));
}

zdr_error_t run_tag_batch(handle& h, transaction& tx, tag_batch& b, tag_policy& policy)
{
    auto g = make_grouping_record(tx.token(), std::move(b.buffers));
    if (auto ec = group_carrier_requests_by_node(b.batch, *g, chord::strict_grouping))
        return to_api_error(ec, zdr_e_origin_system_local);
    if (auto ec = run_node_request_batch<entry_batch_policy>(h, g, policy))
        return to_api_error(ec, zdr_e_origin_system_local);
    return zdr_e_ok;
}

zdr_error_t attach_in(handle& h, transaction& tx, const named_id& entry, const std::vector<named_id>& tags,
                      tag_policy_kind kind)
{
    for (const named_id& tag : tags)
        if (!naming::tag_link_names_usable(tag.name, entry.name)) return zdr_e_invalid_argument;
    tag_batch b;
    const std::uint64_t n = tags.size();
    b.batch.names.reserve(3 * n + 1);
    b.batch.requests.reserve(3 * n + 1);
    const std::uint16_t flags = transaction_flag(tx);
    const zdr::uuid& id = tx.token().transaction;
    error_code ec = add_entry_check(b, tx, entry, 0);
    for (std::uint64_t k = 0; k < n && !ec; ++k) {
        const named_id& tag = tags[k];
        const named_id link = naming::make_tag_link(tag.name, entry.name);
        ec = b.add(tag, build_carrier_request_for<request_tag_create>(
                            tag.id, {with_terminator(tag.name), tag_type_byte}, {}, 3 * k + 1, id, flags));
        if (!ec)
            ec = b.add(tag, build_carrier_request_for<request_privileges_read>(tag.id, {with_terminator(tag.name)}, {},
                                                                               3 * k + 2, id, flags));
        if (!ec)
            ec = b.add(link, build_carrier_request_for<request_tag_link_create>(link.id, {with_terminator(link.name)},
                                                                                {}, 3 * k + 3, id, flags));
    }
    if (ec) return to_api_error(ec, zdr_e_origin_system_local);
    tag_policy policy{kind, &h.trace(), tx};
    zdr_error_t result = run_tag_batch(h, tx, b, policy);
    if (result == zdr_e_ok && !policy.privileges().empty())
        result = update_privileges(tx, entry, policy.privileges(), grant_list{});
    return result;
}

// Token, transaction, the work, precommit with its result, destroy.
template <typename Work>
zdr_error_t in_own_transaction(handle& h, const named_id& entry, Work&& work)
{
    transaction_token token;
    if (const zdr_error_t code = chord::ring::build_transaction_token(token, h, entry.id, false, true);
        code != zdr_e_ok)
        return code;
    transaction tx{h, token};
    const zdr_error_t status = work(tx);
    const zdr_error_t result = tx.precommit(status);
    tx.destroy();
    return result;
}

} // namespace

bool tag_policy::tolerated(std::uint64_t index, const error_code& ec) const noexcept
{
    if (kind_ == tag_policy_kind::detach) return is_entry_not_found(ec);
    if (index == 0) return false;
    switch ((index - 1) % 3) {
    case 0: return ec == make_error_code(kernel::error::entry_already_exists);
    case 1: return ec == make_error_code(kernel::error::entry_not_found);
    default: return kind_ == tag_policy_kind::attach_several && ec == make_error_code(kernel::error::tag_already_set);
    }
}

bool tag_policy::reads_privileges(std::uint64_t index) const noexcept
{
    if (kind_ == tag_policy_kind::detach) return index % 2 == 1;
    return index != 0 && (index - 1) % 3 == 1;
}

// One node's replies, all under the policy's lock, each at its position: a
// reply that echoes another index is remembered as chord error 4 and passed
// over; a tolerated failure is passed over; any other failure is remembered
// and its entry recorded; a privilege read that does not read is logged and
// its entry recorded. The node's result is the last failure remembered.
struct tag_policy::steps {
    struct state_type {
        node_trace* trace = nullptr;
        tag_policy* policy = nullptr;
    };
    struct decoded {
        bool recorded = true;
        error_code failure;
        std::optional<grant_list> privileges;
    };
    static constexpr bool checks_position = true;
    static constexpr kept_failure keep_going = kept_failure::last;
    // Every reply of the node is recorded, whatever the time.
    static constexpr bool ends_at_deadline = false;

    static tbb::queuing_mutex& node_lock(state_type& s) { return s.policy->lock_; }
    static void failed_into(state_type& s, const chord::chord_carrier_reply& reply, decoded& d)
    {
        if (s.policy->tolerated(reply.index, reply.result.error))
            d.recorded = false;
        else
            d.failure = reply.result.error;
    }
    [[nodiscard]] static error_code read_reply(state_type& s, const chord::chord_carrier_reply& reply, decoded& d)
    {
        if (!s.policy->reads_privileges(reply.index)) return {};
        serialization::input_span in{reply.result.content.data(), reply.result.content.size()};
        grant_list read;
        if (auto ec = read_grant_list(in, read))
            reply_loop_detail::log_entry_failure(ec);
        else
            d.privileges = std::move(read);
        return {};
    }
    [[nodiscard]] static error_code merge(state_type& s, decoded& d, const reply_place& place)
    {
        if (!d.recorded) return {};
        if (d.privileges) s.policy->privileges_.merge(*d.privileges);
        s.policy->tx_.record_entry(place.name(), place.request());
        return d.failure;
    }
};

error_code tag_policy::consume(const chord::carrier_batch& batch, const chord::carrier_replies& replies,
                               const std::shared_ptr<const zdr::buffer>&)
{
    steps::state_type state{trace_, this};
    return consume_node_replies<steps>(state, batch, replies);
}

zdr_error_t update_privileges(transaction& tx, const named_id& entry, const grant_list& add, const grant_list& withdraw)
{
    if (!handle::is_valid(&tx.owner())) return zdr_e_invalid_handle;
    built_carrier_request built =
        wrap_carrier_request(encode_inherited_privileges_request({with_terminator(entry.name), &withdraw, &add}),
                             {entry.id, 0, {}, 0, {}, 1}, {});
    if (built.error) return to_api_error(built.error, zdr_e_origin_system_local);
    tx.keep_alive(built.buffer);
    zdr::uuid reply_uuid;
    return chord::ring::send_transactional_request(tx, entry.name, std::move(built.request), reply_uuid);
}

zdr_error_t attach_tags_in_transaction(handle& h, transaction& tx, const named_id& entry,
                                       const std::vector<named_id>& tags)
{
    if (tags.empty()) return zdr_e_ok;
    return attach_in(h, tx, entry, tags, tag_policy_kind::attach_several);
}

zdr_error_t attach_tag(handle& h, const named_id& entry, const named_id& tag)
{
    return in_own_transaction(
        h, entry, [&](transaction& tx) { return attach_in(h, tx, entry, {tag}, tag_policy_kind::attach_one); });
}

zdr_error_t attach_tags(handle& h, const named_id& entry, const std::vector<named_id>& tags)
{
    if (tags.empty()) return zdr_e_ok;
    return in_own_transaction(h, entry,
                              [&](transaction& tx) { return attach_tags_in_transaction(h, tx, entry, tags); });
}

zdr_error_t detach_tags_in_transaction(handle& h, transaction& tx, const named_id& entry,
                                       const std::vector<named_id>& tags)
{
    if (tags.empty()) return zdr_e_ok;
    tag_batch b;
    const std::uint16_t flags = transaction_flag(tx);
    const zdr::uuid& id = tx.token().transaction;
    error_code ec;
    for (std::uint64_t k = 0; k < tags.size() && !ec; ++k) {
        const named_id& tag = tags[k];
        const named_id link = naming::make_tag_link(tag.name, entry.name);
        ec = b.add(link, build_carrier_request_for<request_entry_remove>(
                             link.id, {with_terminator(link.name), any_type_byte}, {}, 2 * k, id, flags));
        if (!ec)
            ec = b.add(tag, build_carrier_request_for<request_privileges_read>(tag.id, {with_terminator(tag.name)}, {},
                                                                               2 * k + 1, id, flags));
    }
    if (ec) return to_api_error(ec, zdr_e_origin_system_local);
    tag_policy policy{tag_policy_kind::detach, &h.trace(), tx};
    zdr_error_t result = run_tag_batch(h, tx, b, policy);
    if (result == zdr_e_ok && !policy.privileges().empty())
        result = update_privileges(tx, entry, grant_list{}, policy.privileges());
    return result;
}

zdr_error_t detach_tags(handle& h, const named_id& entry, const std::vector<named_id>& tags)
{
    if (tags.empty()) return zdr_e_ok;
    return in_own_transaction(h, entry,
                              [&](transaction& tx) { return detach_tags_in_transaction(h, tx, entry, tags); });
}

zdr_error_t list_tag_links(entry_list& out, handle& h, const transaction_token& token,
                           const std::vector<std::string>& tags, std::uint64_t limit, bool flag)
{
    if (!out.empty() || limit < 1) return zdr_e_invalid_argument;
    bool found = false;
    for (const std::string& tag : tags) {
        entry_list one;
        const zdr_error_t code =
            list_by_affix_on_ring(h, token.ring, affix_prefix, naming::tag_prefix(tag), limit, one, flag);
        if (code == zdr_e_alias_not_found) continue;
        if (code != zdr_e_ok) return code;
        found = true;
        out.merge_sorted(one.records());
    }
    if (!found) return zdr_e_alias_not_found;
    out.truncate(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size())));
    out.finalize();
    return zdr_e_ok;
}

zdr_error_t get_tags_in_transaction(handle& h, transaction& tx, const named_id& entry, entry_list& out)
{
    auto [check, ec] = tx.make_entry_request(entry, chord::flag_entry_check);
    if (ec) return to_api_error(ec, zdr_e_origin_system_local);
    // With flag 0x04 the node only checks that the entry exists: no content.
    zdr::uuid reply_uuid;
    if (const zdr_error_t code = chord::ring::send_transactional_request(tx, entry.name, std::move(check), reply_uuid);
        is_failure(code))
        return code;
    entry_list listed;
    const zdr_error_t code =
        list_by_affix_on_ring(h, tx.token().ring, affix_suffix, naming::tag_suffix(entry.name),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), listed);
    if (code == zdr_e_alias_not_found) return zdr_e_ok;
    if (code != zdr_e_ok) return code;
    std::vector<entry_record> tags;
    for (const entry_record& r : listed.records()) {
        const std::string_view link = without_terminator(r.name_view());
        std::string tag;
        std::string owner;
        if (!naming::parse_tag_link_tag(link, tag) || !naming::parse_tag_link_entry(link, owner)) {
            const std::string shown{link};
            log::detail::log_message(log::level::warning, "*** cannot parse tag link {}", shown);
            continue;
        }
        // Another entry's link whose name happens to end like this one's.
        if (owner != without_terminator(entry.name)) continue;
        entry_record t;
        t.name.append(tag.data(), tag.size());
        const std::uint8_t zero = 0;
        t.name.append(&zero, 1);
        t.type = static_cast<std::int8_t>(tag_link_type_byte);
        tags.push_back(std::move(t));
    }
    sort_entry_records(tags);
    out.merge_sorted(tags);
    out.finalize();
    return zdr_e_ok;
}

zdr_error_t get_tags(handle& h, const named_id& entry, entry_list& out)
{
    if (!out.empty()) return zdr_e_invalid_argument;
    return in_own_transaction(h, entry, [&](transaction& tx) { return get_tags_in_transaction(h, tx, entry, out); });
}

zdr_error_t get_tagged_entries(transaction& tx, const named_id& tag, std::vector<std::string>& out)
{
    auto [check, ec] = tx.make_entry_request(tag, 0);
    if (ec) return to_api_error(ec, zdr_e_origin_system_local);
    chord::ring::entry_info_reply info;
    zdr_error_t code = chord::ring::send_transactional_request_with_content(tx, tag.name, std::move(check), info);
    if (code == zdr_e_alias_not_found) return zdr_e_ok;
    if (code != zdr_e_ok) return code;
    if (info.type != tag_type_byte) return zdr_e_incompatible_type;
    entry_list listed;
    code = list_by_affix_on_ring(tx.owner(), tx.token().ring, affix_prefix, naming::tag_prefix(tag.name),
                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), listed);
    if (code == zdr_e_alias_not_found) return zdr_e_ok;
    if (code != zdr_e_ok) return code;
    std::vector<std::string> names;
    for (const entry_record& r : listed.records()) {
        const std::string_view link = without_terminator(r.name_view());
        std::string entry;
        if (!naming::parse_tag_link_entry(link, entry)) {
            const std::string shown{link};
            log::detail::log_message(log::level::warning, "*** cannot parse tag link {}", shown);
            continue;
        }
        names.push_back(std::move(entry));
    }
    out = std::move(names);
    return zdr_e_ok;
}

} // namespace zdr::client
