// The decimal texts of doubles that files mostly hold ("-123.456", at most
// 19 digits, no exponent), read without the general parser: the double
// nearest to the text, ties to even, exactly as the general parser gives it.
//
// Any other text (an exponent, more digits, a leading '+' or '.', "inf",
// "nan", a digit missing on either side of the point, anything after the
// number) is left to the general parser: read_plain_decimal returns false
// and writes nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace zdr::files {

[[nodiscard]] bool read_plain_decimal(std::string_view text, double& out) noexcept;

// The value of the eight ASCII digits at p; false when one of the eight
// bytes is no digit.
[[nodiscard]] bool read_eight_digits(const char* p, std::uint32_t& out) noexcept;

} // namespace zdr::files
