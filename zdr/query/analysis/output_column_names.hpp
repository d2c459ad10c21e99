// Output positions and names of a SELECT's columns.
//
// Every entry of the expanded select list, in order, gets the next output
// position (from 0) and its name: the alias when there is one, else the
// entry's text, without the double quotes that stand outside single-quoted
// stretches. Names compare byte for byte (A and a differ); a name given
// twice fails with "Column names shall be unique (see '{}')" and 0xc2000042,
// the entries before it keeping their positions and names.
#pragma once

#include <string>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t check_output_column_names(analysis_context& context);

[[nodiscard]] std::string output_column_name(const client_function& entry);

// Removes the double quotes that are not inside single quotes.
void strip_double_quotes(std::string& text);

} // namespace zdr::query
