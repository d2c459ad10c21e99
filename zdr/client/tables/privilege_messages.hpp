// Privilege replies and operations. The requests' bodies (16, 100, 101 and
// 17) are client/bodies/users_and_grants.hpp's.
//
// Replies: 16 and 100 answer one byte (the entry's type) and a varint; 101
// answers nothing; 17 answers a grant list: a varint count, then per entry
// three varints (uid, privileges, inherited privileges).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/client/bodies/grant_list.hpp"
#include "zdr/client/bodies/users_and_grants.hpp"
#include "zdr/client/requests/named_id.hpp"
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
