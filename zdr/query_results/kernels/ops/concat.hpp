// "||": byte strings joined with byte strings, or with the decimal text of
// an int64 on either side, into a new buffer of exactly the joined length.
// Each byte string contributes its bytes less one trailing zero byte. An
// empty string is null, so it gives null whatever the other side holds.
#pragma once

#include <concepts>
#include <cstddef>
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

    // A column of byte strings against one value (not null) on either side:
    // all rows in one call, each what the null test and apply give it.
    template <typename One>
    requires std::same_as<One, buffer_handle> || std::same_as<One, std::int64_t>
    void apply_rows_with_right(const buffer_handle* l, std::size_t n, const One& r, const buffer_handle& null,
                               column_vector<buffer_handle>& out) const
    {
        rows->join_each(l, n, r, false, null, out);
    }
    template <typename One>
    requires std::same_as<One, buffer_handle> || std::same_as<One, std::int64_t>
    void apply_rows_with_left(const One& l, const buffer_handle* r, std::size_t n, const buffer_handle& null,
                              column_vector<buffer_handle>& out) const
    {
        rows->join_each(r, n, l, true, null, out);
    }
};

} // namespace zdr::query::ops
