// Semantic actions as plain function objects (no Phoenix).
//
// Qi calls an action with (attribute, context, pass). A rule whose action
// writes the synthesized attribute through these helpers is defined with
// "=": with "%=" Qi would copy the subject's attribute over it afterwards.
// A rule without actions that should pass its subject's attribute through
// is defined with "%=".
#pragma once

#include <optional>
#include <utility>

#include <boost/fusion/include/at_c.hpp>

namespace zdr::query::grammar {

// Stores f(attribute) as the rule's synthesized attribute (_val). f may take
// the attribute by non-const reference and move its parts out (the
// attribute is a temporary of the rule's sequence, dropped after the action).
template <typename F>
struct assign_action {
    F f;

    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        boost::fusion::at_c<0>(context.attributes) = f(attribute);
    }
};

template <typename F>
assign_action<F> assign(F f)
{
    return assign_action<F>{std::move(f)};
}

// f(attribute) returns an optional value: stored as _val when present, a
// quiet mismatch when empty.
template <typename F>
struct assign_if_action {
    F f;

    template <typename Attribute, typename Context>
    void operator()(const Attribute& attribute, Context& context, bool& pass) const
    {
        if (auto value = f(attribute))
            boost::fusion::at_c<0>(context.attributes) = std::move(*value);
        else
            pass = false;
    }
};

template <typename F>
assign_if_action<F> assign_if(F f)
{
    return assign_if_action<F>{std::move(f)};
}

// The same action, named where f moves the parts out.
template <typename F>
assign_action<F> build(F f)
{
    return assign_action<F>{std::move(f)};
}

// Moves an optional clause's list into `list`; a clause not written leaves
// it empty.
template <typename List, typename Optional>
void take_optional_list(List& list, Optional& clause)
{
    if (clause)
        list = std::move(*clause);
    else
        list.clear();
}

} // namespace zdr::query::grammar
