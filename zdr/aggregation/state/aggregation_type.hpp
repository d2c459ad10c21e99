// The aggregation kinds of the query language, by their code.
//
// The codes travel in requests and replies and never change. The kinds and
// their codes are the rows of aggregation_kind_list.hpp; everything else
// about a kind is its record (aggregation_records.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zdr/aggregation/state/aggregation_kind_list.hpp"

namespace zdr {

enum class aggregation_type : std::uint8_t {
#define ZDR_AGGREGATION_TYPE_ENUMERATOR(kind, code, ...) kind = code,
    ZDR_AGGREGATION_KINDS(ZDR_AGGREGATION_TYPE_ENUMERATOR)
#undef ZDR_AGGREGATION_TYPE_ENUMERATOR
};

// True for the codes that name a kind: the codes of the list's rows. A code
// taken by two rows is a duplicate case here and fails to compile.
[[nodiscard]] constexpr bool is_aggregation_type(std::uint8_t code) noexcept
{
    switch (code) {
#define ZDR_AGGREGATION_TYPE_CASE(kind, code, ...) case code:
        ZDR_AGGREGATION_KINDS(ZDR_AGGREGATION_TYPE_CASE)
#undef ZDR_AGGREGATION_TYPE_CASE
        return true;
    default: return false;
    }
}

// The kind of a code, none for the codes that name no kind.
[[nodiscard]] constexpr std::optional<aggregation_type> aggregation_type_of(std::uint8_t code) noexcept
{
    if (!is_aggregation_type(code)) return std::nullopt;
    return static_cast<aggregation_type>(code);
}

// The printed name ("first", "abs_max.$timestamp", ...); empty for none,
// unnamed and the codes that name no kind.
[[nodiscard]] std::string_view aggregation_type_name(aggregation_type t) noexcept;

} // namespace zdr
