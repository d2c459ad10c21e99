/*
 * Folds a result column into a new column that holds one aggregate. apply_aggregation derives the
 * result type, translates the kind into a kernel code, lets aggregate_column run the fold that
 * matches the stored value type, and stores the final state as the result's row. A storage that
 * cannot take the code gives an empty state for zero rows and an invalid state otherwise, so that
 * refusal travels in the state and is not thrown here.
 */
#include "zdr/query_results/result_column_operations/column_aggregation.hpp"

#include <type_traits>

#include "zdr/aggregation/kernel_code.hpp"
#include "zdr/query_results/result_column_operations/column_folds.hpp"

namespace zdr::query {

namespace {

namespace agg = aggregation;

// Kernel codes whose folds read handle (blob, string) and timestamp values.
bool handle_fold(std::size_t code) noexcept
{
    switch (code) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 11:
    case 14: return true;
    default: return false;
    }
}

// Accepts the codes of handle_fold and also 1, 2, 12 and 13. Codes outside these lists never reach
// the fold function.
bool timestamp_fold(std::size_t code) noexcept
{
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14: return true;
    default: return false;
    }
}

agg::partial_result unsupported_column_aggregation(std::size_t rows)
{
    return rows == 0 ? agg::partial_result{} : agg::make_invalid();
}

// Threads one state through the rows in storage order, so a fold that depends on order sees them
// as stored. The loop is bounded by the timestamps, so values must hold at least as many entries.
template <typename Store, typename Fold>
agg::partial_result fold_rows(std::size_t code, const Store& store, Fold fold)
{
    agg::partial_result state;
    for (std::size_t i = 0; i < store.timestamps.size(); ++i)
        state = fold(code, state, store.timestamps[i], store.values[i]);
    return state;
}

} // namespace

// The first group keeps the operand's type, the next ones fix it whatever the operand, and -1
// means no type. Kind 38 maps an element type to its array type and leaves an array type as it is:
// 2 gives 7, and 7 stays 7.
std::int32_t aggregation_result_type(std::uint8_t kind, std::int32_t type) noexcept
{
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 9:
    case 10:
    case 11:
    case 16:
    case 17:
    case 18:
    case 21:
    case 32:
    case 33:
    case 42:
    case 43:
    case 44:
    case 45: return type;
    case 5:
    case 6:
    case 12:
    case 13:
    case 14:
    case 15:
    case 19:
    case 20:
    case 30:
    case 31:
    case 34:
    case 40:
    case 41: return 0;
    case 8:
    case 22:
    case 29: return 4;
    case 39: return 2;
    case 46:
    case 47:
    case 48:
    case 49:
    case 50:
    case 51: return 3;
    case 38:
        switch (type) {
        case 0: return 6;
        case 1: return 8;
        case 2: return 7;
        case 3: return 9;
        case 5: return 10;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: return type;
        default: return -1; // none, and count, which has no array type
        }
    default: return -1;
    }
}

agg::partial_result aggregate_column(std::size_t code, const column_store& store)
{
    return std::visit(
        [code](const auto& s) -> agg::partial_result {
            using value_type = typename std::decay_t<decltype(s)>::value_type;
            // Int64 and double rows are folded with any code; only handles and timestamps are
            // filtered first.
            if constexpr (std::is_same_v<value_type, std::int64_t>)
                return fold_rows(code, s, fold_int64_value);
            else if constexpr (std::is_same_v<value_type, double>)
                return fold_rows(code, s, fold_double_value);
            else if constexpr (std::is_same_v<value_type, std::shared_ptr<const buffer>>)
                return handle_fold(code) ? fold_rows(code, s, fold_handle_value)
                                         : unsupported_column_aggregation(s.size());
            else if constexpr (std::is_same_v<value_type, zdr::timespec>)
                return timestamp_fold(code) ? fold_rows(code, s, fold_timestamp_value)
                                            : unsupported_column_aggregation(s.size());
            else
                return unsupported_column_aggregation(s.size());
        },
        store);
}

void apply_aggregation(std::shared_ptr<timestamped_column>& out, const timestamped_column& operand, std::uint8_t kind)
{
    auto result = std::make_shared<timestamped_column>(aggregation_result_type(kind, operand.type), kind);
    const auto code = kernel_code_of(kind);
    if (!code) {
        // A code that names no aggregation has nothing to fold or finish: a
        // null row, with the state that stands for the rows in the map.
        agg::partial_result state = unsupported_column_aggregation(operand.size());
        result->insert_value_ordered(zdr::null_timespec, value_cell::null());
        result->states.insert_multi(zdr::null_timespec, std::move(state));
    } else {
        agg::partial_result state = aggregate_column(*code, operand.values);
        result->push_value_default_timestamp(state, 1, 1);
    }
    // Assigned last: an exception above leaves out untouched, and out may own the operand, which
    // is no longer read by now.
    out = std::move(result);
}

} // namespace zdr::query
