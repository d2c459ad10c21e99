// The small result tables of the statements other than SELECT: columns
// written straight into the statement's output groups, every row with the
// null timestamp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/query/result/output_column.hpp"
#include "zdr/query/statement_context.hpp"

namespace zdr::query {

// The output group under `key`, made (with the output) when absent.
[[nodiscard]] std::vector<output_column>& statement_output_group(statement_context& statement, const std::string& key);

// A new column at output position `position` of the group, of type `type`
// (result_type), named `name`.
[[nodiscard]] timestamped_column& add_output_column(std::vector<output_column>& group, std::uint64_t position,
                                                    std::string_view name, result_type type);

void append_int64_row(timestamped_column& column, std::int64_t value);
void append_text_row(timestamped_column& column, std::string_view text);

} // namespace zdr::query
