/*
 * Both functions dispatch on the column's kind, which picks the one vector that holds its values;
 * string and blob share `bytes`.
 */
#include "zdr/query/as_tables_data.hpp"

#include <limits>

namespace zdr::query {

std::size_t entry_column::size() const noexcept
{
    switch (kind) {
    case entry_column_kind::int64: return integers.size();
    case entry_column_kind::double_: return reals.size();
    case entry_column_kind::timestamp: return times.size();
    default: return bytes.size();
    }
}

// Only added cells get the null: an int64 column {7} resized to 3 holds 7 and twice the smallest
// int64.
void entry_column::resize(std::size_t n)
{
    switch (kind) {
    case entry_column_kind::int64: integers.resize(n, std::numeric_limits<std::int64_t>::min()); break;
    case entry_column_kind::double_: reals.resize(n, std::numeric_limits<double>::quiet_NaN()); break;
    case entry_column_kind::timestamp: times.resize(n, zdr::null_timespec); break;
    default: bytes.resize(n); break;
    }
}

} // namespace zdr::query
