// The analysis driver of SELECT, and of the SELECT that feeds an INSERT.
//
// Its steps, in order (the first failing one ends the analysis):
//    1. transaction: none for a plain read (the statement's transaction
//       comes with the executor that needs one)
//    2. FIND sources              refused: not supported yet
//    3. AS_TABLES sources         refused: not supported yet
//    4. table registration        statement_tables.hpp
//    5. column listing            statement_tables.hpp
//    6. select list expansion     select_list_expansion.hpp
//    7. sub-select checks         sub_select_check.hpp
//    8. GROUP BY                  refused: not supported yet
//    9. special-column usage      special_column_usage.hpp
//   10. condition intake          }
//   11. condition fold            } conditions/condition_steps.hpp
//   12. time ranges               }
//   13. output column names       output_column_names.hpp
//   14. ORDER BY                  order_by_check.hpp
//   15. ASOF JOIN and INTERPOLATE refused: not supported yet
//   16. table range estimate      statement_tables.hpp
//   17. select list check         select_list_check.hpp (aggregations are
//                                 refused there)
//   18. WINDOW                    window functions refused: not supported yet
//   19. condition columns         conditions/condition_steps.hpp
//   20. HAVING                    refused: not supported yet
//   21. FIND in conditions        refused: not supported yet
//   22. condition symbols         conditions/condition_steps.hpp
//   23. PIVOT and RESTRICT TO     refused: not supported yet
// A refusal is 0xf3000011 with "{} is not supported yet.".
#pragma once

#include "zdr/query/analysis/conditions/condition_steps.hpp"

namespace zdr::query {

void analyze_select_statement(select_step_context& step);

} // namespace zdr::query
