// Checks of a table definition's columns before the table is created or
// altered, and the checked column list the request encoders put on the wire.
//
// Reserved names: a name whose first character is '$', or which begins with
// "..". The one reserved name a definition may carry is `$timestamp`, of type
// TIMESTAMP, at most once; it is left out of the checked list (the nodes add
// it themselves).
//
// Every check stops at the first failure with a result code and appends at
// most one message to the statement's message list:
//   0xc2000018  empty name, invalid type, `$timestamp` misuse, symbol table
//               missing or unexpected, two columns of one name
//   0xc200001d  a reserved column or symbol-table name
// Messages name the column without its terminating zero byte.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/client/bodies/checked_column.hpp"
#include "zdr/client/tables/column_description.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/kernel_types.hpp"
#include "zdr/zdr_api.h"

namespace zdr::query {

// The statement's messages, in the order they were added.
using message_list = std::vector<std::string>;

// The name of the reserved timestamp column.
inline constexpr std::string_view timestamp_column_name = kernel::timestamp_column_name;

// What the checks below accept, as the request bodies send it.
using client::checked_column;

template <typename T>
using check_result = std::expected<T, zdr_error_t>;

// The message appenders: the one-argument template filled and pushed at the
// end of the list.
void append_message(message_list& messages, std::string_view format, std::string_view argument);

// Column definitions of CREATE TABLE, CREATE AGGREGATED TABLE and the ADD part
// of ALTER TABLE. The checked list keeps the input order, `$timestamp` left
// out.
[[nodiscard]] check_result<std::vector<checked_column>>
check_column_definitions(std::span<const column_description> definitions, message_list& messages);

// The names of ALTER TABLE ... DROP; each view counts its terminating zero.
[[nodiscard]] check_result<std::vector<std::string_view>> check_dropped_columns(std::span<const std::string> names,
                                                                                message_list& messages);

// The (old, new) pairs of ALTER TABLE ... RENAME; an old name beginning with
// '$' is accepted (it may rename a column made before the rule).
[[nodiscard]] check_result<std::vector<std::pair<std::string_view, std::string_view>>>
check_renamed_columns(std::span<const std::pair<std::string, std::string>> renames, message_list& messages);

// True when no two checked columns share a name (bytes compared exactly,
// case-sensitive).
[[nodiscard]] bool column_names_unique(const checked_column* first, const checked_column* last);

} // namespace zdr::query

namespace zdr::client {

// A column that reaches the client as C texts (the batch push's table
// schema): a null name is an empty name; a null or empty symbol-table text
// means no symbol table.
struct column_info_text {
    const char* name = nullptr;
    int type = 0;
    const char* symbol_table = nullptr;
};

[[nodiscard]] query::check_result<std::vector<query::checked_column>>
check_column_infos(std::span<const column_info_text> columns, query::message_list& messages);

// The same over the C API's push schema records.
[[nodiscard]] query::check_result<std::vector<query::checked_column>>
check_column_infos(std::span<const zdr_exp_batch_push_column_schema_t> columns, query::message_list& messages);

} // namespace zdr::client
