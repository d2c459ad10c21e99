// The SELECT half of INSERT ... SELECT and CREATE TABLE ... AS SELECT: the
// SELECT's preparation, the binding of its ORDER BY, OFFSET and LIMIT, and
// the run of its stages into the statement's output groups.
#pragma once

#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/query/query_context.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

[[nodiscard]] zdr_error_t prepare_select_source(select_plan& plan, const ast::parsed_select& select,
                                                query_context& context);
// The binding a plain SELECT makes too.
void bind_select_source(const ast::parsed_select& select, query_context& context);
[[nodiscard]] zdr_error_t run_select_source(select_plan& plan, query_context& context);

} // namespace zdr::query
