// The user, access-right and user-property statements: prepared records
// and executors.
//
// CREATE USER    the security file reserved first (created 0600, no link
//                followed; an existing regular file is opened, not cut),
//                then the user created on every node; a refusal removes a
//                file this statement created (an existing one is left as
//                it was); on success the security document is the file's
//                whole content. The document holds the secret key: it goes
//                nowhere else (no message, no log line, no result).
// DROP USER, ALTER USER, RELOAD USER CONFIG
//                one broadcast each; RELOAD ... FROM FILE reads a regular
//                file of 1 to 1 MiB (0xc2000018 otherwise, with a message
//                naming the path, never the content) and sends it as it is.
// SHOW USERS     every node's list, sorted; one set of columns when all
//                nodes agree, else one per node in node-id order.
// GRANT, REVOKE  one update per (entry, user), entries in name order;
//                on a tag, the change reaches every entry carrying it.
// SHOW GRANTS    per table its access list, ascending uid.
// SET, DROP, SHOW USER_PROPERTY
//                the handle's user properties, keys and values checked.
//
// Without the cluster's user port (cluster_operations::users() null) the
// cluster statements fail with 0xf3000011.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/query_host.hpp"
#include "zdr/query/statement_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The largest user configuration file RELOAD USER CONFIG sends.
inline constexpr std::uint64_t max_user_config_size = 1024 * 1024;

struct prepared_create_user {
    std::string user_name;
    std::uint32_t uid = 0xFFFFFFFFu; // none given
    bool super_user = false;
    bool disabled = false;
    std::uint64_t privileges = 0;
    std::string security_file;
};

// DROP USER, SHOW USERS, DROP and SHOW USER_PROPERTY.
struct prepared_user_names {
    std::vector<std::string> names;
};

struct prepared_alter_user {
    std::vector<std::string> names;
    std::uint8_t command = 2; // 0 add, 1 drop, 2 set privileges
    std::uint64_t privileges = 0;
    std::optional<bool> super_user;
    std::optional<bool> disabled;
};

struct prepared_reload_user_config {
    std::string file_name; // empty: the nodes reload their own
};

// GRANT and REVOKE: the entries are the analysis's tables.
struct prepared_privilege_statement {
    std::vector<named_id> entries; // ascending name
    std::vector<std::string> users;
    std::uint64_t privileges = 0;
};

// SHOW GRANTS.
struct prepared_show_grants {
    std::vector<named_id> tables; // ascending name
};

struct prepared_set_user_properties {
    std::vector<std::pair<std::string, std::string>> properties;
};

template <typename Prepared>
struct user_statement_frame {
    query_host& host;
    const Prepared* prepared = nullptr;
    statement_context* result = nullptr;
};

[[nodiscard]] zdr_error_t execute_create_user(const user_statement_frame<prepared_create_user>& frame);
[[nodiscard]] zdr_error_t execute_drop_user(const user_statement_frame<prepared_user_names>& frame);
[[nodiscard]] zdr_error_t execute_alter_user(const user_statement_frame<prepared_alter_user>& frame);
[[nodiscard]] zdr_error_t execute_reload_user_config(const user_statement_frame<prepared_reload_user_config>& frame);
[[nodiscard]] zdr_error_t execute_show_users(const user_statement_frame<prepared_user_names>& frame);
[[nodiscard]] zdr_error_t execute_grant(const user_statement_frame<prepared_privilege_statement>& frame);
[[nodiscard]] zdr_error_t execute_revoke(const user_statement_frame<prepared_privilege_statement>& frame);
[[nodiscard]] zdr_error_t execute_show_grants(const user_statement_frame<prepared_show_grants>& frame);
[[nodiscard]] zdr_error_t execute_set_user_properties(const user_statement_frame<prepared_set_user_properties>& frame);
[[nodiscard]] zdr_error_t execute_drop_user_properties(const user_statement_frame<prepared_user_names>& frame);
[[nodiscard]] zdr_error_t execute_show_user_properties(const user_statement_frame<prepared_user_names>& frame);

// The text of a privilege mask: "NONE" for 0, "ALL" for exactly 32766, else
// the names of the set bits from value 1 up to 65536 joined by "," (a bit
// without a name as its value).
[[nodiscard]] std::string privileges_to_text(std::uint64_t mask);

// The check of a user property's key (`key` true) or value: 0 or the code
// that refuses it.
[[nodiscard]] zdr_error_t check_user_property_text(std::string_view text, bool key) noexcept;

} // namespace zdr::query
