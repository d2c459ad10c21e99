// The result of one parse: exactly one statement record. Its alternative's
// position is the statement kind; every switch on the kind uses these
// positions (the records in the alphabetical order of their names).
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/query/ast/user_statement_records.hpp"

namespace zdr::query::ast {

using parsed_statement = std::variant<parsed_alter_table,             // 0
                                      parsed_alter_user,              // 1
                                      parsed_analyze,                 // 2
                                      parsed_attach_tags,             // 3
                                      parsed_copy_select,             // 4
                                      parsed_create_aggregated_table, // 5
                                      parsed_create_table,            // 6
                                      parsed_create_user,             // 7
                                      parsed_delete,                  // 8
                                      parsed_detach_tags,             // 9
                                      parsed_drop_table,              // 10
                                      parsed_drop_user,               // 11
                                      parsed_drop_user_properties,    // 12
                                      parsed_get_tags,                // 13
                                      parsed_grant,                   // 14
                                      parsed_import_table,            // 15
                                      parsed_insert_table,            // 16
                                      parsed_nuke,                    // 17
                                      parsed_orderbook,               // 18
                                      parsed_put,                     // 19
                                      parsed_reload_user_config,      // 20
                                      parsed_repair_table,            // 21
                                      parsed_revoke,                  // 22
                                      parsed_select,                  // 23
                                      parsed_set_user_properties,     // 24
                                      parsed_show_disk_usage,         // 25
                                      parsed_show_grants,             // 26
                                      parsed_show_table,              // 27
                                      parsed_show_tables,             // 28
                                      parsed_show_user_properties,    // 29
                                      parsed_show_users,              // 30
                                      parsed_slippage,                // 31
                                      parsed_trim,                    // 32
                                      parsed_update>;                 // 33

// Taken from the variant itself, so it follows every added or removed record; the name table in
// parsed_statement.cpp is sized by it.
inline constexpr std::size_t statement_kind_count = std::variant_size_v<parsed_statement>;
// Stops the build when the number of kinds changes, as a prompt to bring the other lists that
// follow this order up to date: the names in parsed_statement.cpp and the macro in
// for_each_statement.hpp. Raise the number only together with them.
static_assert(statement_kind_count == 34);

// The position of record type T in parsed_statement.
template <typename T, std::size_t I = 0>
[[nodiscard]] consteval std::size_t statement_index() noexcept
{
    static_assert(I < statement_kind_count, "not a statement record");
    // Tries one position per instantiation, starting at 0: for parsed_analyze, I = 0 and I = 1
    // fail and I = 2 is returned. The constexpr branch matters, because the recursive call is not
    // instantiated once a match is found; with a plain if, every lookup would run on past the end
    // and hit the assertion. The match is exact, so a const or reference type is not found.
    if constexpr (std::is_same_v<T, std::variant_alternative_t<I, parsed_statement>>)
        return I;
    else
        return statement_index<T, I + 1>();
}

// These checks pin chosen positions at compile time, so a record inserted, removed or moved ahead
// of one of them breaks the build instead of silently renumbering the kinds. A new record sorted
// before parsed_create_aggregated_table, for instance, would move it from 5 to 6 and fail here.
static_assert(statement_index<parsed_create_aggregated_table>() == 5);
static_assert(statement_index<parsed_create_table>() == 6);
static_assert(statement_index<parsed_insert_table>() == 16);
static_assert(statement_index<parsed_orderbook>() == 18);
// Pins the middle of the list: together with the check for 18 above, a shift that begins between
// parsed_orderbook and parsed_select shows up here first.
static_assert(statement_index<parsed_select>() == 23);
static_assert(statement_index<parsed_show_users>() == 30);
static_assert(statement_index<parsed_slippage>() == 31);
// Position 33 is the last one, statement_kind_count - 1, so a record appended after parsed_update
// passes this check and is caught by the count alone.
static_assert(statement_index<parsed_update>() == 33);

// The record's name without the "parsed_" prefix ("create_table"), for logs
// and tests; "valueless" for a statement left without a record.
[[nodiscard]] std::string_view statement_kind_name(const parsed_statement& statement) noexcept;

} // namespace zdr::query::ast
