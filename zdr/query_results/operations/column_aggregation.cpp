#include "zdr/query_results/operations/column_aggregation.hpp"

#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/executor/column_fold.hpp"
#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

namespace agg = aggregation;
using agg::aggregation_kernel;

// The column type whose kinds decide which kernels fold a byte-string
// storage: blob for a blob column, string for every other code.
zdr::kernel::column_type byte_string_column_type(std::int32_t type) noexcept
{
    return type == code_of(result_type::blob) ? zdr::kernel::column_type::blob : zdr::kernel::column_type::string;
}

// A storage without a fold: empty without rows, invalid with any.
agg::partial_result unsupported_column_aggregation(std::size_t rows)
{
    return rows == 0 ? agg::partial_result{} : agg::make_invalid();
}

// Byte strings and timestamps through the grouped kernels of their value
// kind, every row in one group: the same rules as the int64 and double
// kernels of the same code (ties keep the earlier row, last the later;
// first and last count 1, the others their rows), a column without a
// non-null row gives the empty state. The bare column (code 14) folds
// nothing here: a whole column has no last row to stand for it.
template <typename Row>
agg::partial_result fold_rows(std::size_t code, const timestamped_values<Row>& rows, std::int32_t type)
{
    if (code == agg::code_of(aggregation_kernel::none)) return {};
    constexpr bool bytes = std::is_same_v<Row, buffer_handle>;
    auto states = agg::make_grouped_states(code, bytes ? agg::value_kind::bytes : agg::value_kind::timestamp,
                                           type == code_of(result_type::blob));
    const std::vector<agg::group_index> one_group(rows.size(), 0);
    states->update(one_group, std::span<const zdr::timespec>(rows.timestamps.data(), rows.size()),
                   std::span<const Row>(rows.values.data(), rows.size()));
    return states->take(0);
}

} // namespace

agg::partial_result aggregate_column(std::size_t code, const column_store& store)
{
    return aggregate_column(code, store, code_of(result_type::string));
}

agg::partial_result aggregate_column(std::size_t code, const column_store& store, std::int32_t type)
{
    return std::visit(
        [code, type](const auto& s) -> agg::partial_result {
            using value_type = typename std::decay_t<decltype(s)>::value_type;
            if constexpr (std::is_same_v<value_type, std::int64_t> || std::is_same_v<value_type, double>)
                return agg::fold_rows(code, std::span<const zdr::timespec>(s.timestamps),
                                      std::span<const value_type>(s.values));
            else if constexpr (std::is_same_v<value_type, buffer_handle>)
                return agg::kernel_accepts(code, byte_string_column_type(type))
                           ? fold_rows(code, s, type)
                           : unsupported_column_aggregation(s.size());
            else if constexpr (std::is_same_v<value_type, zdr::timespec>)
                return agg::kernel_accepts(code, zdr::kernel::column_type::timestamp)
                           ? fold_rows(code, s, type)
                           : unsupported_column_aggregation(s.size());
            else
                return unsupported_column_aggregation(s.size());
        },
        store);
}

void apply_aggregation(std::shared_ptr<timestamped_column>& out, const timestamped_column& operand, std::uint8_t kind)
{
    auto result = std::make_shared<timestamped_column>(aggregation_result_column_type(kind, operand.type), kind);
    const auto code = kernel_code_of(kind);
    if (!code) {
        // A code that names no aggregation has nothing to fold or finish: a
        // null row, with the state that stands for the rows in the map.
        agg::partial_result state = unsupported_column_aggregation(operand.size());
        result->insert_value_ordered(zdr::null_timespec, value_cell::null());
        result->states.insert_multi(zdr::null_timespec, std::move(state));
    } else {
        agg::partial_result state = aggregate_column(*code, operand.values, operand.type);
        result->push_value_default_timestamp(state, 1, 1);
    }
    out = std::move(result);
}

} // namespace zdr::query
