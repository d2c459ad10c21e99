/*
 * Resolves a kind's printed name through the record table, whose header itself includes
 * aggregation_type.hpp.
 */
#include "zdr/aggregation/state/aggregation_type.hpp"

#include "zdr/aggregation/state/aggregation_records.hpp"

namespace zdr {

std::string_view aggregation_type_name(aggregation_type t) noexcept
{
    // Null for a value cast from a code without a row, such as 23.
    const aggregation::aggregation_record* record = aggregation::find_aggregation_record(t);
    return record == nullptr ? std::string_view{} : record->name;
}

} // namespace zdr
