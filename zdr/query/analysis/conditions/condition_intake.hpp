// Condition intake: the statement's PREWHERE, WHERE and HAVING become the
// context's own deep copies (nothing the parsed statement holds is changed
// by the rewrites after it), and every AT TIME ZONE of those conditions and
// of the select list gets its zone from the time-zone database.
//
// AT TIME ZONE directly over AT TIME ZONE is refused (0xf3000011, "Nested
// AT TIME ZONE operations are not allowed"); a zone the database does not
// know is 0xc2000018, "Invalid timezone specified: '{}'" with the name as
// written. The walk goes on below a resolved zone node, so a zone node
// nested deeper (under arithmetic, say) is resolved or refused too. A
// sub-select of the select list is not entered. Slots are resolved in the
// order PREWHERE, WHERE, HAVING, select list; the first failure is the only
// one reported.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "zdr/query/analysis_context.hpp"
#include "zdr/query/expression/client_function.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/expression.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

struct condition_intake {
    const conditional_expression& prewhere;
    const conditional_expression& where;
    const conditional_expression& having;
};

[[nodiscard]] zdr_error_t take_conditions(const condition_intake& input, analysis_context& context);

[[nodiscard]] zdr_error_t resolve_condition_time_zones(std::vector<std::string>& messages,
                                                       const conditional_expression& condition);
[[nodiscard]] zdr_error_t resolve_expression_time_zones(std::vector<std::string>& messages, const expression& value);

} // namespace zdr::query
