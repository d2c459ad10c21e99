// The four ordering comparisons, 1 when the operator's predicate holds for
// the left and right values, else 0 (ops/ordering_rules.hpp for each pair of
// value types):
//
//   "<"   less            the left value before the right one
//   "<="  less_equal      before or equal to it
//   ">"   greater         after it
//   ">="  greater_equal   after or equal to it
#pragma once

#include <string_view>

#include "zdr/query_results/kernels/executor/result_rules.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/query_results/kernels/ops/ordering_rules.hpp"

namespace zdr::query::ops {

struct ordering_texts {
    std::string_view name;
    std::string_view printed;
};

[[nodiscard]] constexpr ordering_texts texts_of(order_predicate p) noexcept
{
    switch (p) {
    case order_predicate::less: return {"less", "<"};
    case order_predicate::less_equal: return {"less_equal", "<="};
    case order_predicate::greater: return {"greater", ">"};
    case order_predicate::greater_equal: return {"greater_equal", ">="};
    }
    return {};
}

// The record of the ordering operator of predicate P and operation tag Tag.
template <order_predicate P, typename Tag>
struct ordering_operator : ordering_rules<P> {
    using tag = Tag;
    static constexpr std::string_view name = texts_of(P).name;
    static constexpr std::string_view printed = texts_of(P).printed;
    static constexpr result_rule rule = result_rule::comparison;
};

struct less : ordering_operator<order_predicate::less, query::less> {};
struct less_equal : ordering_operator<order_predicate::less_equal, query::less_equal> {};
struct greater : ordering_operator<order_predicate::greater, query::greater> {};
struct greater_equal : ordering_operator<order_predicate::greater_equal, query::greater_equal> {};

} // namespace zdr::query::ops
