// What statement analysis learns about one statement, for the stages after
// it: the statement's kind, its output columns and select list, and the
// messages for the user that analysis (and the preparation steps) wrote.
//
// Members join as the analysis steps that fill them are built; every member
// starts empty, the kind as `none`.
#pragma once

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/client_function.hpp"
#include "zdr/query/statement_kind.hpp"

namespace zdr::query {

struct analysis_context {
    // Texts for the user, in the order they were found.
    std::vector<std::string> messages;
    statement_kind kind = statement_kind::none;
    // The output columns, in output position order (hidden ones included).
    std::vector<std::string> column_names;
    // The PIVOT column, when the statement pivots.
    std::optional<std::string> pivot;
    std::list<client_function> select_list;
};

} // namespace zdr::query
