// The analysis driver of SELECT, and of the SELECT that feeds an INSERT: one
// table of steps (select_driver.cpp), run in this order under the step
// convention of step_context.hpp. "not built" entries refuse a statement
// that uses their feature with 0xf3000011 and "{feature} is not supported
// yet.", and let every other statement pass.
//
//    1. transaction               the statement's one ring snapshot, with
//                                 its token and transaction, that every
//                                 read of the statement goes to
//                                 (cluster_operations.hpp); its
//                                 timestamp is taken after step 5, whose
//                                 requests go out while it comes
//    2. FIND in FROM              not built
//    3. AS_TABLES                 not built
//    4. table registration        statement_tables.hpp (sub-selects of the
//                                 conditions included)
//    5. column listing            statement_tables.hpp
//    6. select list expansion     select_list_expansion.hpp
//    7. sub-select checks         sub_select_check.hpp
//    8. GROUP BY                  not built
//    9. special-column usage      special_column_usage.hpp
//   10. condition intake          conditions/condition_steps.hpp
//   11. condition sub-selects     conditions/condition_sub_selects.hpp
//   12. condition fold            } conditions/condition_steps.hpp
//   13. time ranges               }
//   14. output column names       output_column_names.hpp
//   15. ORDER BY                  order_by_check.hpp
//   16. ASOF JOIN                 asof_join_check.hpp
//   17. INTERPOLATE               not built
//   18. table range estimate      statement_tables.hpp
//   19. select list check         select_list_check.hpp (aggregations are
//                                 refused there)
//   20. WINDOW references         window_references.hpp
//   21. condition columns         conditions/condition_steps.hpp
//   22. HAVING                    not built
//   23. FIND in a condition       not built
//   24. condition symbols         conditions/condition_steps.hpp
//   25. PIVOT                     not built
//   26. RESTRICT TO               not built
#pragma once

#include "zdr/query/analysis/conditions/condition_steps.hpp"

namespace zdr::query {

// Records the join kind, then runs the table; the result is step.result.
void analyze_select_statement(select_step_context& step);

} // namespace zdr::query
