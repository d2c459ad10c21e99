// One run of a SELECT through the driver's stages (select_driver.hpp): what
// every stage reads (the plan, the cluster port, the time zone), what they
// hand on to each other (the column map, the tables it holds, the lookup
// reader) and where they leave the outcome (the output groups, or the
// result's rows written by the read, and the point count).
//
// Built by the driver on its stack for one statement, used by one thread.
// The stages after the read see the map as the earlier ones left it: each
// reads and rewrites it, and finishing turns what is left into `output`.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zdr/query/evaluation/expression/expression_columns.hpp"
#include "zdr/query/execution/aggregated_column_map.hpp"
#include "zdr/query/execution/select_plan.hpp"
#include "zdr/query/result/output_column.hpp"
#include "zdr/query/result/query_result.hpp"
#include "zdr/sys/result_code.hpp"

namespace date {
class time_zone;
}

namespace zdr::query {

class cluster_operations;
struct lookback_values;

// What PIVOT makes of the statement's output: the select list, the output
// names and the ORDER BY keys (an ORDER BY of a pivoted column is one key
// per pivoted output, in pivot value order) that the result takes in place
// of the statement's own.
struct select_reshape {
    bool pivoted = false;
    // PIVOT grouped the rows by the GROUP BY's time buckets itself: the
    // spread columns hold one row per bucket already.
    bool grouped = false;
    std::list<client_function> outputs;
    std::vector<std::string> names;
    std::vector<order_key> order_keys;
};

struct select_run {
    cluster_operations& cluster;
    const select_plan& plan;
    // Null: UTC.
    const date::time_zone* zone = nullptr;
    // Texts for the user; null: none are kept (the stages write to
    // `dropped_messages`) and lookup() is not available.
    std::vector<std::string>* messages = nullptr;
    // Where the read may write the result's rows as cells (select_stages.hpp,
    // the read); null: it never does.
    std::optional<query_result>* rows = nullptr;
    // The result groups finishing fills; empty when the rows went to `rows`.
    result_map& output;
    // The rows the nodes read, added to by the reads.
    std::uint64_t& point_count;

    // The statement's columns by key, as the stages leave them.
    aggregated_column_map columns{};
    // The tables whose bare columns the map holds, in statement order; set
    // by the read.
    std::vector<std::string> tables{};
    // Where lookup() reads its entries; empty: lookups are not available.
    table_value_columns::lookup_reader lookups{};
    std::vector<std::string> dropped_messages{};
    // The timeline an ASOF JOIN laid every column on; none without a join.
    std::optional<row_times> joined_times{};
    // What a LOOKBACK fetched before the read, for the join to merge; null
    // without one.
    std::shared_ptr<lookback_values> lookback_rows{};
    // Set by PIVOT.
    select_reshape reshape{};
    // The read left the grouped columns in the map (it folded each reply's
    // groups as it arrived): the client GROUP BY has nothing left to do.
    bool grouped_by_read = false;
    // The read kept only the rows that pass the client's condition (it
    // tested each piece as it came): the condition has nothing left to do.
    bool filtered_by_read = false;

    [[nodiscard]] std::vector<std::string>& message_sink() noexcept
    {
        return messages != nullptr ? *messages : dropped_messages;
    }
    // The read wrote the result's rows itself: nothing is left for the
    // stages after it.
    [[nodiscard]] bool rows_done() const noexcept { return rows != nullptr && rows->has_value(); }
    // The select list the stages after PIVOT compute: what PIVOT made of
    // it, else the statement's own.
    [[nodiscard]] const std::list<client_function>& outputs() const noexcept
    {
        return reshape.pivoted ? reshape.outputs : *plan.outputs;
    }
};

// One entry of the driver's list: when a statement needs the stage, and
// what it runs. A stage not built yet has no `run`: a statement that needs
// it is refused with 0xf3000011 and "{feature} is not supported yet.".
struct select_stage {
    const char* name = "";
    bool (*applies)(const select_run&) = nullptr;
    zdr_error_t (*run)(select_run&) = nullptr;
    const char* feature = nullptr;
};

} // namespace zdr::query
