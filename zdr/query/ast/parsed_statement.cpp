/*
 * Maps a statement to a fixed text by using the variant's index as a position in a constant table.
 * The table and the variant are separate lists that agree only by order, so they have to be edited
 * together. The returned view points at a string literal, so it stays valid after the statement is
 * destroyed.
 */
#include "zdr/query/ast/parsed_statement.hpp"

#include <array>

namespace zdr::query::ast {

std::string_view statement_kind_name(const parsed_statement& statement) noexcept
{
    // Entry i must name alternative i of parsed_statement. The array size comes from
    // statement_kind_count, so one name too many fails to compile. One too few still compiles and
    // leaves the last entry an empty view, and two swapped names are not caught either, so check
    // the order by hand when a record is added. A record inserted between parsed_delete (8) and
    // parsed_detach_tags (9), for example, needs its name between "delete" and "detach_tags".
    static constexpr std::array<std::string_view, statement_kind_count> names{"alter_table",
                                                                              "alter_user",
                                                                              "analyze",
                                                                              "attach_tags",
                                                                              "copy_select",
                                                                              "create_aggregated_table",
                                                                              "create_table",
                                                                              "create_user",
                                                                              "delete",
                                                                              "detach_tags",
                                                                              "drop_table",
                                                                              "drop_user",
                                                                              "drop_user_properties",
                                                                              "get_tags",
                                                                              "grant",
                                                                              "import_table",
                                                                              "insert_table",
                                                                              "nuke",
                                                                              "orderbook",
                                                                              "put",
                                                                              "reload_user_config",
                                                                              "repair_table",
                                                                              "revoke",
                                                                              "select",
                                                                              "set_user_properties",
                                                                              "show_disk_usage",
                                                                              "show_grants",
                                                                              "show_table",
                                                                              "show_tables",
                                                                              "show_user_properties",
                                                                              "show_users",
                                                                              "slippage",
                                                                              "trim",
                                                                              "update"};
    // A variant loses its value when a change of alternative throws. Its index() is then
    // variant_npos, the largest size_t, which would read far outside the table, so this test has
    // to stay ahead of the lookup.
    if (statement.valueless_by_exception()) return "valueless";
    // No bounds check is needed after the test above, since index() is now below
    // statement_kind_count. A parsed_select has index 23 and gives "select".
    return names[statement.index()];
}

} // namespace zdr::query::ast
