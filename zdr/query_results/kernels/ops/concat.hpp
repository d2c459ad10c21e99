// "||": byte strings joined with byte strings, or with the decimal text of
// an int64 on either side, into a new buffer of exactly the joined length.
// Each byte string contributes its bytes less one trailing zero byte. An
// empty string is null, so it gives null whatever the other side holds.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>

#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/value_rules.hpp"

namespace zdr::query::ops {

struct concat {
    using tag = query::concat;
    static constexpr std::string_view name = "concat";
    static constexpr std::string_view printed = "||";
    static constexpr result_rule rule = result_rule::concat;

    // One record serves one call: its rows share their buffer objects' blocks.
    std::shared_ptr<concat_rows> rows = std::make_shared<concat_rows>();

    buffer_handle apply(const buffer_handle& l, const buffer_handle& r) const { return rows->join(l, r); }
    // Exactly int64 beside a byte string: a double must not convert its way in.
    template <std::same_as<std::int64_t> R>
    buffer_handle apply(const buffer_handle& l, R r) const
    {
        return rows->join(l, r);
    }
    template <std::same_as<std::int64_t> L>
    buffer_handle apply(L l, const buffer_handle& r) const
    {
        return rows->join(l, r);
    }
};

} // namespace zdr::query::ops
