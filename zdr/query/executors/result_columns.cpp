#include "zdr/query/executors/result_columns.hpp"

#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query {

std::vector<output_column>& statement_output_group(statement_context& statement, const std::string& key)
{
    if (!statement.output) statement.output.emplace();
    return (*statement.output)[key];
}

timestamped_column& add_output_column(std::vector<output_column>& group, std::uint64_t position, std::string_view name,
                                      result_type type)
{
    output_column record;
    record.function.text = std::string{name};
    record.function.output_position = position;
    record.column = make_timestamped_column(type);
    group.push_back(std::move(record));
    return *group.back().column;
}

void append_int64_row(timestamped_column& column, std::int64_t value)
{
    std::get<int64_values>(column.values).push_back(zdr::null_timespec, value);
}

void append_text_row(timestamped_column& column, std::string_view text)
{
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::get<buffer_values>(column.values)
        .push_back(zdr::null_timespec, zdr::make_shared_buffer_copy(text.data(), text.size()));
}

} // namespace zdr::query
