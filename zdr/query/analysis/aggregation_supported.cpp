/*
 * Answers by numeric code whether an aggregation kind may run on a column type, from fixed lists
 * and its two arguments alone.
 */
#include "zdr/query/analysis/aggregation_supported.hpp"

namespace zdr::query {

bool aggregation_supported(zdr::aggregation_type kind, std::int8_t column_type) noexcept
{
    const auto k = static_cast<std::uint8_t>(kind);
    switch (column_type) {
    case 0:
    // Codes 23 to 28, 35 to 37 and 52 upwards fall outside the ranges: 30 passes, 36 does not.
    case 2: return k <= 22 || (k >= 29 && k <= 34) || (k >= 38 && k <= 51);
    case 3:
        switch (k) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 8:
        case 16:
        case 17:
        case 21:
        case 22:
        case 29:
        case 38:
        case 39:
        case 43: return true;
        default: return k >= 46 && k <= 51;
        }
    case 1:
    case 4:
    case 5:
        switch (k) {
        case 0:
        case 1:
        case 8:
        case 21:
        case 22:
        case 29:
        case 38:
        case 39:
        case 43:
        case 46:
        case 47: return true;
        default: return false;
        }
    default: return false;
    }
}

} // namespace zdr::query
