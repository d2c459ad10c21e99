// What the rounding entries hand their kernels, by the sign of the digit
// count (the rounding drivers take these in place of a node tag).
#pragma once

#include <cstdint>

namespace zdr::query {

struct rounding_zero_digits {};

struct rounding_positive_digits {
    double scale = 1.0;   // 10^digits
    double inverse = 1.0; // 1 / scale
};

struct rounding_negative_digits {
    double scale = 1.0;    // 10^digits (below 1)
    std::int64_t step = 1; // 1 / scale rounded to the nearest integer
};

} // namespace zdr::query
