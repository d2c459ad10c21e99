// The sub-select of an ORDERBOOK statement, checked and prepared for the
// order reads.
//
// A usable sub-select reads plain tables (no FIND or AS_TABLES), selects
// plain column references (aliases allowed) or "*", and has no join,
// PREWHERE, RESTRICT TO, GROUP BY, PIVOT, HAVING, LIMIT or OFFSET; its WHERE
// condition restricts the reads. The tables are kept sorted by name, each
// once; the select-name map tells which table column a selected name reads
// ("*" -> "*" for SELECT *, else one entry per item, the first item of a name
// winning, plus "$timestamp").
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::finance {

struct prepared_subquery {
    query::ast::parsed_select select;
    std::unordered_map<std::string, std::string> names; // selected name -> table column
    std::vector<named_id> tables;                       // ascending by name, each once

    [[nodiscard]] bool selects_all() const noexcept { return names.size() == 1 && names.count("*") == 1; }
};

// Copies and checks the sub-select. 0xc2000042 (and the error line "the
// provided subquery cannot be used to build an orderbook") when it cannot
// feed an order book.
[[nodiscard]] zdr_error_t prepare_subquery(const query::ast::parsed_select& select, prepared_subquery& out);

// The select-name map of a list of two or more items.
[[nodiscard]] std::unordered_map<std::string, std::string>
make_select_name_map(const std::list<query::client_function>& items);

} // namespace zdr::finance
