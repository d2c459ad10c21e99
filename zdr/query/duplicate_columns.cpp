/*
 * Collects a statement's column names as views, groups their positions in an ordered map and
 * writes one message for each name found at two or more positions. The constructors differ only in
 * where they take the names from; the check sees one flat list, and the positions in its messages
 * count through that list. join_ordinals puts a message's positions together from ordinal_text,
 * which turns 0-based positions into 1-based ordinals.
 */
#include "zdr/query/duplicate_columns.hpp"

#include <map>

#include <fmt/format.h>

namespace zdr::query {

namespace {

std::vector<std::string_view> names_of(const std::vector<column_description>& columns, std::size_t extra = 0)
{
    std::vector<std::string_view> names;
    names.reserve(columns.size() + extra);
    for (const column_description& column : columns) names.emplace_back(column.name);
    return names;
}

} // namespace

column_name_list::column_name_list(const ast::parsed_create_table& statement) : names_{names_of(statement.columns)} {}

column_name_list::column_name_list(const ast::parsed_create_aggregated_table& statement)
    : names_{names_of(statement.columns)}
{}

// Added and dropped names share one list, so a column both added and dropped counts as a
// duplicate: adding a and b while dropping a reports the 1st and 3rd columns.
column_name_list::column_name_list(const ast::parsed_alter_table& statement)
    : names_{names_of(statement.added_columns, statement.dropped_columns.size())}
{
    for (const std::string& name : statement.dropped_columns) names_.emplace_back(name);
}

column_name_list::column_name_list(const ast::parsed_insert_table& statement)
{
    names_.reserve(statement.columns.size());
    for (const std::string& name : statement.columns) names_.emplace_back(name);
}

std::string ordinal_text(std::size_t position)
{
    const std::size_t n = position + 1;
    const char* suffix = "th";
    // 11, 12 and 13 keep "th" in each hundred: 111 % 100 is 11, so 111th, while 121 % 100 is 21
    // and reaches the switch for 121st.
    if (n % 100 < 11 || n % 100 > 13) {
        switch (n % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return fmt::format("{}{}", n, suffix);
}

std::string join_ordinals(std::span<const std::size_t> positions)
{
    if (positions.size() == 1) return ordinal_text(positions.front());
    std::string head;
    // Stops before the last position, which goes after "and": {0, 1, 4} gives the head "1st, 2nd",
    // then "and 5th".
    for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
        if (i != 0) head += ", ";
        head += ordinal_text(positions[i]);
    }
    return fmt::format("{} and {}", head, ordinal_text(positions.back()));
}

zdr_error_t check_duplicate_column_names(const column_name_list& columns, std::vector<std::string>& errors)
{
    // std::string_view orders byte by byte as unsigned values, a proper
    // prefix first.
    std::map<std::string_view, std::vector<std::size_t>> positions;
    const auto names = columns.names();
    // Walking the list forward keeps each group's positions ascending, as the message shows them.
    for (std::size_t i = 0; i < names.size(); ++i) positions[names[i]].push_back(i);

    zdr_error_t result = zdr_e_ok;
    for (const auto& [name, where] : positions) {
        if (where.size() < 2) continue;
        errors.push_back(fmt::format("The {} columns are the same ('{}').", join_ordinals(where), name));
        result = zdr_e_invalid_query;
    }
    return result;
}

} // namespace zdr::query
