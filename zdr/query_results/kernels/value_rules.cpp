#include "zdr/query_results/kernels/value_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zdr/query_results/column/large_memory.hpp"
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

// The chunks of one concatenation's rows: the arena owns them and hands out
// pieces of them in order. Chunks double from 1 KiB to 64 MiB, and come from
// the result memory of large_memory.hpp: the large ones are the kept
// mappings that released results gave back, so that the rows of a large
// concatenation are written into memory whose pages exist already (fresh
// heap blocks of that size would have the kernel clear every page at its
// first write, which cost as much as joining the rows).
struct concat_rows::arena {
    struct chunk {
        std::uint8_t* memory;
        std::size_t bytes;
    };
    static constexpr std::size_t smallest_chunk = 1024;
    static constexpr std::size_t largest_doubled_chunk = std::size_t{64} << 20;

    std::vector<chunk> chunks;
    // The unused rest of the last chunk.
    std::uint8_t* next = nullptr;
    std::uint8_t* end = nullptr;
    std::size_t span = 0;

    arena() = default;
    arena(const arena&) = delete;
    arena& operator=(const arena&) = delete;
    ~arena()
    {
        for (const chunk& c : chunks) release_result_array(c.memory, c.bytes);
    }

    // n bytes at the next multiple of 8, so that every piece is aligned for
    // a buffer object.
    [[nodiscard]] std::uint8_t* take(std::size_t n)
    {
        n = (n + 7) & ~std::size_t{7};
        if (static_cast<std::size_t>(end - next) < n) refill(n);
        std::uint8_t* p = next;
        next += n;
        return p;
    }

    // The next chunk: twice the last (at most the largest doubled size), or
    // n bytes when that is more.
    void refill(std::size_t n)
    {
        span = span == 0 ? smallest_chunk : std::min(span * 2, largest_doubled_chunk);
        const std::size_t size = std::max(span, n);
        chunks.reserve(chunks.size() + 1);
        auto* memory = static_cast<std::uint8_t*>(allocate_result_array(size));
        chunks.push_back({memory, size});
        next = memory;
        end = memory + size;
    }
};

namespace {

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words
// (both read before either is written).
template <typename Word>
inline void copy_two_words(std::uint8_t* to, const char* from, std::size_t n) noexcept
{
    Word a;
    Word b;
    std::memcpy(&a, from, sizeof(Word));
    std::memcpy(&b, from + n - sizeof(Word), sizeof(Word));
    std::memcpy(to, &a, sizeof(Word));
    std::memcpy(to + n - sizeof(Word), &b, sizeof(Word));
}

// memcpy for the parts of a join, most of them a few bytes long: up to 16
// bytes take two overlapping moves of a word (or half-word) inline, which
// read and write only the part's bytes, instead of a call.
inline void copy_part(std::uint8_t* to, const char* from, std::size_t n) noexcept
{
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        copy_two_words<std::uint64_t>(to, from, n);
    } else if (n >= 4) {
        copy_two_words<std::uint32_t>(to, from, n);
    } else {
        for (std::size_t m = 0; m < n; ++m) to[m] = static_cast<std::uint8_t>(from[m]);
    }
}

} // namespace

concat_rows::concat_rows() = default;

concat_rows::~concat_rows() = default;

// Each row is a buffer object followed by its bytes, in the arena. Buffer
// objects there are views: they own nothing, so that the arena frees them
// with its chunks, without their destructors.
buffer_handle concat_rows::joined(std::string_view first, std::string_view second)
{
    if (!arena_) arena_ = std::make_shared<arena>();
    const std::size_t n = first.size() + second.size();
    std::uint8_t* at = arena_->take(sizeof(buffer) + n);
    std::uint8_t* bytes = at + sizeof(buffer);
    copy_part(bytes, first.data(), first.size());
    copy_part(bytes + first.size(), second.data(), second.size());
    const buffer* row = n == 0 ? ::new (at) buffer() : ::new (at) buffer(buffer::view(bytes, n));
    return buffer_handle(arena_, row);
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

// The loop of joined() over a column's rows, its steps inline: the arena's
// next piece stays in a register but for the rare refill, and the buffer
// objects of rows further on are read ahead (each row's handle points to its
// object, which points to its bytes: two dependent reads that would
// otherwise wait on memory row by row).
template <bool FixedFirst>
void concat_rows::join_each_with(const buffer_handle* column, std::size_t n, std::string_view fixed,
                                 const buffer_handle& null, column_vector<buffer_handle>& out)
{
    if (!arena_) arena_ = std::make_shared<arena>();
    arena& memory = *arena_;
    out.reserve(out.size() + n);
    constexpr std::size_t object_distance = 32;
    constexpr std::size_t bytes_distance = 16;
    for (std::size_t m = 0; m < n; ++m) {
        if (m + object_distance < n) __builtin_prefetch(column[m + object_distance].get());
        if (m + bytes_distance < n)
            if (const buffer* ahead = column[m + bytes_distance].get(); ahead != nullptr)
                __builtin_prefetch(ahead->data());
        const buffer* row = column[m].get();
        if (row == nullptr || row->empty()) {
            out.push_back(null);
            continue;
        }
        std::size_t length = row->data() != nullptr ? row->size() : 0;
        if (length != 0 && row->data()[length - 1] == 0) --length;
        const std::string_view part{reinterpret_cast<const char*>(row->data()), length};
        const std::string_view first = FixedFirst ? fixed : part;
        const std::string_view second = FixedFirst ? part : fixed;
        const std::size_t joined_length = first.size() + second.size();
        std::uint8_t* at = memory.take(sizeof(buffer) + joined_length);
        std::uint8_t* bytes = at + sizeof(buffer);
        copy_part(bytes, first.data(), first.size());
        copy_part(bytes + first.size(), second.data(), second.size());
        const buffer* joined_row =
            joined_length == 0 ? ::new (at) buffer() : ::new (at) buffer(buffer::view(bytes, joined_length));
        out.emplace_back(arena_, joined_row);
    }
}

void concat_rows::join_each(const buffer_handle* column, std::size_t n, const buffer_handle& fixed, bool fixed_first,
                            const buffer_handle& null, column_vector<buffer_handle>& out)
{
    const std::string_view part = concat_part(fixed);
    if (fixed_first)
        join_each_with<true>(column, n, part, null, out);
    else
        join_each_with<false>(column, n, part, null, out);
}

void concat_rows::join_each(const buffer_handle* column, std::size_t n, std::int64_t fixed, bool fixed_first,
                            const buffer_handle& null, column_vector<buffer_handle>& out)
{
    const fmt::format_int digits{fixed};
    const std::string_view part{digits.data(), digits.size()};
    if (fixed_first)
        join_each_with<true>(column, n, part, null, out);
    else
        join_each_with<false>(column, n, part, null, out);
}

} // namespace zdr::query
