#include "zdr/query/analysis/conditions/condition_folding.hpp"

#include "zdr/query/expression/constant_folding.hpp"
#include "zdr/query/expression/factories.hpp"

namespace zdr::query {

condition_truth classify_condition(const conditional_expression& condition) noexcept
{
    switch (constant_truth_value(condition)) {
    case 1: return condition_truth::always_true;
    case 2: return condition_truth::always_false;
    default: return condition_truth::evaluate;
    }
}

conditional_expression make_and_condition(conditional_expression left, conditional_expression right)
{
    return conditional_expression(make_conditional_and_node(std::move(left), std::move(right)));
}

zdr_error_t fold_condition_slots(condition_fold_input& input)
{
    analysis_context& c = input.context;
    fold_constants_in_place(c.prewhere);
    if (input.asof_join) {
        c.client_where = fold_constants(std::move(c.where));
        c.where = make_true_condition();
    } else {
        fold_constants_in_place(c.where);
        c.client_where = make_true_condition();
    }
    if (input.restriction == kernel::restriction_type::none) {
        conditional_expression both = make_and_condition(std::move(c.prewhere), std::move(c.where));
        c.prewhere = make_true_condition();
        c.where = fold_constants(std::move(both));
    }
    c.prewhere_truth = classify_condition(c.prewhere);
    c.where_truth = classify_condition(c.where);
    c.client_where_truth = classify_condition(c.client_where);

    c.restriction.type = input.restriction;
    c.restriction.column = input.restriction_column;
    c.restriction.restricted_columns = input.restricted_columns;

    fold_constants_in_place(c.having);
    c.having_truth = classify_condition(c.having);
    return zdr_e_ok;
}

} // namespace zdr::query
