#include "zdr/query_results/kernels/value_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zdr/serialization/shared_buffers.hpp"

namespace zdr::query {

bool double_less(double a, double b) noexcept { return !double_almost_equal(a, b) && a < b; }

bool double_greater(double a, double b) noexcept { return !double_almost_equal(a, b) && a > b; }

bool double_less_equal(double a, double b) noexcept { return double_almost_equal(a, b) || a < b; }

bool double_greater_equal(double a, double b) noexcept { return double_almost_equal(a, b) || a > b; }

namespace {

std::size_t length(const buffer_handle& b) noexcept { return b->data() != nullptr ? b->size() : 0; }

// memcmp over the common length; then the shorter buffer first.
int compare_bytes(const buffer_handle& left, const buffer_handle& right) noexcept
{
    const std::size_t l = length(left);
    const std::size_t r = length(right);
    const std::size_t common = std::min(l, r);
    if (common != 0)
        if (const int c = std::memcmp(left->data(), right->data(), common); c != 0) return c;
    return l < r ? -1 : (l > r ? 1 : 0);
}

// The bytes a buffer contributes to a concatenation: without one trailing
// zero byte.
std::string_view concat_part(const buffer_handle& b) noexcept
{
    std::size_t n = length(b);
    if (n != 0 && b->data()[n - 1] == 0) --n;
    return {reinterpret_cast<const char*>(b->data()), n};
}

buffer_handle joined(std::string_view first, std::string_view second)
{
    auto out = make_shared_buffer_sized(first.size() + second.size());
    if (!first.empty()) std::memcpy(out->data(), first.data(), first.size());
    if (!second.empty()) std::memcpy(out->data() + first.size(), second.data(), second.size());
    return out;
}

} // namespace

bool buffer_equal(const buffer_handle& left, const buffer_handle& right) noexcept
{
    const std::size_t l = length(left);
    return l == length(right) && (l == 0 || std::memcmp(left->data(), right->data(), l) == 0);
}

bool buffer_less(const buffer_handle& left, const buffer_handle& right) noexcept
{
    return compare_bytes(left, right) < 0;
}

bool buffer_greater(const buffer_handle& left, const buffer_handle& right) noexcept
{
    return compare_bytes(left, right) > 0;
}

bool buffer_less_equal(const buffer_handle& left, const buffer_handle& right) noexcept
{
    return !buffer_greater(left, right);
}

bool buffer_greater_equal(const buffer_handle& left, const buffer_handle& right) noexcept
{
    return !buffer_less(left, right);
}

buffer_handle concat_buffers(const buffer_handle& left, const buffer_handle& right)
{
    if (!left || !right) return std::make_shared<buffer>();
    return joined(concat_part(left), concat_part(right));
}

buffer_handle concat_buffer_int64(const buffer_handle& left, std::int64_t value)
{
    const fmt::format_int digits{value};
    return joined(concat_part(left), {digits.data(), digits.size()});
}

buffer_handle concat_int64_buffer(std::int64_t value, const buffer_handle& right)
{
    const fmt::format_int digits{value};
    return joined({digits.data(), digits.size()}, concat_part(right));
}

struct concat_rows::blocks {
    static constexpr std::size_t largest = 4096;

    std::vector<std::unique_ptr<buffer[]>> list;
    std::size_t size = 0; // slots in the last block
    std::size_t used = 0; // of them, used

    buffer& next()
    {
        if (used == size) {
            size = list.empty() ? 16 : std::min(size * 2, largest);
            list.push_back(std::make_unique<buffer[]>(size));
            used = 0;
        }
        return list.back()[used++];
    }
};

buffer_handle concat_rows::joined(std::string_view first, std::string_view second)
{
    if (!blocks_) blocks_ = std::make_shared<blocks>();
    buffer& row = blocks_->next();
    row.resize(first.size() + second.size());
    if (!first.empty()) std::memcpy(row.data(), first.data(), first.size());
    if (!second.empty()) std::memcpy(row.data() + first.size(), second.data(), second.size());
    return buffer_handle(blocks_, &row);
}

buffer_handle concat_rows::join(const buffer_handle& left, const buffer_handle& right)
{
    if (!left || !right) return std::make_shared<buffer>();
    return joined(concat_part(left), concat_part(right));
}

buffer_handle concat_rows::join(const buffer_handle& left, std::int64_t value)
{
    const fmt::format_int digits{value};
    return joined(concat_part(left), {digits.data(), digits.size()});
}

buffer_handle concat_rows::join(std::int64_t value, const buffer_handle& right)
{
    const fmt::format_int digits{value};
    return joined({digits.data(), digits.size()}, concat_part(right));
}

} // namespace zdr::query
