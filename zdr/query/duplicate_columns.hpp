// Statements that declare or list columns by name must not name one twice:
// CREATE TABLE, CREATE AGGREGATED TABLE, ALTER TABLE and INSERT with VALUES
// run this check first.
//
// Every group of equal names (compared byte for byte: Price and price
// differ) gives one message, in name order:
//   "The 1st and 3rd columns are the same ('a')."
//   "The 1st, 2nd and 5th columns are the same ('x')."
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/query/ast/table_statement_records.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The names a statement declares, as views into its record (which must
// outlive the list).
class column_name_list {
public:
    explicit column_name_list(const ast::parsed_create_table& statement);
    explicit column_name_list(const ast::parsed_create_aggregated_table& statement);
    // The added columns, then the dropped ones.
    explicit column_name_list(const ast::parsed_alter_table& statement);
    explicit column_name_list(const ast::parsed_insert_table& statement);
    explicit column_name_list(std::vector<std::string_view> names) : names_{std::move(names)} {}

    [[nodiscard]] std::span<const std::string_view> names() const noexcept { return names_; }

private:
    std::vector<std::string_view> names_;
};

// Appends one message per duplicate group to `errors`; returns 0 when all
// names differ, else zdr_e_invalid_query (0xc2000042).
[[nodiscard]] zdr_error_t check_duplicate_column_names(const column_name_list& columns,
                                                       std::vector<std::string>& errors);

// The English ordinal of a 0-based position counted from 1: 1st, 2nd, 3rd,
// 4th, 11th, 12th, 13th, 21st, 22nd, 101st, 111th.
[[nodiscard]] std::string ordinal_text(std::size_t position);

// "1st and 3rd", "1st, 2nd and 5th"; `positions` is not empty.
[[nodiscard]] std::string join_ordinals(std::span<const std::size_t> positions);

} // namespace zdr::query
