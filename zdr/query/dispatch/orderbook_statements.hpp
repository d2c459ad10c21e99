// The runner of ORDERBOOK and SLIPPAGE statements, as the query entry sees it.
//
// These statements skip analysis and dispatch: they rebuild an order book in
// an execution engine that lives above the query engine, so the query entry
// reaches them through this interface, which the host provides (the C API's
// host installs the finance runner; a host without one refuses both
// statements as not supported yet).
//
// A run fills `result` with the book (or slippage) table on success; on
// failure it returns the code and appends a text for the user to `messages`.
#pragma once

#include <string>
#include <vector>

#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace ast {
struct parsed_orderbook;
struct parsed_slippage;
} // namespace ast

class query_result;

class orderbook_statements {
public:
    virtual ~orderbook_statements() = default;

    [[nodiscard]] virtual zdr_error_t run_orderbook(ast::parsed_orderbook& statement, query_result& result,
                                                    std::vector<std::string>& messages) = 0;
    [[nodiscard]] virtual zdr_error_t run_slippage(ast::parsed_slippage& statement, query_result& result,
                                                   std::vector<std::string>& messages) = 0;
};

} // namespace zdr::query
