// The kernel of an aggregation kind as the aggregate reads carry it: its
// code (aggregation_kernel.hpp) or a descriptor whose alternative index is
// the code. Which kind uses which kernel is a column of the kind records
// (aggregation_records.hpp); this header only reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "zdr/aggregation/state/aggregation_kernel.hpp"
#include "zdr/aggregation/state/aggregation_records.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"

namespace zdr::aggregation {

// The kernel of an aggregation kind; none for the values that name no kind.
[[nodiscard]] constexpr std::optional<aggregation_kernel> kernel_of(zdr::aggregation_type t) noexcept
{
    const aggregation_record* record = find_aggregation_record(t);
    if (record == nullptr) return std::nullopt;
    return record->kernel;
}

} // namespace zdr::aggregation

namespace zdr::query {

inline constexpr std::size_t aggregation_kernel_count = aggregation::kernel_count;

// One empty kind per kernel code.
template <std::size_t Code>
struct kernel_kind {
    static constexpr std::size_t code = Code;
};

namespace detail {
template <std::size_t... I>
std::variant<kernel_kind<I>...> make_kernel_tag_type(std::index_sequence<I...>);
} // namespace detail

// The kernel descriptor: the index of the kind it holds is the kernel code.
using aggregation_kernel_tag =
    decltype(detail::make_kernel_tag_type(std::make_index_sequence<aggregation_kernel_count>{}));

// The kernel code of an aggregation code; none for 23 to 28, 35 to 37 and
// codes above 52.
[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(zdr::aggregation_type t) noexcept
{
    const auto kernel = aggregation::kernel_of(t);
    if (!kernel) return std::nullopt;
    return aggregation::code_of(*kernel);
}

[[nodiscard]] constexpr std::optional<std::uint8_t> kernel_code_of(std::uint8_t aggregation_code) noexcept
{
    const auto kind = zdr::aggregation_type_of(aggregation_code);
    if (!kind) return std::nullopt;
    return kernel_code_of(*kind);
}

// The descriptor holding kernel code `code`; a code of 25 or more throws
// std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag make_kernel_tag(std::size_t code);

// The descriptor of an aggregation kind. A value that names no kind (23 to
// 28, 35 to 37, above 52) throws std::bad_variant_access.
[[nodiscard]] aggregation_kernel_tag aggregation_kernel_code(zdr::aggregation_type t);

} // namespace zdr::query
