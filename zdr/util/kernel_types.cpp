#include "zdr/util/kernel_types.hpp"

namespace zdr::kernel {

std::string_view entry_type_name(std::int8_t type) noexcept
{
    switch (type) {
    case -1: return "undefined";
    case 0: return "blob";
    case 1: return "integer";
    case 2: return "hset";
    case 4: return "hset leaf (internal)";
    case 5: return "tag";
    case 7: return "tag leaf (internal)";
    case 8: return "deque";
    case 9: return "deque leaf (internal)";
    case 10: return "double";
    case 11: return "timestamp";
    case 12: return "string";
    case 17: return "stream";
    case 18: return "timeseries";
    case 20: return "double column (internal)";
    case 21: return "blob column (internal)";
    case 22: return "int64 column (internal)";
    case 23: return "timestamp column (internal)";
    case 24: return "string column (internal)";
    case 30: return "double column index (internal)";
    case 31: return "blob column index (internal)";
    case 32: return "int64 column index (internal)";
    case 33: return "timestamp column index (internal)";
    case 34: return "string column index (internal)";
    case 50: return "directory (internal)";
    default: return "unknown";
    }
}

} // namespace zdr::kernel
