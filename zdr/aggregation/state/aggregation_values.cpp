/*
 * Compares and hashes keys held as raw bytes or as two 64-bit words, converts doubles to 128-bit
 * integers with saturation, and derives the sizes of a value digest. A digest's minimum and
 * maximum go through digest_range_size, and its result goes on to digest_tree_size; the double
 * overload gets its step count from double_to_int128. The order of tests inside the conversions
 * matters, because each cast relies on the range that the tests before it have established.
 */
#include "zdr/aggregation/state/aggregation_values.hpp"

#include <algorithm>

namespace zdr::aggregation {

bool byte_ranges_equal(byte_range a, byte_range b) noexcept
{
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    // An empty range may carry null pointers, so the length test keeps them away from memcmp.
    return n == 0 || std::memcmp(a.begin, b.begin, n) == 0;
}

bool size_prefixed_equal(const void* a, const void* b) noexcept
{
    auto range_of = [](const void* p) {
        if (p == nullptr) return byte_range{};
        std::uint32_t size = 0;
        // Copied rather than dereferenced, so the record needs no particular alignment. The word
        // is taken in the byte order of the host.
        std::memcpy(&size, p, sizeof size);
        const auto* begin = static_cast<const std::uint8_t*>(p);
        return byte_range{begin, begin + size};
    };
    return byte_ranges_equal(range_of(a), range_of(b));
}

std::uint64_t fnv1a_word(std::uint64_t word) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
        // Shifting takes the low byte first whatever the byte order of the host, so the hash is
        // the same everywhere.
        h ^= (word >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t hash_two_words(std::uint64_t first, std::uint64_t second) noexcept
{
    const std::uint64_t h1 = fnv1a_word(first);
    const std::uint64_t h2 = fnv1a_word(second);
    return h1 ^ (h2 + 0x9e3779b9ull + (h1 << 6) + (h1 >> 2));
}

namespace {

constexpr double two_pow_63 = 9223372036854775808.0;
constexpr double two_pow_64 = 18446744073709551616.0;
constexpr double two_pow_127 = two_pow_64 * two_pow_63;
constexpr double two_pow_128 = two_pow_64 * two_pow_64;

// Truncation of 0 <= v < 2^64 without the undefined conversion of values at
// or above 2^63.
[[nodiscard]] std::uint64_t to_u64(double v) noexcept
{
    // Subtracting 2^63 brings the value into the signed range and the top bit is added back
    // afterwards: 2^63 + 2048 converts as 2048 and then regains 2^63.
    if (v >= two_pow_63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v - two_pow_63)) + (1ull << 63);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

} // namespace

uint128 double_to_uint128(double x) noexcept
{
    if (!(x > -1.0)) return 0; // NaN and negative values below -1
    if (x < 0) return 0;       // (-1, 0) truncates to 0
    if (x >= two_pow_128) return ~uint128{0};
    if (x < two_pow_64) return to_u64(x);
    // Dividing by a power of two only changes the exponent, so the high half is exact. For x =
    // 2^70 + 2^20, high is 64, rest is 2^20 and the result is (64 << 64) + 1048576.
    const std::uint64_t high = to_u64(x / two_pow_64);
    const double rest = x - static_cast<double>(high) * two_pow_64;
    const std::uint64_t low = rest > 0 ? to_u64(rest) : 0;
    return (static_cast<uint128>(high) << 64) | low;
}

int128 double_to_int128(double x) noexcept
{
    if (std::isnan(x)) return 0;
    if (x >= two_pow_127) return static_cast<int128>(~uint128{0} >> 1);
    // The smallest value is built as -max - 1, because its positive counterpart 2^127 does not fit
    // in int128.
    if (x <= -two_pow_127) return -static_cast<int128>(~uint128{0} >> 1) - 1;
    // The magnitude is below 2^127 here, so the negation cannot overflow. Truncation is towards
    // zero: -2.7 gives -2.
    if (x < 0) return -static_cast<int128>(double_to_uint128(-x));
    return static_cast<int128>(double_to_uint128(x));
}

bool blob_values_equal(const std::shared_ptr<zdr::buffer>& a, const std::shared_ptr<zdr::buffer>& b) noexcept
{
    if (!a || !b) return !a && !b;
    // A buffer without data counts as empty whatever size it reports.
    const std::size_t na = a->data() == nullptr ? 0 : a->size();
    const std::size_t nb = b->data() == nullptr ? 0 : b->size();
    const std::size_t common = std::min(na, nb);
    if (common != 0 && std::memcmp(a->data(), b->data(), common) != 0) return false;
    return na == nb;
}

int128 digest_range_size(double minimum, double maximum) noexcept
{
    // A range of more steps than 128 bits count saturates (the conversion
    // already did): it stays the largest value instead of overflowing.
    const int128 steps = double_to_int128((maximum - minimum) / digest_range_step);
    const int128 offset = double_to_int128((minimum - minimum) / digest_range_step);
    int128 size = 0;
    if (__builtin_sub_overflow(steps, offset, &size) || __builtin_add_overflow(size, int128{1}, &size))
        return steps < 0 ? -static_cast<int128>(~uint128{0} >> 1) - 1 : static_cast<int128>(~uint128{0} >> 1);
    return size;
}

int128 digest_range_size(std::int64_t minimum, std::int64_t maximum) noexcept
{
    // Both bounds are widened before the subtraction, so even the full 64-bit range, 2^64 values,
    // is counted exactly. Bounds 3 and 10 give 8, as both ends count.
    return static_cast<int128>(maximum) - static_cast<int128>(minimum) + 1;
}

uint128 digest_tree_size(int128 range_size) noexcept
{
    if (range_size <= 1) return 1;
    // Taking one off first lets an exact power of two keep its size: 8 becomes 7, three bits wide,
    // and gives 8 again, while 101 becomes 100, seven bits wide, and gives 128.
    uint128 v = static_cast<uint128>(range_size - 1);
    unsigned width = 0;
    while (v != 0) {
        ++width;
        v >>= 1;
    }
    if (width >= 128) return 0; // beyond 128 bits: no tree of that size exists
    return uint128{1} << width;
}

int128 digest_offset(double minimum) noexcept { return double_to_int128((minimum - minimum) / digest_range_step); }

int128 digest_offset(std::int64_t minimum) noexcept { return minimum; }

} // namespace zdr::aggregation
