#include "zdr/files/import_numbers.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zdr::files {

namespace {

using u128 = unsigned __int128;

// A text of at most 19 digits without an exponent is w * 10^q with w below
// 10^19 and q in [-19, 0].
constexpr int most_digits = 19;

// 5^q as the 128 bits of its normalised mantissa, for q in [-19, 0]: 5^0 is
// 2^127; for q < 0, 2^(z + 127) / 5^-q rounded down, plus one, with z the
// bits of 5^-q. The product of a normalised w and this mantissa then tells
// the 55 top bits of w * 5^q exactly, or says (by its low word) that the
// text lies on a tie.
struct power_of_five {
    std::uint64_t high;
    std::uint64_t low;
};

constexpr power_of_five reciprocal_of_five(int p) noexcept
{
    std::uint64_t d = 1;
    for (int i = 0; i < p; ++i) d *= 5;
    const int z = 64 - std::countl_zero(d); // 2^(z - 1) < 5^p < 2^z
    // Long division of 2^(z + 127) by d, bit by bit: the quotient has
    // 128 bits and the remainder stays below d < 2^63.
    std::uint64_t r = 0;
    u128 quotient = 0;
    for (int bit = z + 127; bit >= 0; --bit) {
        r = (r << 1) | (bit == z + 127 ? 1u : 0u);
        quotient <<= 1;
        if (r >= d) {
            r -= d;
            quotient |= 1;
        }
    }
    quotient += 1;
    return {static_cast<std::uint64_t>(quotient >> 64), static_cast<std::uint64_t>(quotient)};
}

constexpr std::array<power_of_five, most_digits + 1> powers_of_five = [] {
    std::array<power_of_five, most_digits + 1> a{};
    a[0] = {std::uint64_t{1} << 63, 0};
    for (int p = 1; p <= most_digits; ++p) a[static_cast<std::size_t>(p)] = reciprocal_of_five(p);
    return a;
}();

// Exact powers of ten as doubles (every one up to 10^22 is).
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double nearest to w * 10^-p, ties to even, for w in (2^53, 10^19)
// and p in [0, 19]: the product of w and 5^-p in 128 bits, its top 54 bits
// rounded. False when the exponent would leave the normal doubles (never in
// this range, but not taken on trust).
bool nearest_double(std::uint64_t w, int p, std::uint64_t& bits) noexcept
{
    constexpr int mantissa_bits = 52;
    const int q = -p;
    const int lz = std::countl_zero(w);
    w <<= lz;
    const power_of_five& f = powers_of_five[static_cast<std::size_t>(p)];
    u128 product = static_cast<u128>(w) * f.high;
    auto high = static_cast<std::uint64_t>(product >> 64);
    auto low = static_cast<std::uint64_t>(product);
    // The low bits of the top word all ones: the next word of the power
    // may carry into them.
    constexpr std::uint64_t precision_mask = ~std::uint64_t{0} >> (mantissa_bits + 3);
    if ((high & precision_mask) == precision_mask) {
        const auto second = static_cast<std::uint64_t>((static_cast<u128>(w) * f.low) >> 64);
        low += second;
        if (second > low) ++high;
    }
    const int upper = static_cast<int>(high >> 63);
    const int shift = upper + 64 - mantissa_bits - 3;
    std::uint64_t mantissa = high >> shift;
    // floor(log2(10^q)) + 63, by the usual fixed-point reading of log2(10).
    const int power = (((152170 + 65536) * q) >> 16) + 63;
    int exponent = power + upper - lz + 1023;
    if (exponent <= 0) return false;
    // Exactly between two doubles (only 5^q of one word can give that):
    // rounded to the even one.
    if (low <= 1 && q >= -4 && (mantissa & 3) == 1 && (mantissa << shift) == high) mantissa &= ~std::uint64_t{1};
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (std::uint64_t{2} << mantissa_bits)) {
        mantissa = std::uint64_t{1} << mantissa_bits;
        ++exponent;
    }
    if (exponent >= 0x7ff) return false;
    bits = (mantissa & ~(std::uint64_t{1} << mantissa_bits)) | (static_cast<std::uint64_t>(exponent) << mantissa_bits);
    return true;
}

bool is_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Whether the eight bytes of w are all ASCII digits.
bool eight_digits(std::uint64_t w) noexcept
{
    return (((w + 0x4646464646464646) | (w - 0x3030303030303030)) & 0x8080808080808080) == 0;
}

// The value of eight ASCII digits, the first in the lowest byte: pairs,
// then fours, then the eight, each step one multiplication.
std::uint32_t value_of_eight(std::uint64_t w) noexcept
{
    constexpr std::uint64_t mask = 0x000000ff000000ff;
    constexpr std::uint64_t mul1 = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t mul2 = 1 + (std::uint64_t{10000} << 32);
    w -= 0x3030303030303030;
    w = w * 10 + (w >> 8);
    return static_cast<std::uint32_t>((((w & mask) * mul1) + (((w >> 16) & mask) * mul2)) >> 32);
}

constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Digits from p on into w (which wraps past 19 digits: refused by the
// caller), eight at a time while eight are left; `text` is where the
// number's text begins. When digits run to the end of the text, the last
// few are read as the eight bytes that end there, those before them taken
// as zeros: one step in place of a branch a digit.
[[gnu::always_inline]] inline const char* read_digits(const char* text, const char* p, const char* end,
                                                      std::uint64_t& w) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, p, 8);
            if (!eight_digits(bytes)) break;
            w = w * 100000000 + value_of_eight(bytes);
            p += 8;
        }
        const auto left = end - p;
        if (left > 0 && left < 8 && end - text >= 8) {
            std::uint64_t bytes;
            std::memcpy(&bytes, end - 8, 8);
            const std::uint64_t read = ~std::uint64_t{0} >> (8 * left); // the bytes before p
            bytes = (bytes & ~read) | (0x3030303030303030 & read);
            if (eight_digits(bytes)) {
                w = w * powers_of_ten[left] + value_of_eight(bytes);
                return end;
            }
        }
    }
    while (p != end && is_digit(*p)) w = w * 10 + static_cast<std::uint64_t>(*p++ - '0');
    return p;
}

} // namespace

bool read_eight_digits(const char* p, std::uint32_t& out) noexcept
{
    std::uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    if constexpr (std::endian::native != std::endian::little) bytes = __builtin_bswap64(bytes);
    if (!eight_digits(bytes)) return false;
    out = value_of_eight(bytes);
    return true;
}

bool read_plain_decimal(std::string_view text, double& out) noexcept
{
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const first = p;
    // Unsigned: more than 19 digits wrap, and are refused below.
    std::uint64_t w = 0;
    p = read_digits(text.data(), p, end, w);
    const auto whole_digits = static_cast<int>(p - first);
    if (whole_digits == 0 || whole_digits > most_digits) return false;
    int fraction_digits = 0;
    if (p != end && *p == '.') {
        const char* const point = ++p;
        p = read_digits(text.data(), p, end, w);
        fraction_digits = static_cast<int>(p - point);
        if (fraction_digits == 0) return false;
    }
    if (p != end || whole_digits + fraction_digits > most_digits) return false;
    double v = 0;
    if (w != 0) {
        std::uint64_t bits = 0;
        if (!nearest_double(w, fraction_digits, bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
    }
    out = negative ? -v : v;
    return true;
}

} // namespace zdr::files
