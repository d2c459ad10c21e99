// The analysis driver of SELECT, and of the SELECT that feeds an INSERT.
//
// Its steps, in order (the first failing one ends the analysis):
//    1. transaction               the statement's one ring snapshot, with
//                                 its token and transaction, that every
//                                 read of the statement goes to
//                                 (cluster_operations.hpp)
//    2. FIND sources              refused: not supported yet
//    3. AS_TABLES sources         refused: not supported yet
//    4. table registration        statement_tables.hpp (sub-selects of the
//                                 conditions included)
//    5. column listing            statement_tables.hpp
//    6. select list expansion     select_list_expansion.hpp
//    7. sub-select checks         sub_select_check.hpp
//    8. GROUP BY                  refused: not supported yet
//    9. special-column usage      special_column_usage.hpp
//   10. condition intake          conditions/condition_steps.hpp
//   11. condition sub-selects     conditions/condition_sub_selects.hpp
//   12. condition fold            } conditions/condition_steps.hpp
//   13. time ranges               }
//   14. output column names       output_column_names.hpp
//   15. ORDER BY                  order_by_check.hpp
//   16. ASOF JOIN and INTERPOLATE refused: not supported yet
//   17. table range estimate      statement_tables.hpp
//   18. select list check         select_list_check.hpp (aggregations are
//                                 refused there)
//   19. WINDOW                    window functions refused: not supported yet
//   20. condition columns         conditions/condition_steps.hpp
//   21. HAVING                    refused: not supported yet
//   22. FIND in conditions        refused: not supported yet
//   23. condition symbols         conditions/condition_steps.hpp
//   24. PIVOT and RESTRICT TO     refused: not supported yet
// A refusal is 0xf3000011 with "{} is not supported yet.".
#pragma once

#include "zdr/query/analysis/conditions/condition_steps.hpp"

namespace zdr::query {

void analyze_select_statement(select_step_context& step);

} // namespace zdr::query
