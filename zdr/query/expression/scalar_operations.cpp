/*
 * Orders doubles with NaN excluded and joins numbers and strings into one text. The concatenations
 * write each int64 into a stack buffer (int64_digits) and hand views of it to joined, which copies
 * both sides into a string reserved at its final size.
 */
#include "zdr/query/expression/scalar_operations.hpp"

#include <charconv>
#include <cmath>

namespace zdr::query::scalar {

namespace {

// The decimal text of an int64: an optional "-" and the digits of the
// magnitude, no leading zeros; 20 characters hold "-9223372036854775808".
struct int64_digits {
    char text[20];
    std::size_t size;

    explicit int64_digits(std::int64_t value) noexcept
    {
        // Cannot fail, since the buffer fits every int64. No terminating zero is written, so size
        // marks the end: -42 gives size 3.
        const auto result = std::to_chars(text, text + sizeof(text), value);
        size = static_cast<std::size_t>(result.ptr - text);
    }

    [[nodiscard]] std::string_view view() const noexcept { return {text, size}; }
};

std::string joined(std::string_view left, std::string_view right)
{
    std::string out;
    out.reserve(left.size() + right.size());
    out.append(left);
    out.append(right);
    return out;
}

} // namespace

bool double_less::operator()(const double& left, const double& right) const noexcept
{
    if (std::isnan(left) || std::isnan(right)) return false;
    return left < right;
}

bool double_less_equal::operator()(const double& left, const double& right) const noexcept
{
    if (std::isnan(left) || std::isnan(right)) return false;
    return left <= right;
}

std::string concat_values::operator()(const std::int64_t& left, const std::int64_t& right) const
{
    // Both temporaries live until the full expression ends, so their views stay valid while joined
    // copies them: 12 and -3 give "12-3".
    return joined(int64_digits(left).view(), int64_digits(right).view());
}

std::string concat_values::operator()(const std::int64_t& left, const std::string& right) const
{
    return joined(int64_digits(left).view(), right);
}

std::string concat_values::operator()(const std::string& left, const std::int64_t& right) const
{
    return joined(left, int64_digits(right).view());
}

} // namespace zdr::query::scalar
