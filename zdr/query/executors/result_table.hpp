// The small result tables of the statement executors: named columns, one
// group of rows per table (or pseudo-table), every row at the null
// timestamp. The names become the result's column names; each group's
// columns are laid out by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/query/query_context.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace zdr::query {

class result_table {
public:
    // Declares the output columns, in order.
    result_table(query_context& context, std::vector<std::string> names);

    // The columns of one group (created with these types on first use).
    [[nodiscard]] std::vector<std::shared_ptr<timestamped_column>> group(const std::string& key,
                                                                         std::span<const result_type> types);

    static void append_text(timestamped_column& column, std::string_view text);
    static void append_int64(timestamped_column& column, std::int64_t value);

private:
    query_context& context_;
};

} // namespace zdr::query
