// The one call through which query text becomes a parsed statement.
//
// parse_query parses the text of one query with the process-wide query
// grammar (built on first use, kept to the end of the process) and, when it
// parsed, runs the checks the grammar cannot express (check_parsed_statement).
// Results:
//   success                          statement filled, message untouched
//   query error 1 "malformed"        syntax error (message: the report) or a
//                                    failed check
//   query error 5 "invalid"          a failed range check (SHARD_SIZE overflow)
//   query error 4 "the regular       a pattern condition whose regular
//   expression is invalid"           expression does not compile (message:
//                                    that text)
//   generic error 12 (not enough     memory ran out while parsing; message
//   memory)                          untouched
// On failure the statement may hold a record that parsed but failed a check,
// or its earlier value: callers read it only after success.
//
// Safe to call from any number of threads at once: each parse keeps its
// expectation label and report to itself.
//
// parse_statement is the same parse as the engine's entry sees it: the
// result code a statement returns (a query error as its query code,
// no memory as a local fault), the message as parse_query leaves it.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::grammar {

class query_grammar;

[[nodiscard]] boost::system::error_code parse_query(const char* first, const char* last,
                                                    ast::parsed_statement& statement, std::string& message);

[[nodiscard]] zdr_error_t parse_statement(const char* first, const char* last, ast::parsed_statement& statement,
                                          std::string& message);

// The process-wide grammar, built on the first call under one-time
// initialisation; a construction that throws leaves none, and the next call
// tries again.
[[nodiscard]] const query_grammar& shared_query_grammar();

// Builds the process-wide grammar with the grammars of the statements that
// begin with `first_word` (any case), as the first such parse would, for a
// caller that has a thread to spare before the first statement; a parse
// meanwhile waits for it. A build that fails (memory) is left to that
// parse.
void prepare_statement_grammar(std::string_view first_word) noexcept;

} // namespace zdr::query::grammar
