// Privilege requests and their replies: the bytes.
//
// Requests (head: code, byte 0):
//   16   change one user's privileges on an entry      payload kind 5
//   100  the same change on an entry that carries a tag (same body)
//        body: entry name (string); user name (string); value (varint);
//              privileges to remove (varint); privileges to add (varint)
//        scratch 53, at most 9 spans
//   101  inherited rights of an entry after tags came or went   kind 5
//        body: entry name (string); removed access entries; added access
//              entries; each list a varint count, then per entry three
//              varints: uid, privileges, inherited privileges
//        scratch 33 + 25 per entry
//   17   the access entries of an entry                  kind 6
//        body: entry name (string); scratch 13, at most 4 spans
//
// The entry name travels with its terminating zero byte (count = length + 1);
// an empty name is sent as count 0 by 16, 100 and 101, while 17 still sends
// the zero byte.
//
// Replies: 16 and 100 answer one byte (the entry's type) and a varint; 101
// answers nothing; 17 answers a grant list: a varint count, then per entry
// three varints (uid, privileges, inherited privileges).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/client/requests/grant_list.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/requests/wire_name.hpp"
#include "zdr/protocol/request_frame.hpp"
#include "zdr/serialization/reader.hpp"

namespace zdr::client {

struct privileges_update_reply {
    std::uint8_t entry_type = 255; // 5: the entry is a tag
    std::uint64_t value = 0;
};

// The content of a reply to 16 or 100. Empty content: 0xa3000031; truncated
// content: serialization error 2 mapped with the local origin (the entry type
// stays set when only the varint is missing).
[[nodiscard]] zdr_error_t read_privileges_update_content(serialization::byte_span content,
                                                         privileges_update_reply& out);

// The entry name of 16, 100 and 101: with its zero byte, empty for an empty
// name.
[[nodiscard]] inline std::string_view entry_name_view(const std::string& s) noexcept
{
    return s.empty() ? std::string_view{} : with_terminator(s);
}

struct privileges_update_fields {
    std::string_view entry_name; // entry_name_view()
    std::string_view user_name;
    std::uint64_t value = 0;
    std::uint64_t remove = 0;
    std::uint64_t add = 0;
};

struct inherited_privileges_fields {
    std::string_view entry_name; // entry_name_view()
    const grant_list* removed = nullptr;
    const grant_list* added = nullptr;
};

// Code 16 or 100.
[[nodiscard]] encoded_request encode_privileges_update_request(std::uint16_t code, const privileges_update_fields& f);
[[nodiscard]] encoded_request encode_inherited_privileges_request(const inherited_privileges_fields& f);
// `entry_name` counts its zero byte (with_terminator(), also for an empty name).
[[nodiscard]] encoded_request encode_get_grants_request(std::string_view entry_name);

[[nodiscard]] std::size_t inherited_privileges_scratch(const inherited_privileges_fields& f) noexcept;

} // namespace zdr::client

namespace zdr::client {

class handle;
class transaction;

// GRANT and REVOKE: request 16 to the entry's node (value 0 from every
// caller). `out` holds the entry's type and the value the node answered.
[[nodiscard]] zdr_error_t update_entry_privileges(handle& h, const named_id& entry, privileges_update_reply& out,
                                                  std::uint64_t value, std::string_view user_name, std::uint64_t add,
                                                  std::uint64_t remove);

// The same change (request 100) on every entry that carries the tag. A result
// without severity bits does not stop the loop.
[[nodiscard]] zdr_error_t update_linked_entries_privileges(transaction& tx, const named_id& tag,
                                                           std::string_view user_name, std::uint64_t add,
                                                           std::uint64_t remove);

// Request 101 after tags came (`added`) or went (`removed`).
[[nodiscard]] zdr_error_t update_inherited_privileges(handle& h, const named_id& entry, const grant_list& added,
                                                      const grant_list& removed);

// SHOW GRANTS: request 17; an entry that does not exist gives 0 and an empty
// list (its storage released).
[[nodiscard]] zdr_error_t get_entry_grants(handle& h, const named_id& entry, grant_list& out);

} // namespace zdr::client
