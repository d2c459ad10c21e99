#include "zdr/query/executors/result_table.hpp"

namespace zdr::query {

result_table::result_table(query_context& context, std::vector<std::string> names) : context_{context}
{
    context_.analysis.column_names = std::move(names);
    if (!context_.statement.output) context_.statement.output.emplace();
}

std::vector<std::shared_ptr<timestamped_column>> result_table::group(const std::string& key,
                                                                     std::span<const result_type> types)
{
    std::vector<output_column>& columns = (*context_.statement.output)[key];
    if (columns.empty()) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            output_column c;
            c.function.output_position = i;
            if (i < context_.analysis.column_names.size()) c.function.text = context_.analysis.column_names[i];
            c.column = std::make_shared<timestamped_column>(types[i]);
            columns.push_back(std::move(c));
        }
    }
    std::vector<std::shared_ptr<timestamped_column>> out;
    out.reserve(columns.size());
    for (const output_column& c : columns) out.push_back(c.column);
    return out;
}

void result_table::append_text(timestamped_column& column, std::string_view text)
{
    column.append_value_at_end(null_timespec, value_cell::of_bytes(text.data(), text.size()));
}

void result_table::append_int64(timestamped_column& column, std::int64_t value)
{
    column.append_value_at_end(null_timespec, value_cell::of_int64(value));
}

} // namespace zdr::query
