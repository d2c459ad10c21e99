// The label step of the statement grammars: qi::eps[label(this, "TTL")].
//
// Like every eps it first skips white space in place (under the rule's
// skipper), then stores the text as the current expectation label of the
// grammar's error context. It consumes nothing else and never fails. An
// element that follows a label step as an element of its own is therefore
// tried (and reported) after that white space, while a label grouped with
// its element, (eps[label(...)] >> keyword), is reported before it.
#pragma once

#include <string_view>

#include "zdr/query/grammar/lexical/error_context.hpp"

namespace zdr::query::grammar {

struct label_action {
    const expect_parser_base* owner;
    std::string_view text; // a literal or a member string of the owner

    template <typename Attribute, typename Context>
    void operator()(const Attribute&, Context&, bool&) const noexcept
    {
        expect_parser_base::expect(owner, text);
    }
};

[[nodiscard]] inline label_action label(const expect_parser_base* owner, std::string_view text) noexcept
{
    return label_action{owner, text};
}

} // namespace zdr::query::grammar
