// The query engine's port to the cluster's users and access rights: what the
// user, privilege and SHOW USERS/GRANTS statements ask of the cluster.
//
// Reached through cluster_operations::users(); a port without it (null)
// makes these statements fail with 0xf3000011. The adapter over a client
// handle lives beside the cluster reads (zdr/query/distributed/user_port.hpp).
//
// Secrets: the credentials text that create_user hands back holds the new
// user's secret key; it is a client::credentials_document, wiped when
// destroyed, and none of these calls logs a user configuration text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/user_management.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// One user as a node lists it.
struct listed_user {
    std::uint32_t uid = 0;
    std::string name;
    bool super_user = false;
    bool disabled = false;
    std::uint64_t privileges = 0;
    std::string public_key;

    friend bool operator==(const listed_user&, const listed_user&) = default;
};

// What one node answered to a user listing.
struct node_user_list {
    zdr::id node{};
    std::vector<listed_user> users;
};

// One row of an entry's access-control list.
struct access_row {
    std::uint32_t uid = 0;
    std::uint64_t privileges = 0;
    std::uint64_t inherited_privileges = 0;
};

// The reply to one privilege update: the entry's type (5: a tag) and the
// user's privileges on it after the change.
struct privilege_update_outcome {
    std::uint8_t entry_type = 255;
    std::uint64_t privileges = 0;
};

// The kernel's entry type of a tag.
inline constexpr std::uint8_t tag_entry_type = 5;

class user_cluster_operations {
public:
    virtual ~user_cluster_operations() = default;

    // Sends the creation of one user (a new key pair made here) to every
    // node; on success `credentials` holds the user's security document.
    [[nodiscard]] virtual zdr_error_t create_user(std::string_view name, std::uint32_t uid, bool super_user,
                                                  bool disabled, std::uint64_t privileges,
                                                  client::credentials_document& credentials) = 0;
    [[nodiscard]] virtual zdr_error_t drop_users(std::span<const std::string> names) = 0;
    // `command`: 0 add, 1 drop, 2 set privileges.
    [[nodiscard]] virtual zdr_error_t alter_users(std::span<const std::string> names, std::uint8_t command,
                                                  std::uint64_t privileges, std::optional<bool> super_user,
                                                  std::optional<bool> disabled) = 0;
    // Every node reloads its own user configuration.
    [[nodiscard]] virtual zdr_error_t reload_user_config() = 0;
    // Every node loads `content` (sent byte for byte; wiped afterwards).
    [[nodiscard]] virtual zdr_error_t load_user_config(std::string content) = 0;
    // Every node's user list (of the named users; all for an empty list),
    // one record per node that answered, in no particular order.
    [[nodiscard]] virtual zdr_error_t list_users(std::span<const std::string> names,
                                                 std::vector<node_user_list>& out) = 0;

    // One access-control update on the entry's node.
    [[nodiscard]] virtual zdr_error_t set_entry_privileges(const named_id& entry, std::string_view user,
                                                           std::uint64_t add, std::uint64_t remove,
                                                           privilege_update_outcome& out) = 0;
    // The same update on every entry that carries the tag.
    [[nodiscard]] virtual zdr_error_t set_tagged_entries_privileges(const named_id& tag, std::string_view user,
                                                                    std::uint64_t add, std::uint64_t remove) = 0;
    // The entry's access-control list, ascending uid; an unknown entry gives
    // an empty list and 0.
    [[nodiscard]] virtual zdr_error_t get_access_list(const named_id& entry, std::vector<access_row>& out) = 0;
};

} // namespace zdr::query
