// Words of the query language for entry types, column types and privileges.
//
// The grammars build their keyword tables from these lists (FIND ... TYPE= and
// PUT: entry types; CREATE TABLE and its kin: column types; GRANT, REVOKE,
// CREATE USER and ALTER USER: privileges), and the FIND text builder looks
// entry type names up in them. Rows keep their order; several names may share
// one value.
//
// The lists are inline variables: a translation unit that includes this header
// and defines a static object after it sees them initialised, so a keyword
// table built during static initialisation is safe too. Read-only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zdr/util/kernel_types.hpp"
#include "zdr/util/privilege.hpp"

namespace zdr::kernel {

inline const std::vector<std::pair<std::string, entry_type>> entry_type_names{
    {"BLOB", entry_type::blob},     {"DOUBLE", entry_type::double_},      {"INTEGER", entry_type::integer},
    {"INT", entry_type::integer},   {"INT64", entry_type::integer},       {"TAG", entry_type::tag},
    {"STRING", entry_type::string}, {"TIMESTAMP", entry_type::timestamp}, {"HSET", entry_type::hset},
    {"STREAM", entry_type::stream}, {"DEQUE", entry_type::deque},         {"TS", entry_type::timeseries},
};

} // namespace zdr::kernel

namespace zdr::query::grammar {

inline const std::vector<std::pair<std::string, kernel::column_type>> column_type_names{
    {"BINARY", kernel::column_type::blob},   {"BLOB", kernel::column_type::blob},
    {"FLOAT", kernel::column_type::double_}, {"DOUBLE", kernel::column_type::double_},
    {"BIGINT", kernel::column_type::int64},  {"INT64", kernel::column_type::int64},
    {"STRING", kernel::column_type::string}, {"TIMESTAMP", kernel::column_type::timestamp},
    {"SYMBOL", kernel::column_type::symbol},
};

} // namespace zdr::query::grammar

namespace zdr::auth {

// SET_ACL stands before GET_ACL although its value is larger.
inline const std::vector<std::pair<std::string, privilege>> privilege_names{
    {"DENIED", privilege::denied},
    {"SELECT", privilege::select},
    {"INSERT", privilege::insert},
    {"UPDATE", privilege::update},
    {"DELETE", privilege::delete_},
    {"INDEX", privilege::index},
    {"ALTER", privilege::alter},
    {"CREATE", privilege::create},
    {"DROP", privilege::drop},
    {"GRANT", privilege::grant},
    {"USER_MANAGE", privilege::user_manage},
    {"SYSTEM", privilege::system},
    {"SET_ACL", privilege::set_acl},
    {"GET_ACL", privilege::get_acl},
    {"SET_TRANSACTION", privilege::set_transaction},
    {"ALL", privilege::all},
};

} // namespace zdr::auth
