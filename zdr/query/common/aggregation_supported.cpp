/*
 * Looks up the record of the aggregation kind and asks it whether it accepts the column type. The
 * range test comes first, so only known codes are cast to the enum; a kind without a record is
 * unsupported.
 */
#include "zdr/query/common/aggregation_supported.hpp"

#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/util/kernel_types.hpp"

namespace zdr::query {

bool aggregation_supported(zdr::aggregation_type kind, std::int8_t column_type) noexcept
{
    if (column_type < 0 || column_type > static_cast<std::int8_t>(kernel::column_type::symbol)) return false;
    const aggregation::aggregation_record* record = aggregation::find_aggregation_record(kind);
    return record != nullptr && record->accepts.contains(static_cast<kernel::column_type>(column_type));
}

} // namespace zdr::query
