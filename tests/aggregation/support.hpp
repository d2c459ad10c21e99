// Helpers of the aggregation tests: hex byte strings and small builders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/hex_bytes.hpp"
#include "zdr/aggregation/state/partial_result.hpp"

namespace zdr::test::aggregation {

using zdr::test::bytes;
using zdr::test::hex;
using zdr::test::to_hex;

inline zdr::aggregation::shared_bytes text(std::string_view s) { return zdr::aggregation::make_shared_bytes(s); }

inline std::string text_of(const zdr::aggregation::shared_bytes& b)
{
    return b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : std::string("<null>");
}

} // namespace zdr::test::aggregation
