/*
 * Turns filled-in field structs into complete request messages. Each encoder but the grants read,
 * which goes through serialize_request_body, gives encode_message a code, a scratch size, a span
 * count and a callback that runs the matching template from bodies. Requests with a constant span
 * count use a fixed_gather_list of that size; those carrying lists use gather_list and compute
 * both numbers from the list lengths, so a change to a body must be matched in its numbers here.
 */
#include "zdr/client/bodies/users_and_grants.hpp"

#include "zdr/client/bodies/entry_requests.hpp"

namespace zdr::client {

using serialization::fixed_gather_list;
using serialization::gather_list;

std::size_t inherited_privileges_scratch(const inherited_privileges_fields& f) noexcept
{
    // An absent list counts as no entries, just as access_entries writes it as count 0.
    const std::size_t n = (f.removed ? f.removed->size() : 0) + (f.added ? f.added->size() : 0);
    // 33 is 3 head plus 10 for the entry name count and for each of the two list counts; 25 is 5
    // for the uid and 10 for each privilege value. Two removed and one added entry give 33 + 75 =
    // 108.
    return 33 + 25 * n;
}

std::size_t users_change_scratch(const users_change_fields& f) noexcept
{
    // 3 head, 1 kind, 10 name count, 5 user id, 2 + 2 optional booleans, 10
    // privileges, 10 key count; 10 per name count.
    return 43 + 10 * f.user_names.size();
}

encoded_request encode_privileges_update_request(std::uint16_t code, const privileges_update_fields& f)
{
    return encode_message<fixed_gather_list<9>>(code, 0, privileges_update_scratch, 9, payload_kind_entry_write,
                                                [&f](auto& w) { bodies::privileges_update(w, f); });
}

encoded_request encode_inherited_privileges_request(const inherited_privileges_fields& f)
{
    return encode_message<gather_list>(101, 0, inherited_privileges_scratch(f), 6, payload_kind_entry_write,
                                       [&f](auto& w) { bodies::inherited_privileges(w, f); });
}

encoded_request encode_get_grants_request(std::string_view entry_name)
{
    return serialize_request_body<request_privileges_read>({entry_name});
}

encoded_request encode_users_change_request(const users_change_fields& f)
{
    // Both sizes follow the number of names, not their length: two names give scratch 63 and 16
    // spans.
    return encode_message<gather_list>(47, 0, users_change_scratch(f), 12 + 2 * f.user_names.size(), 0,
                                       [&f](auto& w) { bodies::users_change(w, f); });
}

encoded_request encode_user_config_reload_request(const user_config_reload_fields& f)
{
    return encode_message<fixed_gather_list<5>>(29, 0, user_config_reload_scratch, 5, 0,
                                                [&f](auto& w) { bodies::user_config_reload(w, f); });
}

encoded_request encode_show_users_request(std::span<const std::string> user_names)
{
    // 13 is 3 head plus 10 for the count, so an empty list, which asks for every user, still has
    // room for its zero count.
    return encode_message<gather_list>(48, 0, 13 + 10 * user_names.size(), 4 + 2 * user_names.size(),
                                       payload_kind_table_wide, [user_names](auto& w) {
                                           serialization::write_count(w, user_names.size());
                                           for (const std::string& n : user_names) bodies::name(w, n);
                                       });
}

} // namespace zdr::client
