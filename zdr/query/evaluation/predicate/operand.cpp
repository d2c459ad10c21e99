/*
 * Reduces evaluated operands to predicates and combines those with AND, OR and NOT. to_predicate
 * is the way in: single values become a constant kind, and sequences become a bitmap with one bit
 * per row. The combining functions settle constant and unknown sides first and touch bitmap words
 * only when both sides are undecided bitmaps. They rely on the unused high bits of a bitmap's last
 * word being zero, which predicate_not restores after inverting. The set lookups at the end are
 * independent of this and need ascending input.
 */
#include "zdr/query/evaluation/predicate/operand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "zdr/query_results/kernels/executor/bitmap_sink.hpp"
#include "zdr/serialization/null_values.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

predicate_result constant(bool value) noexcept
{
    return {value ? predicate_kind::all_true : predicate_kind::all_false, {}};
}

// The null int64 and NaN both compare unequal to zero, so each needs its own test to count as
// false: -3 is true, the smallest int64 is not.
template <typename T>
bool truthy(const T& v) noexcept
{
    if constexpr (std::is_same_v<T, std::int64_t>)
        return v != 0 && v != int64_null;
    else if constexpr (std::is_same_v<T, double>)
        return v != 0.0 && !std::isnan(v); // -0.0 == 0.0
    else if constexpr (std::is_same_v<T, zdr::timespec>)
        return !(v.tv_sec == 0 && v.tv_nsec == 0) && !zdr::is_null(v);
    else if constexpr (std::is_same_v<T, std::string>)
        return !v.empty();
    else if constexpr (std::is_same_v<T, byte_range>)
        return !is_null_range(v);
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return v != 0;
    else if constexpr (std::is_same_v<T, shared_buffer>)
        return !bytes_of(v).empty();
}

// Row i decides bit i: the int64 rows 5, 0, null set only bit 0.
template <typename T>
predicate_result rows_predicate(std::span<const T> values)
{
    return make_bitmap_operand(
        kernels::build_row_bitmap(values.size(), [values](std::size_t i) { return truthy(values[i]); }));
}

// Never returns false, since a mismatch throws. 60 and 64 rows both fit one word but are still
// refused, because the row counts differ.
bool bitmaps_match(const predicate_result& a, const predicate_result& b)
{
    if (a.bitmap.row_count != b.bitmap.row_count || a.bitmap.words.size() != b.bitmap.words.size())
        throw_api_exception(zdr_e_internal_local, "predicates over different row counts");
    return true;
}

} // namespace

// Copies the bytes, so the string outlives the view; a null row becomes the empty string, which is
// the null of owned strings.
std::string string_from_byte_range(const byte_range& r) { return std::string(bytes_of(r)); }

std::string string_from_shared_buffer(const shared_buffer& b) { return std::string(bytes_of(b)); }

predicate_result make_bitmap_operand(row_bitmap bitmap) noexcept { return {predicate_kind::bitmap, std::move(bitmap)}; }

predicate_result predicate_from_bool_span(std::span<const std::uint8_t> flags) { return rows_predicate(flags); }

predicate_result to_predicate(operand_variant operand)
{
    // The visitor takes a mutable reference so that a bitmap can be moved out, not copied.
    // std::string also has size() and data(), so it is excluded from the sequence branch and
    // judged as one value.
    return std::visit(
        [](auto& v) -> predicate_result {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, predicate_result>)
                return std::move(v);
            else if constexpr (std::is_same_v<T, none_operand>)
                return constant(false);
            else if constexpr (std::is_same_v<T, bool>)
                return constant(v);
            else if constexpr (std::is_same_v<T, const std::string*>)
                return constant(!v->empty());
            else if constexpr (std::is_same_v<T, const regex_literal*> || std::is_same_v<T, const find_request*>)
                return {predicate_kind::unknown, {}};
            else if constexpr (requires {
                                   v.size();
                                   v.data();
                               } &&
                               !std::is_same_v<T, std::string>)
                return rows_predicate(std::span<const typename T::value_type>(v.data(), v.size()));
            else
                return constant(truthy(v));
        },
        operand);
}

bool predicate_all_false(const predicate_result& p) noexcept
{
    if (p.kind == predicate_kind::all_false) return true;
    if (p.kind != predicate_kind::bitmap) return false;
    // A stray bit beyond the last row would make an empty selection look non-empty here.
    return std::all_of(p.bitmap.words.begin(), p.bitmap.words.end(), [](std::uint64_t w) { return w == 0; });
}

bool predicate_all_true(const predicate_result& p) noexcept
{
    if (p.kind == predicate_kind::all_true) return true;
    if (p.kind != predicate_kind::bitmap) return false;
    const auto& words = p.bitmap.words;
    if (words.empty()) return true;
    // With 130 rows, full is 2 and tail is 2: two words must be all ones and the third must equal
    // 3. With 64 rows tail is 0, and no further word is read.
    const std::size_t full = p.bitmap.row_count / 64;
    for (std::size_t i = 0; i < full && i < words.size(); ++i)
        if (words[i] != ~std::uint64_t{0}) return false;
    if (const auto tail = p.bitmap.row_count % 64; tail != 0)
        return full < words.size() && words[full] == (std::uint64_t{1} << tail) - 1;
    return true;
}

predicate_result predicate_and(predicate_result left, predicate_result right)
{
    // False is tested before unknown, so all_false AND unknown is all_false, while all_true AND
    // unknown stays unknown.
    if (predicate_all_false(left)) return left;
    if (predicate_all_false(right)) return right;
    if (predicate_all_true(left)) return right;
    if (predicate_all_true(right)) return left;
    if (left.kind == predicate_kind::unknown) return left;
    if (right.kind == predicate_kind::unknown) return right;
    bitmaps_match(left, right);
    // The result is built in left's bitmap, which this function owns because it takes its
    // arguments by value.
    row_bitmap_and(left.bitmap, right.bitmap);
    return left;
}

predicate_result predicate_or(predicate_result left, predicate_result right)
{
    // True is tested before unknown, so all_true OR unknown is all_true; two unknown sides stay
    // unknown.
    if (predicate_all_true(left)) return left;
    if (predicate_all_true(right)) return right;
    if (predicate_all_false(left)) return right;
    if (predicate_all_false(right)) return left;
    // unknown selects no row: the other side decides alone.
    if (left.kind == predicate_kind::unknown) return right;
    if (right.kind == predicate_kind::unknown) return left;
    bitmaps_match(left, right);
    row_bitmap_or(left.bitmap, right.bitmap);
    return left;
}

predicate_result predicate_not(predicate_result p) noexcept
{
    switch (p.kind) {
    case predicate_kind::all_true: p.kind = predicate_kind::all_false; break;
    case predicate_kind::all_false: p.kind = predicate_kind::all_true; break;
    // Inverting unknown must not select every row, so it stays as it is.
    case predicate_kind::unknown: break;
    case predicate_kind::bitmap:
        for (auto& w : p.bitmap.words) w = ~w;
        // With 70 rows the last word holds 6 rows, so it is masked with 63. Otherwise the 58
        // unused bits would stay set, and both predicate_all_true and predicate_all_false would
        // misjudge the bitmap.
        if (const auto tail = p.bitmap.row_count % 64; tail != 0 && !p.bitmap.words.empty())
            p.bitmap.words.back() &= (std::uint64_t{1} << tail) - 1;
        break;
    }
    return p;
}

bool double_in_int64_set(double x, std::span<const std::int64_t> sorted) noexcept
{
    if (!std::isfinite(x) || std::trunc(x) != x) return false;
    // [-2^63, 2^63): the only doubles that convert without overflow. -2^63
    // is the int64 null, never a member.
    constexpr double limit = 9223372036854775808.0;
    if (x <= -limit || x >= limit) return false;
    // The comparison is made in int64, because large members would round as doubles:
    // 9007199254740992.0 does not match the member 9007199254740993.
    const auto needle = static_cast<std::int64_t>(x);
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), needle);
    return it != sorted.end() && *it == needle;
}

bool double_in_double_set(std::span<const double> sorted, double x) noexcept
{
    // Every comparison with NaN is false, so lower_bound would stop at the first element and the
    // test below would report a match.
    if (std::isnan(x)) return false;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), x);
    // lower_bound already ensures *it is not less than x, so x not being less than *it means they
    // are equal.
    return it != sorted.end() && !(x < *it);
}

std::int64_t operand_row_count(const operand_variant& operand) noexcept
{
    // Relies on the view alternatives coming last in operand_variant, from double_span on. Owned
    // vectors have lower tags and give -1 despite having a size.
    if (operand.index() < operand_tag::double_span) return -1;
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (requires {
                              typename T::element_type;
                              v.size();
                          })
                return static_cast<std::int64_t>(v.size());
            else
                return -1;
        },
        operand);
}

void throw_invalid_types_for_operation() { throw_api_exception(zdr_e_internal_local, std::string(invalid_types_text)); }

} // namespace zdr::query
