// The SELECT driver: a statement's stages run in one fixed order over one
// run record (select_run.hpp).
//
// Before any stage: a PREWHERE or WHERE that folded to FALSE, no select list
// or no table gives no rows, and nothing is read. A statement that needs a
// stage not built yet is refused next, before anything is read, with the
// first such stage's "{feature} is not supported yet." and 0xf3000011.
//
// Then every stage that applies runs, in the order of the list in
// select_driver.cpp: the executor's steps (LOOKBACK, the FIND and
// AS_TABLES sources, RESTRICT TO, the aggregated or the plain read), then
// the client's (lookups, ASOF JOIN, PIVOT, client GROUP BY, INTERPOLATE,
// time buckets, the client condition, HAVING, windows, finishing, the
// sub-select columns, the time zone). The first failure ends the statement
// with its code; once the read wrote the result's rows itself no later
// stage runs. A stage is one source file (select_stages.hpp); one not built
// yet is one entry of the list with its feature text, which the stage's file
// replaces.
//
// ORDER BY, OFFSET and LIMIT are applied by the result assembly.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/execution/select_plan.hpp"
#include "zdr/query/execution/select_run.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/sys/result_code.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

class cluster_operations;

// Runs `plan`. `output` is left empty for a statement without rows.
// Messages for the user go to `messages` when given. With `messages`,
// lookup() in the select list reads its entries through `cluster` (and
// reports failed conversions there); without, a lookup is not available.
// With `rows`, the read may write the result's rows there instead of
// `output` (select_stages.hpp, the read). The rows the nodes read are added
// to `point_count`. With `reshape`, what PIVOT made of the output (the
// select list, output names and ORDER BY the result takes instead).
[[nodiscard]] zdr_error_t run_select(cluster_operations& cluster, const select_plan& plan, const date::time_zone* zone,
                                     result_map& output, std::uint64_t& point_count,
                                     std::vector<std::string>* messages = nullptr,
                                     std::optional<query_result>* rows = nullptr, select_reshape* reshape = nullptr);

// The stage loop of run_select over any list: the refusal of a stage not
// built yet first, then every stage that applies, in list order, until the
// first failure or until the rows are done. Success is 0 whatever codes
// short of failure the stages returned. A stage does not start once the
// call's deadline has passed: the time-out is thrown
// (network::throw_call_timeout), and the stages' own long loops end with it
// too. A stage that returns the time-out leaves the library's text for it
// ("The operation timed out.") in the messages, once.
[[nodiscard]] zdr_error_t run_select_stages(select_run& run, std::span<const select_stage> stages);

} // namespace zdr::query
