// Semantic actions that write one member of the record a statement rule
// yields: element[to_member<&record::tables>{}]. The rule is defined with
// "=" and its attribute is the caller's record, so each clause lands in its
// member as soon as it has been read.
#pragma once

#include <utility>

#include <boost/fusion/include/at_c.hpp>

namespace zdr::query::grammar {

// record.*Member = the element's attribute (moved).
template <auto Member>
struct to_member {
    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        (boost::fusion::at_c<0>(context.attributes).*Member) = std::move(attribute);
    }
};

// record.*Member = value, whatever the element read.
template <auto Member, typename Value>
struct set_member {
    Value value;

    template <typename Attribute, typename Context>
    void operator()(const Attribute&, Context& context, bool&) const
    {
        (boost::fusion::at_c<0>(context.attributes).*Member) = value;
    }
};

// record.*Member.push_back(the element's attribute).
template <auto Member>
struct push_member {
    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        (boost::fusion::at_c<0>(context.attributes).*Member).push_back(std::move(attribute));
    }
};

// (leading > rest)[leading_into<&record::table_name>{}]: the record `rest`
// read, with what `leading` read moved into record.*Member.
template <auto Member>
struct leading_into {
    template <typename Attribute, typename Context>
    void operator()(Attribute& attribute, Context& context, bool&) const
    {
        auto& record = boost::fusion::at_c<0>(context.attributes);
        record = std::move(boost::fusion::at_c<1>(attribute));
        record.*Member = std::move(boost::fusion::at_c<0>(attribute));
    }
};

} // namespace zdr::query::grammar
