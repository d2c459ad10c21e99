// IF/THEN/ELSE over whole columns: one driver per storage alternative of
// THEN, each copying the selected value of every condition row.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "zdr/query_results/kernels/column_operators.hpp"

namespace zdr::query {

namespace {

// A branch serves every condition row that selects it: it needs one row
// (broadcast) or at least as many rows as the condition.
bool branch_fits(std::size_t branch_rows, std::size_t condition_rows, bool selected) noexcept
{
    return !selected || branch_rows == 1 || branch_rows >= condition_rows;
}

template <std::size_t Storage>
zdr_error_t conditional_rows(const column_store& then_values, const timestamped_column& otherwise,
                             timestamped_column& result, const int64_values& condition)
{
    const auto& then_rows = std::get<Storage>(then_values);
    const auto& else_rows = std::get<Storage>(otherwise.values);
    auto& out = std::get<Storage>(result.values);

    const std::size_t n = condition.size();
    bool then_selected = false;
    bool else_selected = false;
    for (const std::int64_t c : condition.values) {
        then_selected |= c != 0;
        else_selected |= c == 0;
    }
    if (!branch_fits(then_rows.size(), n, then_selected) || !branch_fits(else_rows.size(), n, else_selected))
        return zdr_e_invalid_argument;

    // The rows are the condition's, at its times, which the result shares.
    // Values are sized once and written through pointers; a one-row branch
    // is read with a step of 0. A branch no row selects may have fewer rows
    // than the condition, but it is then never read.
    out.timestamps = condition.timestamps;
    out.values.resize(n);
    auto* o = out.values.data();
    const auto* then_rows_at = then_rows.values.data();
    const auto* else_rows_at = else_rows.values.data();
    const std::size_t then_step = then_rows.size() == 1 ? 0 : 1;
    const std::size_t else_step = else_rows.size() == 1 ? 0 : 1;
    const std::int64_t* c = condition.values.data();
    using value = std::remove_cvref_t<decltype(*o)>;
    if constexpr (std::is_trivially_copyable_v<value>) {
        // Both branches readable at every row: read both and select without
        // a branch, which conditions in no regular pattern would mispredict.
        const auto readable = [n](std::size_t rows) { return rows == 1 || rows >= n; };
        if (readable(then_rows.size()) && readable(else_rows.size())) {
            for (std::size_t i = 0; i < n; ++i) {
                const value a = then_rows_at[i * then_step];
                const value b = else_rows_at[i * else_step];
                o[i] = c[i] != 0 ? a : b;
            }
            return zdr_e_ok;
        }
    }
    for (std::size_t i = 0; i < n; ++i) o[i] = c[i] != 0 ? then_rows_at[i * then_step] : else_rows_at[i * else_step];
    return zdr_e_ok;
}

} // namespace

#define ZDR_QUERY_CONDITIONAL_DRIVER(n)                                                                                \
    zdr_error_t column_op_conditional_##n(const column_store& then_values, const timestamped_column& otherwise,        \
                                          timestamped_column& result, const int64_values& condition)                   \
    {                                                                                                                  \
        return conditional_rows<(n)-1>(then_values, otherwise, result, condition);                                     \
    }

ZDR_QUERY_CONDITIONAL_DRIVER(1)
ZDR_QUERY_CONDITIONAL_DRIVER(2)
ZDR_QUERY_CONDITIONAL_DRIVER(3)
ZDR_QUERY_CONDITIONAL_DRIVER(4)
ZDR_QUERY_CONDITIONAL_DRIVER(5)
ZDR_QUERY_CONDITIONAL_DRIVER(6)
ZDR_QUERY_CONDITIONAL_DRIVER(7)
ZDR_QUERY_CONDITIONAL_DRIVER(8)
ZDR_QUERY_CONDITIONAL_DRIVER(9)

#undef ZDR_QUERY_CONDITIONAL_DRIVER

} // namespace zdr::query
