/*
 * Passes int64 and double rows on to accumulate_row, which receives the value in its own type, and
 * refuses handle and timestamp rows. No state is kept between calls: the running state comes in as
 * current and the new one is returned, so a caller must carry it from row to row. The refusing
 * folds throw before reading any argument.
 */
#include "zdr/query_results/result_column_operations/column_folds.hpp"

#include "zdr/aggregation/row_folds.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

aggregation::partial_result fold_int64_value(std::size_t code, const aggregation::partial_result& current,
                                             const zdr::timespec& t, std::int64_t v)
{
    return aggregation::accumulate_row(code, current, t, v);
}

aggregation::partial_result fold_double_value(std::size_t code, const aggregation::partial_result& current,
                                              const zdr::timespec& t, double v)
{
    return aggregation::accumulate_row(code, current, t, v);
}

aggregation::partial_result fold_handle_value(std::size_t, const aggregation::partial_result&, const zdr::timespec&,
                                              const std::shared_ptr<const buffer>&)
{
    throw api_error_exception{zdr_e_not_implemented};
}

aggregation::partial_result fold_timestamp_value(std::size_t, const aggregation::partial_result&, const zdr::timespec&,
                                                 const zdr::timespec&)
{
    throw api_error_exception{zdr_e_not_implemented};
}

} // namespace zdr::query
