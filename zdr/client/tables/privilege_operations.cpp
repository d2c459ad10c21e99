/*
 * Sends privilege and grant requests for entries and reads their replies. The arguments go into a
 * struct of borrowed values, which one lambda encodes inside run_entry_request; a second lambda
 * reads the reply where its content matters. Updates are marked non-idempotent and the grant read
 * idempotent. The form for a tag first lists the links stored under the tag's prefix, recovers the
 * entry names from them, then sends one update per name.
 */
#include "zdr/client/bodies/wire_name.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entries_metadata.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/routing/entry_request.hpp"
#include "zdr/client/tables/affix_operations.hpp"
#include "zdr/client/tables/privilege_messages.hpp"
#include "zdr/log/log.hpp"
#include "zdr/util/error_categories.hpp"

#include <limits>
#include <optional>

namespace zdr::client {

zdr_error_t update_entry_privileges(handle& h, const named_id& entry, privileges_update_reply& out, std::uint64_t value,
                                    std::string_view user_name, std::uint64_t add, std::uint64_t remove)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The fields take remove before add, the reverse of this function's parameters. Both are
    // std::uint64_t, so swapping them would compile and turn additions into removals.
    const privileges_update_fields f{entry_name_view(entry.name), user_name, value, remove, add};
    return run_entry_request(
        h, entry.id, /*idempotent=*/false, [&] { return encode_privileges_update_request(16, f); },
        [&out](const protocol::result& r) { return read_privileges_update_content(r.content.bytes(), out); });
}

zdr_error_t update_inherited_privileges(handle& h, const named_id& entry, const grant_list& added,
                                        const grant_list& removed)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    // The struct holds pointers to the caller's lists, the removed one first; both lists must stay
    // alive until the request has been encoded.
    const inherited_privileges_fields f{entry_name_view(entry.name), &removed, &added};
    return run_entry_request(h, entry.id, /*idempotent=*/false, [&] { return encode_inherited_privileges_request(f); });
}

zdr_error_t get_entry_grants(handle& h, const named_id& entry, grant_list& out)
{
    if (!handle::is_valid(&h)) return zdr_e_invalid_handle;
    const zdr_error_t code = run_entry_request(
        h, entry.id, /*idempotent=*/true, [&] { return encode_get_grants_request(with_terminator(entry.name)); },
        [&out](const protocol::result& r) -> zdr_error_t {
            if (r.content.empty()) return zdr_e_invalid_reply;
            serialization::input_span in{r.content.bytes()};
            return to_api_error(read_grant_list(in, out), zdr_e_origin_system_local);
        });
    // A missing entry counts as one without grants: the caller gets success and a released list
    // instead of the not-found code.
    if (code == zdr_e_alias_not_found) {
        out.release();
        return zdr_e_ok;
    }
    return code;
}

namespace {

// The entry of a link name "..tag.'{tag}'.'{entry}'.tag" of the given tag.
[[nodiscard]] std::optional<std::string> entry_of_link(std::string_view link, std::string_view prefix)
{
    constexpr std::string_view tail = "'.tag";
    // The extra 1 is the entry's opening quote, which must not be the tail's own quote. With the
    // prefix "..tag.'t1'." (11 characters) and the tail of 5, a link needs at least 17; one of 16
    // would make the length computed below wrap round. "..tag.'t1'.'e1'.tag" has 19 and yields e1.
    if (link.size() < prefix.size() + 1 + tail.size() || !link.starts_with(prefix) || !link.ends_with(tail))
        return std::nullopt;
    std::string_view rest = link.substr(prefix.size());
    if (rest.front() != '\'') return std::nullopt;
    rest = rest.substr(1, rest.size() - 1 - tail.size());
    // A quote inside the name would make it unclear where the name ends, so such a link is not
    // parsed.
    if (rest.find('\'') != std::string_view::npos) return std::nullopt;
    return std::string{rest};
}

// The names of the entries that carry the tag: its links "..tag.'{tag}'.'{entry}'.tag"
// listed by prefix. A tag that does not exist carries nothing; an entry of
// another type is 0xb1000022.
[[nodiscard]] zdr_error_t list_tagged_entries(handle& h, const named_id& tag, std::vector<std::string>& out)
{
    kernel::entry_metadata metadata;
    const zdr_error_t found = get_entry_metadata_of_id(h, tag.id, tag.name, metadata);
    if (found == zdr_e_alias_not_found) return zdr_e_ok;
    if (is_failure(found)) return found;
    if (metadata.entry_type != 5) return zdr_e_incompatible_type;
    entry_list links;
    const std::string prefix = "..tag.'" + tag.name + "'.";
    const zdr_error_t listed =
        list_by_affix(h, affix_prefix, prefix, std::numeric_limits<std::int64_t>::max(), links, true);
    // No link under the prefix means that the tag marks nothing: out is left as it was and the
    // caller's loop has no work.
    if (listed == zdr_e_alias_not_found) return zdr_e_ok;
    if (is_failure(listed)) return listed;
    for (const entry_record& r : links.records()) {
        std::string_view link = r.name_view();
        link = without_terminator(link);
        std::optional<std::string> entry = entry_of_link(link, prefix);
        if (!entry) {
            log::detail::log_message(log::level::warning, "*** cannot parse tag link {}", std::string{link});
            continue;
        }
        out.push_back(std::move(*entry));
    }
    return zdr_e_ok;
}

} // namespace

// All names are gathered before the first update goes out. tx serves to reach its handle; the
// updates run one after another through that handle, and the first failure ends the loop with the
// entries before it already updated.
zdr_error_t update_linked_entries_privileges(transaction& tx, const named_id& tag, std::string_view user_name,
                                             std::uint64_t add, std::uint64_t remove)
{
    handle& h = tx.owner();
    std::vector<std::string> names;
    const zdr_error_t listed = list_tagged_entries(h, tag, names);
    if (is_failure(listed)) return listed;
    for (const std::string& name : names) {
        const zdr::id id = zdr::id_of_name(name);
        const privileges_update_fields f{entry_name_view(name), user_name, 0, remove, add};
        privileges_update_reply ignored;
        const zdr_error_t code = run_entry_request(
            h, id, /*idempotent=*/false, [&] { return encode_privileges_update_request(100, f); },
            [&ignored](const protocol::result& r) {
                return read_privileges_update_content(r.content.bytes(), ignored);
            });
        if (is_failure(code)) return code;
    }
    return zdr_e_ok;
}

} // namespace zdr::client
