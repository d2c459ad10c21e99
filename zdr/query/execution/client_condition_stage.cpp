#include "zdr/query/execution/client_condition.hpp"
#include "zdr/query/execution/condition_sub_selects.hpp"
#include "zdr/query/execution/select_stages.hpp"

namespace zdr::query {

zdr_error_t filter_by_where(select_run& run)
{
    if (run.filtered_by_read) return zdr_e_ok;
    std::vector<aggregated_column_key> added;
    zdr_error_t code = add_condition_sub_select_columns(run.cluster, run.plan.condition_sub_selects, run.columns, added,
                                                        run.message_sink());
    // A table whose FIND value sets are its own is tested on its condition.
    const auto own = [&run](const std::string& table) -> const conditional_expression* {
        for (const select_table_read& read : run.plan.tables)
            if (read.table == table && read.client_where) return &*read.client_where;
        return nullptr;
    };
    if (!is_failure(code))
        code = filter_by_client_condition(run.plan.where, own, run.columns, run.tables, &run.message_sink());
    if (is_failure(code)) return code;
    // The sub-selects' values served the condition only.
    for (const aggregated_column_key& key : added) run.columns.erase(key);
    return zdr_e_ok;
}

} // namespace zdr::query
