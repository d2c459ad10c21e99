#include "zdr/util/names.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Built during static initialisation, like a keyword table may be.
const std::map<std::string, zdr::auth::privilege> g_privileges_at_startup{zdr::auth::privilege_names.begin(),
                                                                          zdr::auth::privilege_names.end()};

template <typename E>
std::vector<std::pair<std::string, std::uint64_t>> as_numbers(const std::vector<std::pair<std::string, E>>& list)
{
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (const auto& [name, value] : list) out.emplace_back(name, static_cast<std::uint64_t>(value));
    return out;
}

using rows = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(NameTables, EntryTypesInOrder)
{
    EXPECT_EQ(as_numbers(zdr::kernel::entry_type_names), (rows{{"BLOB", 0},
                                                               {"DOUBLE", 10},
                                                               {"INTEGER", 1},
                                                               {"INT", 1},
                                                               {"INT64", 1},
                                                               {"TAG", 5},
                                                               {"STRING", 12},
                                                               {"TIMESTAMP", 11},
                                                               {"HSET", 2},
                                                               {"STREAM", 17},
                                                               {"DEQUE", 8},
                                                               {"TS", 18}}));
}

TEST(NameTables, ColumnTypesInOrder)
{
    EXPECT_EQ(as_numbers(zdr::query::grammar::column_type_names), (rows{{"BINARY", 1},
                                                                        {"BLOB", 1},
                                                                        {"FLOAT", 0},
                                                                        {"DOUBLE", 0},
                                                                        {"BIGINT", 2},
                                                                        {"INT64", 2},
                                                                        {"STRING", 4},
                                                                        {"TIMESTAMP", 3},
                                                                        {"SYMBOL", 5}}));
}

TEST(NameTables, PrivilegesInOrder)
{
    EXPECT_EQ(as_numbers(zdr::auth::privilege_names), (rows{{"DENIED", 1},
                                                            {"SELECT", 2},
                                                            {"INSERT", 4},
                                                            {"UPDATE", 8},
                                                            {"DELETE", 16},
                                                            {"INDEX", 32},
                                                            {"ALTER", 64},
                                                            {"CREATE", 128},
                                                            {"DROP", 256},
                                                            {"GRANT", 512},
                                                            {"USER_MANAGE", 1024},
                                                            {"SYSTEM", 2048},
                                                            {"SET_ACL", 8192},
                                                            {"GET_ACL", 4096},
                                                            {"SET_TRANSACTION", 16384},
                                                            {"ALL", 32766}}));
}

TEST(NameTables, AllIsEveryPrivilegeButDenied)
{
    using zdr::auth::privilege;
    privilege every = privilege::none;
    for (const auto& [name, value] : zdr::auth::privilege_names)
        if (name != "ALL" && name != "DENIED") every |= value;
    EXPECT_EQ(every, privilege::all);
    EXPECT_EQ(static_cast<std::uint64_t>(privilege::all | privilege::denied), 32767u);
    EXPECT_FALSE(zdr::auth::has_all(privilege::all, privilege::denied));
    EXPECT_TRUE(zdr::auth::has_all(privilege::all, privilege::select | privilege::set_transaction));
}

TEST(NameTables, ReadyDuringStaticInitialisation)
{
    EXPECT_EQ(g_privileges_at_startup.size(), 16u);
    EXPECT_EQ(g_privileges_at_startup.at("GET_ACL"), zdr::auth::privilege::get_acl);
}

} // namespace
