// The query engine's users and access-rights port over a client handle.
//
//   create_user, drop_users, alter_users, reload_user_config,
//   load_user_config   the user management (47) and user configuration
//                      (29) broadcasts of client/tables/user_management.hpp
//   list_users         request 48 to every node of a fresh view of the ring,
//                      one batch per node; each node's reply read here
//   set_entry_privileges  request 16 to the entry's node
//   set_tagged_entries_privileges  request 100 to every entry carrying the
//                      tag, listed through a transaction that is never
//                      committed
//   get_access_list    request 17 to the entry's node
#pragma once

#include "zdr/query/user_operations.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

class client_user_operations final : public user_cluster_operations {
public:
    explicit client_user_operations(client::handle& handle) noexcept : handle_{handle} {}

    [[nodiscard]] zdr_error_t create_user(std::string_view name, std::uint32_t uid, bool super_user, bool disabled,
                                          std::uint64_t privileges, client::credentials_document& credentials) override;
    [[nodiscard]] zdr_error_t drop_users(std::span<const std::string> names) override;
    [[nodiscard]] zdr_error_t alter_users(std::span<const std::string> names, std::uint8_t command,
                                          std::uint64_t privileges, std::optional<bool> super_user,
                                          std::optional<bool> disabled) override;
    [[nodiscard]] zdr_error_t reload_user_config() override;
    [[nodiscard]] zdr_error_t load_user_config(std::string content) override;
    [[nodiscard]] zdr_error_t list_users(std::span<const std::string> names, std::vector<node_user_list>& out) override;
    [[nodiscard]] zdr_error_t set_entry_privileges(const named_id& entry, std::string_view user, std::uint64_t add,
                                                   std::uint64_t remove, privilege_update_outcome& out) override;
    [[nodiscard]] zdr_error_t set_tagged_entries_privileges(const named_id& tag, std::string_view user,
                                                            std::uint64_t add, std::uint64_t remove) override;
    [[nodiscard]] zdr_error_t get_access_list(const named_id& entry, std::vector<access_row>& out) override;

private:
    client::handle& handle_;
};

} // namespace zdr::query
