#include "zdr/query/as_tables_data.hpp"

#include <limits>

namespace zdr::query {

std::size_t entry_column::size() const noexcept
{
    switch (kind) {
    case 0: return integers.size();
    case 1: return reals.size();
    case 4: return times.size();
    default: return bytes.size();
    }
}

void entry_column::resize(std::size_t n)
{
    switch (kind) {
    case 0: integers.resize(n, std::numeric_limits<std::int64_t>::min()); break;
    case 1: reals.resize(n, std::numeric_limits<double>::quiet_NaN()); break;
    case 4: times.resize(n, zdr::null_timespec); break;
    default: bytes.resize(n); break;
    }
}

} // namespace zdr::query
