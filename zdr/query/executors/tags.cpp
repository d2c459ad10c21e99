/*
 * Carries tag statements to the cluster with one call per table, in the order given, and stops at
 * the first code other than zdr_e_ok. Changes take effect call by call, while a read collects its
 * columns locally and hands them to the statement only once the last table has answered, so a
 * failed read leaves the statement's output as it was.
 */
#include "zdr/query/executors/tags.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zdr/client/requests/tag_links.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/statement_context.hpp"

namespace zdr::query {

zdr_error_t execute_tag_change(cluster_operations& cluster, const prepared_tag_change& prepared,
                               statement_context& statement)
{
    if (prepared.tables.empty() || prepared.tags.empty()) return zdr_e_invalid_argument;
    for (const named_id& table : prepared.tables) {
        const zdr_error_t code = cluster.change_tags(table, prepared.tags, prepared.attach);
        if (code == zdr_e_ok) continue;
        // The code alone doesn't say which pair was refused, or whether names were the cause, so
        // the pairs are tested again here. If none is ambiguous, the code is returned without a
        // message.
        if (prepared.attach && code == zdr_e_invalid_argument)
            for (const named_id& tag : prepared.tags)
                if (!client::naming::tag_link_names_usable(tag.name, table.name)) {
                    statement.messages.push_back(
                        fmt::format("Tag '{}' cannot be attached to '{}': its link name would be ambiguous.", tag.name,
                                    table.name));
                    break;
                }
        return code;
    }
    return zdr_e_ok;
}

zdr_error_t execute_get_tags(cluster_operations& cluster, const std::vector<named_id>& tables,
                             statement_context& statement)
{
    if (tables.empty()) return zdr_e_invalid_argument;
    std::vector<output_column> columns;
    columns.reserve(tables.size());
    // The row count that the padding below brings each column to: with tables of three and one
    // tags it ends at 3, and the second column gains two rows.
    std::size_t longest = 0;
    for (std::size_t n = 0; n < tables.size(); ++n) {
        std::vector<std::string> tags;
        if (const zdr_error_t code = cluster.get_tags(tables[n], tags); code != zdr_e_ok) return code;
        auto column = make_timestamped_column(code_of(result_type::string));
        column->reserve(tags.size());
        for (const std::string& tag : tags)
            column->append_value_at_end(zdr::null_timespec, value_cell::of_bytes(tag.data(), tag.size()));
        longest = std::max(longest, tags.size());
        // Describes the column as if the table's name had been selected; the position keeps the
        // columns in the order of the tables.
        client_function item;
        item.expression = expression{identifier{tables[n].name}};
        item.text = tables[n].name;
        item.output_position = n;
        columns.push_back({std::move(item), std::move(column)});
    }
    // Padding rows hold one empty buffer of their column: an empty text, not
    // a null.
    for (output_column& c : columns) {
        // The columns were made with the string type above; this access throws if a column holds
        // another kind of storage.
        auto& store = std::get<handle_storage>(c.column->values);
        // One immutable buffer is shared by the padding rows of a column, so padding allocates no
        // buffer per row.
        const buffer_handle empty = std::make_shared<const zdr::buffer>();
        while (store.size() < longest) store.push_back(zdr::null_timespec, empty);
    }
    result_map output;
    output.emplace(std::string{}, std::move(columns));
    statement.output = std::move(output);
    return zdr_e_ok;
}

} // namespace zdr::query
