// Records of the user, privilege, tag and SHOW statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zdr/query/ast/statement_members.hpp"
#include "zdr/query/ast/table_source.hpp"
#include "zdr/util/market_enums.hpp"

namespace zdr::query::ast {

// The defaults of `command` and `privileges` are ordinary values, so they do not show whether
// anything was written. The two optional flags do show it.
struct parsed_alter_user {
    std::vector<std::string> user_names;
    zdr::auth::user_privileges_cmd command = zdr::auth::user_privileges_cmd::set; // SET without a command word
    privilege_set privileges = privilege_set::none;
    std::optional<bool> superuser; // absent: unchanged
    std::optional<bool> disabled;  // absent: unchanged

    // Compares member by member, so an absent flag is not equal to one that holds false.
    friend bool operator==(const parsed_alter_user&, const parsed_alter_user&) = default;
};

// An entry of `tables` may be a FIND request, so the list's length is not the number of tables
// that get the tags.
struct parsed_attach_tags {
    std::vector<std::string> tags;
    table_list tables; // TO

    friend bool operator==(const parsed_attach_tags&, const parsed_attach_tags&) = default;
};

struct parsed_create_user {
    std::string user_name;
    // Optional, so that a written 0 stays distinct from no uid.
    std::optional<std::uint32_t> uid;
    std::string user_security_file; // where the new user's security file is written
    privilege_set privileges = privilege_set::none;
    // Plain flags, unlike those of parsed_alter_user: a new user has no earlier state to keep, so
    // a missing flag is simply false.
    bool superuser = false;
    bool disabled = false;

    friend bool operator==(const parsed_create_user&, const parsed_create_user&) = default;
};

// Holds the same members as parsed_attach_tags; the record's type alone tells the two statements
// apart.
struct parsed_detach_tags {
    std::vector<std::string> tags;
    table_list tables; // FROM

    friend bool operator==(const parsed_detach_tags&, const parsed_detach_tags&) = default;
};

struct parsed_drop_user {
    std::vector<std::string> user_names;

    friend bool operator==(const parsed_drop_user&, const parsed_drop_user&) = default;
};

// Holds keys but no user name, so whose properties are meant has to come from outside the record.
struct parsed_drop_user_properties {
    std::vector<std::string> keys;

    friend bool operator==(const parsed_drop_user_properties&, const parsed_drop_user_properties&) = default;
};

struct parsed_get_tags {
    table_list tables; // FROM

    friend bool operator==(const parsed_get_tags&, const parsed_get_tags&) = default;
};

// The privileges are flags, so one record carries several of them for all its tables and grantees.
struct parsed_grant {
    privilege_set privileges = privilege_set::none;
    table_list tables;                 // ON
    std::vector<std::string> grantees; // after TO

    friend bool operator==(const parsed_grant&, const parsed_grant&) = default;
};

struct parsed_reload_user_config {
    std::string file_name; // FROM FILE; empty when absent

    friend bool operator==(const parsed_reload_user_config&, const parsed_reload_user_config&) = default;
};

// Mirrors parsed_grant member for member. The type carries the direction, so code that handles
// both must not reduce them to their fields.
struct parsed_revoke {
    privilege_set privileges = privilege_set::none;
    table_list tables;                 // ON
    std::vector<std::string> grantees; // after FROM

    friend bool operator==(const parsed_revoke&, const parsed_revoke&) = default;
};

// A vector of pairs keeps the order and any repeated entry; the same pairs in another order
// compare unequal.
struct parsed_set_user_properties {
    std::vector<std::pair<std::string, std::string>> properties;

    friend bool operator==(const parsed_set_user_properties&, const parsed_set_user_properties&) = default;
};

struct parsed_show_disk_usage {
    table_list tables;

    friend bool operator==(const parsed_show_disk_usage&, const parsed_show_disk_usage&) = default;
};

struct parsed_show_grants {
    table_list tables;

    friend bool operator==(const parsed_show_grants&, const parsed_show_grants&) = default;
};

struct parsed_show_table {
    table_list tables;

    friend bool operator==(const parsed_show_table&, const parsed_show_table&) = default;
};

struct parsed_show_tables {
    // cluster_operations::list_tables also reads 0 as all, but takes a signed count: a value above
    // 9,223,372,036,854,775,807 does not fit there.
    std::uint64_t max_count = 0; // LIMIT; 0 when absent (no limit)

    friend bool operator==(const parsed_show_tables&, const parsed_show_tables&) = default;
};

struct parsed_show_user_properties {
    std::vector<std::string> keys;

    friend bool operator==(const parsed_show_user_properties&, const parsed_show_user_properties&) = default;
};

// SHOW USER 'a', ... and SHOW USERS (empty list).
struct parsed_show_users {
    // Emptiness alone separates the two statements, so a step that removes names must not hand on
    // an emptied list.
    std::vector<std::string> user_names;

    friend bool operator==(const parsed_show_users&, const parsed_show_users&) = default;
};

} // namespace zdr::query::ast
