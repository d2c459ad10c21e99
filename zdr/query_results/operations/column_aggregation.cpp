#include "zdr/query_results/operations/column_aggregation.hpp"

#include <memory>
#include <span>
#include <type_traits>

#include "zdr/aggregation/executor/column_fold.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/wrapping.hpp"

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

// The distance of a time from the epoch, for abs_min and abs_max.
zdr::timespec magnitude(const zdr::timespec& t) noexcept
{
    if (t.tv_sec >= 0) return t;
    const std::uint64_t seconds = 0 - static_cast<std::uint64_t>(t.tv_sec);
    if (t.tv_nsec == 0) return {static_cast<std::int64_t>(seconds), 0};
    return {static_cast<std::int64_t>(seconds - 1), 1'000'000'000 - t.tv_nsec};
}

// A state's own copy of a byte string: states outlive the column they were
// folded from and travel to other columns.
agg::shared_bytes bytes_of(const buffer_handle& b) { return agg::make_shared_bytes(b->data(), b->size()); }

bool same_value(const zdr::timespec& a, const zdr::timespec& b) noexcept { return a == b; }
bool same_value(const agg::shared_bytes& a, const agg::shared_bytes& b) noexcept
{
    return agg::blob_values_equal(a, b);
}

// Byte strings and timestamps folded by the rules of the int64 and double
// kernels of the same code: ties keep the earlier row (last: the later),
// first and last count 1, the others count their rows; a column with no
// non-null row gives the empty state.
template <typename Row>
agg::partial_result fold_rows(std::size_t code, const timestamped_values<Row>& rows, std::int32_t type)
{
    constexpr bool bytes = std::is_same_v<Row, buffer_handle>;
    using Value = std::conditional_t<bytes, agg::shared_bytes, zdr::timespec>;
    const auto value = [](const Row& r) -> Value {
        if constexpr (bytes)
            return bytes_of(r);
        else
            return r;
    };
    const std::size_t n = rows.size();
    std::size_t first = 0;
    while (first < n && is_null_value(rows.values[first])) ++first;
    if (first == n) return {};

    const auto kernel = static_cast<aggregation_kernel>(code);
    switch (kernel) {
    case aggregation_kernel::none: return {};
    case aggregation_kernel::count: {
        agg::count_state state;
        for (std::size_t i = first; i < n; ++i) state.count += is_null_value(rows.values[i]) ? 0 : 1;
        return agg::make_partial<agg::alt::count>(state);
    }
    case aggregation_kernel::array_accum: {
        using Element = std::conditional_t<bytes, std::shared_ptr<const zdr::buffer>, zdr::timespec>;
        agg::array_state<Element> state;
        state.timestamp = rows.timestamps[first];
        state.values = std::make_shared<zdr::result_vector<Element>>();
        for (std::size_t i = first; i < n; ++i)
            if (!is_null_value(rows.values[i])) state.values->push_back(rows.values[i]);
        if constexpr (bytes)
            return agg::make_partial<agg::alt::array_bytes>(std::move(state));
        else
            return agg::make_partial<agg::alt::array_timestamp>(std::move(state));
    }
    case aggregation_kernel::value_counts: {
        agg::value_counts<Value> state;
        for (std::size_t i = first; i < n; ++i) {
            if (is_null_value(rows.values[i])) continue;
            auto [it, inserted] = state.try_emplace(value(rows.values[i]), 0);
            it->second = zdr::time::detail::wrapping_add(it->second, 1);
        }
        if constexpr (bytes)
            return agg::make_partial<agg::alt::counts_bytes>(std::move(state));
        else
            return agg::make_partial<agg::alt::counts_timestamp>(std::move(state));
    }
    case aggregation_kernel::adjacent_count: {
        const Value v0 = value(rows.values[first]);
        agg::adjacent_count_record<Value> state{1, v0, v0, rows.timestamps[first], 0};
        for (std::size_t i = first + 1; i < n; ++i) {
            if (is_null_value(rows.values[i])) continue;
            const Value v = value(rows.values[i]);
            const zdr::timespec& t = rows.timestamps[i];
            if (t < state.timestamp) {
                state.changes = zdr::time::detail::wrapping_add(state.changes, same_value(v, state.first) ? 0 : 1);
                state.first = v;
                state.timestamp = t;
            } else {
                state.changes = zdr::time::detail::wrapping_add(state.changes, same_value(state.last, v) ? 0 : 1);
                state.last = v;
            }
            state.count = zdr::time::detail::wrapping_add(state.count, 1);
        }
        if constexpr (bytes)
            return agg::make_partial<agg::alt::adjacent_bytes>(std::move(state));
        else
            return agg::make_partial<agg::alt::adjacent_timestamp>(std::move(state));
    }
    case aggregation_kernel::first:
    case aggregation_kernel::last:
    case aggregation_kernel::min:
    case aggregation_kernel::max:
    case aggregation_kernel::abs_min:
    case aggregation_kernel::abs_max: {
        // Which row takes the held row's place.
        const auto replaces = [kernel](const zdr::timespec& held_time, const Row& held, const zdr::timespec& t,
                                       const Row& v) {
            switch (kernel) {
            case aggregation_kernel::first: return t < held_time;
            case aggregation_kernel::last: return !(t < held_time);
            default: break;
            }
            if constexpr (bytes) {
                return false;
            } else {
                switch (kernel) {
                case aggregation_kernel::min: return v < held;
                case aggregation_kernel::max: return v > held;
                case aggregation_kernel::abs_min: return magnitude(v) < magnitude(held);
                default: return magnitude(v) > magnitude(held);
                }
            }
        };
        std::size_t chosen = first;
        std::int64_t count = 1;
        for (std::size_t i = first + 1; i < n; ++i) {
            if (is_null_value(rows.values[i])) continue;
            ++count;
            if (replaces(rows.timestamps[chosen], rows.values[chosen], rows.timestamps[i], rows.values[i])) chosen = i;
        }
        const bool counts_rows = kernel != aggregation_kernel::first && kernel != aggregation_kernel::last;
        agg::data_point<Value> point{rows.timestamps[chosen], value(rows.values[chosen]), counts_rows ? count : 1};
        if constexpr (bytes) {
            // Byte strings choose by time only: first and last.
            if (counts_rows) return agg::make_invalid();
            if (type == code_of(result_type::blob)) return agg::make_partial<agg::alt::blob_point>(std::move(point));
            return agg::make_partial<agg::alt::string_point>(std::move(point));
        } else {
            return agg::make_partial<agg::alt::timestamp_point>(std::move(point));
        }
    }
    default: return agg::make_invalid();
    }
}

} // namespace

std::int32_t aggregation_result_type(std::uint8_t kind, std::int32_t type) noexcept
{
    const agg::aggregation_record* record = agg::find_aggregation_record(kind);
    if (record == nullptr) return code_of(result_type::none);
    switch (record->result) {
    case agg::result_rule::operand: return type;
    case agg::result_rule::double_value: return code_of(result_type::double_value);
    case agg::result_rule::count: return code_of(result_type::count);
    case agg::result_rule::int64: return code_of(result_type::int64);
    case agg::result_rule::timestamp: return code_of(result_type::timestamp);
    case agg::result_rule::operand_array: return code_of(array_type_of(type));
    case agg::result_rule::none: return code_of(result_type::none);
    }
    return code_of(result_type::none);
}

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
    auto result = std::make_shared<timestamped_column>(aggregation_result_type(kind, operand.type), kind);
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
