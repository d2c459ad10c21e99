// The checks of a parsed statement that its grammar cannot express.
//
//   CREATE TABLE             SHARD_SIZE must be INFINITE or a count of
//                            milliseconds whose nanoseconds fit a signed
//                            64-bit value and are not negative
//                            ("SHARD_SIZE overflow", query error 5)
//   CREATE AGGREGATED TABLE  a window or hop given as a duration must fit in
//                            signed 64-bit nanoseconds ("window size
//                            overflow" / "hop size overflow", query error 5);
//                            row counts and the infinite duration pass
//   SELECT, INSERT ... SELECT
//                            without FROM the select list may read only
//                            literals, $api_version and $server_version
//                            (refers_only_to_constant_columns; "expected
//                            FROM", query error 1); a time-ranges ASOF JOIN
//                            takes no IN RANGE ("Cannot specify IN RANGE with
//                            ASOF JOIN RANGE.", query error 5) and its range
//                            becomes the statement's; INTERPOLATE needs a
//                            GROUP BY ("Unexpected INTERPOLATE clause.",
//                            query error 1). The SELECTs of COPY and CREATE
//                            TABLE are not checked.
// Every other statement passes. On failure `message` receives the text.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "zdr/query/ast/parsed_statement.hpp"

namespace zdr::query::grammar {

[[nodiscard]] boost::system::error_code make_query_error(int value) noexcept;

// May complete the record: a SELECT's time-ranges join range is copied into
// its time ranges.
[[nodiscard]] boost::system::error_code check_parsed_statement(ast::parsed_statement& statement, std::string& message);

[[nodiscard]] boost::system::error_code check_shard_size(const ast::parsed_create_table& statement,
                                                         std::string& message);

[[nodiscard]] boost::system::error_code check_window_overflow(const ast::parsed_create_aggregated_table& statement,
                                                              std::string& message);

[[nodiscard]] boost::system::error_code check_select_clauses(ast::parsed_select& statement, std::string& message);

} // namespace zdr::query::grammar
