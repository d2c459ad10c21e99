// Bodies of the requests about users and their rights: one user's
// privileges on an entry (16, 100), the rights an entry inherits from its
// tags (101), the user management broadcast (47) and the reload of the user
// configuration (29). The read of an entry's grants (17) is a name alone, a
// row of entry_requests.hpp (encode_get_grants_request below sends it).
// Field forms: fields.hpp.
//
//   16 /0, 100 /0  entry name; user name (strings); value; privileges to
//                  remove; privileges to add (varints)
//                  scratch 53, spans 9                              kind 5
//   101 /0         entry name (string); removed access entries; added
//                  access entries: each list a varint count, then per entry
//                  uid (32-bit varint), privileges, inherited privileges
//                  (varints); an absent list is count 0
//                  scratch 33 + 25 per entry                        kind 5
//   47 /0          kind (byte); user names (count, then strings); user id
//                  (32-bit varint); superuser, disabled (optional
//                  booleans); privileges (varint); public key (string)
//                  scratch 43 + 10 per name, spans 12 + 2 per name  kind 0
//   29 /0          kind (byte); text (string)   scratch 14, spans 5 kind 0
//   48 /0          user names (count, then strings; sorted, each once,
//                  none for every user)
//                  scratch 13 + 10 per name, spans 4 + 2 per name   kind 2
//                  reply: count, then per user uid (32-bit varint),
//                  name (string), superuser, disabled (bytes),
//                  privileges (varint), public key (string)
//
// 100 is 16's change sent to an entry that carries a tag. The entry name of
// 16, 100 and 101 travels with its terminating zero byte, but an empty name
// as count 0 alone (entry_name_view); 17 sends the zero byte of an empty
// name too. The privileges of 47 go as given (the caller normalises them).
// Payload kind 0 for 47 and 29: they travel as broadcast control requests,
// not as entry operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zdr/client/bodies/fields.hpp"
#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/bodies/wire_name.hpp"

namespace zdr::client {

// The entry name of 16, 100 and 101: with its zero byte, empty for an empty
// name.
[[nodiscard]] inline std::string_view entry_name_view(const std::string& s) noexcept
{
    return s.empty() ? std::string_view{} : with_terminator(s);
}

// Requests 16 and 100.
struct privileges_update_fields {
    std::string_view entry_name; // entry_name_view()
    std::string_view user_name;
    std::uint64_t value = 0;
    std::uint64_t remove = 0;
    std::uint64_t add = 0;
};

// Request 101.
struct inherited_privileges_fields {
    std::string_view entry_name; // entry_name_view()
    const grant_list* removed = nullptr;
    const grant_list* added = nullptr;
};

// Request 47.
struct users_change_fields {
    std::uint8_t kind = 0; // user_management_kind
    std::span<const std::string> user_names;
    std::uint32_t user_id = 0;
    std::optional<bool> super_user;
    std::optional<bool> disabled;
    std::uint64_t privileges = 0;
    std::string_view public_key;
};

// Request 29.
struct user_config_reload_fields {
    std::uint8_t kind = 0; // user_config_kind
    std::string_view text;
};

// Scratch estimates (bytes) of the bodies whose size is not fixed.
[[nodiscard]] std::size_t inherited_privileges_scratch(const inherited_privileges_fields& f) noexcept;
[[nodiscard]] std::size_t users_change_scratch(const users_change_fields& f) noexcept;
inline constexpr std::size_t privileges_update_scratch = 53;
inline constexpr std::size_t user_config_reload_scratch = 14;

// Encoders: one contiguous message each; they throw std::bad_alloc on memory
// exhaustion.
// Code 16 or 100.
[[nodiscard]] encoded_request encode_privileges_update_request(std::uint16_t code, const privileges_update_fields& f);
[[nodiscard]] encoded_request encode_inherited_privileges_request(const inherited_privileges_fields& f);
// `entry_name` counts its zero byte (with_terminator(), also for an empty name).
[[nodiscard]] encoded_request encode_get_grants_request(std::string_view entry_name);
[[nodiscard]] encoded_request encode_users_change_request(const users_change_fields& f);
[[nodiscard]] encoded_request encode_user_config_reload_request(const user_config_reload_fields& f);
// `user_names` sorted and without repeats (the caller's duty).
[[nodiscard]] encoded_request encode_show_users_request(std::span<const std::string> user_names);

namespace bodies {

template <typename L>
void access_entries(span_writer<L>& w, const grant_list* list)
{
    if (list == nullptr) return serialization::write_count(w, 0);
    serialization::write_count(w, list->size());
    for (const access_entry& e : list->entries()) {
        serialization::write_varint32(w, e.uid);
        serialization::write_varint64(w, e.privileges);
        serialization::write_varint64(w, e.inherited_privileges);
    }
}

template <typename L>
void privileges_update(span_writer<L>& w, const privileges_update_fields& f)
{
    name(w, f.entry_name);
    name(w, f.user_name);
    serialization::write_varint64(w, f.value);
    serialization::write_varint64(w, f.remove);
    serialization::write_varint64(w, f.add);
}

template <typename L>
void inherited_privileges(span_writer<L>& w, const inherited_privileges_fields& f)
{
    name(w, f.entry_name);
    access_entries(w, f.removed);
    access_entries(w, f.added);
}

template <typename L>
void users_change(span_writer<L>& w, const users_change_fields& f)
{
    serialization::write_byte(w, f.kind);
    serialization::write_count(w, f.user_names.size());
    for (const std::string& n : f.user_names) name(w, n);
    serialization::write_varint32(w, f.user_id);
    serialization::write_optional_bool(w, f.super_user);
    serialization::write_optional_bool(w, f.disabled);
    serialization::write_varint64(w, f.privileges);
    name(w, f.public_key);
}

template <typename L>
void user_config_reload(span_writer<L>& w, const user_config_reload_fields& f)
{
    serialization::write_byte(w, f.kind);
    name(w, f.text);
}

} // namespace bodies

} // namespace zdr::client
