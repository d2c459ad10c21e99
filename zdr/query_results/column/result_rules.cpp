/*
 * Translates between table column types, result type codes and aggregation kinds. The two column
 * functions map codes directly and return nullopt for those without a counterpart, while the
 * aggregation function looks up the kind's record and applies its result rule, falling back to the
 * code of none.
 */
#include "zdr/query_results/column/result_rules.hpp"

#include "zdr/aggregation/state/aggregation_records.hpp"

namespace zdr::query {

std::optional<result_type> result_type_of_column(std::int64_t type, symbols_read_as symbols) noexcept
{
    using kernel::column_type;
    // Compares at 64 bits, so a large value is not cut down to a number that happens to name a
    // column type.
    const auto is = [type](column_type t) { return type == static_cast<std::int64_t>(t); };
    if (is(column_type::double_)) return result_type::double_value;
    if (is(column_type::blob)) return result_type::blob;
    if (is(column_type::int64)) return result_type::int64;
    if (is(column_type::timestamp)) return result_type::timestamp;
    if (is(column_type::string)) return result_type::string;
    if (is(column_type::symbol)) return symbols == symbols_read_as::text ? result_type::string : result_type::int64;
    return std::nullopt;
}

std::int32_t aggregation_result_column_type(std::uint8_t kind, std::int32_t type) noexcept
{
    namespace agg = aggregation;
    const agg::aggregation_record* record = agg::find_aggregation_record(kind);
    if (record == nullptr) return code_of(result_type::none);
    switch (record->result) {
    // The operand's code passes through unchecked, even one that names no type.
    case agg::result_rule::operand: return type;
    case agg::result_rule::double_value: return code_of(result_type::double_value);
    case agg::result_rule::count: return code_of(result_type::count);
    case agg::result_rule::int64: return code_of(result_type::int64);
    case agg::result_rule::timestamp: return code_of(result_type::timestamp);
    // An int64 operand (2) gives int64_array (7); an operand that is already an array keeps its
    // own code.
    case agg::result_rule::operand_array: return code_of(array_type_of(type));
    case agg::result_rule::none: return code_of(result_type::none);
    }
    // Reached when the record holds a rule value that no case names.
    return code_of(result_type::none);
}

std::optional<kernel::column_type> column_type_of_values(std::int32_t type) noexcept
{
    // Count and int64 share a column type, so a count mapped to its column type and back reads as
    // int64. None, the array codes and unknown codes give nullopt.
    switch (type) {
    case code_of(result_type::double_value): return kernel::column_type::double_;
    case code_of(result_type::blob): return kernel::column_type::blob;
    case code_of(result_type::int64):
    case code_of(result_type::count): return kernel::column_type::int64;
    case code_of(result_type::timestamp): return kernel::column_type::timestamp;
    case code_of(result_type::string): return kernel::column_type::string;
    default: return std::nullopt;
    }
}

} // namespace zdr::query
