// The operand as the operator families read it: the 21 alternatives fold
// into a few view shapes, so that an owned vector and the span of the same
// element type, or an owned string and a string literal, take one code path.
//
//   none_view              none
//   opaque_view            predicate, bool_span (no value of their own)
//   one<T>                 one value: bool, int64, double, timespec,
//                          std::string_view (owned string or literal),
//                          const regex_literal*, const find_request*
//   many<T>                one value per row: int64, double, timespec,
//                          std::string, byte_range, shared_buffer
//
// Included by the family sources only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "zdr/query/evaluation/predicate/operand.hpp"
#include "zdr/query_results/kernels/executor/bitmap_sink.hpp"

namespace zdr::query::predicate {

struct none_view {};
struct opaque_view {};

template <typename T>
struct one {
    using element = T;
    T value;
};

template <typename T>
struct many {
    using element = T;
    std::span<const T> values;
    [[nodiscard]] std::size_t size() const noexcept { return values.size(); }
};

template <typename V>
inline constexpr bool is_one = false;
template <typename T>
inline constexpr bool is_one<one<T>> = true;
template <typename V>
inline constexpr bool is_many = false;
template <typename T>
inline constexpr bool is_many<many<T>> = true;

// Calls f with the view of the operand.
template <typename F>
decltype(auto) with_view(const operand_variant& operand, F&& f)
{
    return std::visit(
        [&](const auto& v) -> decltype(auto) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, none_operand>)
                return f(none_view{});
            else if constexpr (std::is_same_v<T, predicate_result> || std::is_same_v<T, std::span<const std::uint8_t>>)
                return f(opaque_view{});
            else if constexpr (std::is_same_v<T, std::string>)
                return f(one<std::string_view>{v});
            else if constexpr (std::is_same_v<T, const std::string*>)
                return f(one<std::string_view>{*v});
            else if constexpr (requires {
                                   typename T::value_type;
                                   v.data();
                                   v.size();
                               })
                return f(many<std::remove_const_t<typename T::value_type>>{{v.data(), v.size()}});
            else
                return f(one<T>{v});
        },
        operand);
}

template <typename F>
decltype(auto) with_views(const operand_variant& left, const operand_variant& right, F&& f)
{
    return with_view(left, [&](const auto& l) -> decltype(auto) {
        return with_view(right, [&](const auto& r) -> decltype(auto) { return f(l, r); });
    });
}

// Reads row i of a view, or its one value.
template <typename T>
[[nodiscard]] kernels::single<T> reader(const one<T>& v) noexcept
{
    return {v.value};
}
template <typename T>
[[nodiscard]] kernels::rows<T> reader(const many<T>& v) noexcept
{
    return {v.values};
}

// The row count of a pair with at least one sequence: the left one's when
// the left is a sequence. Two sequences need the right one at least as
// long; a shorter right one fails the evaluation rather than read past it.
template <typename L, typename R>
[[nodiscard]] std::size_t pair_rows(const L& l, const R& r)
{
    if constexpr (is_many<L> && is_many<R>) {
        if (r.size() < l.size()) throw_invalid_types_for_operation();
        return l.size();
    } else if constexpr (is_many<L>) {
        return l.size();
    } else {
        return r.size();
    }
}

// Values of the number kinds, the null rules of every kind.
constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();

template <typename T>
inline constexpr bool is_number =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>;
template <typename T>
inline constexpr bool is_text = std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string> ||
                                std::is_same_v<T, byte_range> || std::is_same_v<T, shared_buffer>;

// A number of one kind as another, for the rule of a pair of kinds.
template <typename T>
[[nodiscard]] inline std::int64_t to_int64(T v) noexcept
{
    return static_cast<std::int64_t>(v);
}
template <typename T>
[[nodiscard]] inline double to_double(T v) noexcept
{
    return static_cast<double>(v);
}

[[nodiscard]] inline bool is_null(bool) noexcept { return false; }
[[nodiscard]] inline bool is_null(std::int64_t v) noexcept { return v == int64_null; }
[[nodiscard]] inline bool is_null(double v) noexcept { return v != v; }
[[nodiscard]] inline bool is_null(const zdr::timespec& v) noexcept { return zdr::is_null(v); }
[[nodiscard]] inline bool is_null(std::string_view v) noexcept { return v.empty(); }
[[nodiscard]] inline bool is_null(const std::string& v) noexcept { return v.empty(); }
[[nodiscard]] inline bool is_null(const byte_range& v) noexcept { return is_null_range(v); }
[[nodiscard]] inline bool is_null(const shared_buffer& v) noexcept { return bytes_of(v).empty(); }

[[nodiscard]] inline std::string_view text_of(std::string_view v) noexcept { return v; }
[[nodiscard]] inline std::string_view text_of(const std::string& v) noexcept { return v; }
[[nodiscard]] inline std::string_view text_of(const byte_range& v) noexcept { return bytes_of(v); }
[[nodiscard]] inline std::string_view text_of(const shared_buffer& v) noexcept { return bytes_of(v); }

// Byte order, unsigned, a proper prefix first: -1, 0 or 1.
[[nodiscard]] inline int compare_bytes(std::string_view a, std::string_view b) noexcept
{
    const int c = a.compare(b); // char_traits<char>::compare is memcmp: unsigned bytes
    return (c > 0) - (c < 0);
}

[[nodiscard]] inline int compare_times(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
    if (a.tv_nsec != b.tv_nsec) return a.tv_nsec < b.tv_nsec ? -1 : 1;
    return 0;
}

} // namespace zdr::query::predicate
