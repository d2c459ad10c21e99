// The operand rules of the expression grammar: postfix steps, primary
// operands, IF, calls, names, sub-selects, FIND operands and IN lists.
#include "zdr/query/grammar/expression/expression_actions.hpp"
#include "zdr/query/grammar/expression/expression_grammar.hpp"
#include "zdr/query/grammar/expression/lookahead.hpp"
#include "zdr/query/grammar/expression/parse_state.hpp"
#include "zdr/query/grammar/rule_unit.hpp"

namespace zdr::query {

namespace nodes = ::zdr::query::grammar; // the node makers

namespace {

using detail::accumulated;
using detail::at_c;

// _val = binary(".", _val, member): f(x).y, (a).*
struct member_step {
    template <typename Context>
    void operator()(std::string& member, Context& context, bool&) const
    {
        ast::node& object = accumulated(context);
        object = nodes::make_member_access(std::move(object), std::move(member));
        detail::check_depth(object);
    }
};

// _val = window(_val, text): x OVER (w)
struct window_step {
    template <typename Context>
    void operator()(std::string& text, Context& context, bool&) const
    {
        ast::node& function = accumulated(context);
        function = nodes::make_window(std::move(function), std::move(text));
        detail::check_depth(function);
    }
};

// Copies the matched range into the rule's string.
struct raw_text {
    template <typename Context>
    void operator()(const boost::iterator_range<grammar_iterator>& range, Context& context, bool&) const
    {
        at_c<0>(context.attributes).assign(range.begin(), range.end());
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

// Member names after a dot, and the postfix steps on an operand: `.member`
// and `OVER (window)`.
void expression_grammar::define_postfix()
{
    using detail::keep_node;
    using detail::word;
    namespace ascii = qi::ascii;

    const auto name_start = qi::copy(ascii::alpha | qi::char_('_') | qi::char_('$'));
    const auto name_char = qi::copy(ascii::alnum | qi::char_('_') | qi::char_('$'));

    // "*", a plain name as written ($Total keeps its case), or a quoted name.
    member_name =
        qi::string(
            "*")[([](std::string& star, auto& context, bool&) { at_c<0>(context.attributes) = std::move(star); })] |
        qi::raw[qi::lexeme[name_start >> *name_char]][raw_text{}] |
        sub.identifier[(
            [](std::string& name, auto& context, bool&) { at_c<0>(context.attributes) = std::move(name); })];

    postfix_operand = primary_operand[keep_node{}] >>
                      *(detail::first_byte_in(&detail::postfix_first_bytes) >>
                        ((qi::lit('.') >> member_name)[member_step{}] |
                         (word("over") >> qi::lit('(') >> window_text >> qi::lit(')'))[window_step{}]));

    // At most one level of parentheses inside; white space kept after the
    // first character.
    window_text =
        qi::raw[qi::lexeme[*((qi::char_ - qi::char_("()")) |
                             (qi::char_('(') >> *(qi::char_ - qi::char_("()")) >> qi::char_(')')))]][raw_text{}];
}

// The primary operands: an address, a sub-select, a parenthesized chain, IF,
// a call, a qualified star, `*` and a column.
void expression_grammar::define_primary()
{
    using detail::keep_node;
    using detail::keyword;
    using detail::make;
    using detail::word;

    // Each form is tried only where its first byte stands: a failed try
    // still builds and drops the attributes of the whole form.
    const detail::first_byte_in at_i(&detail::letter_i_bytes);
    const detail::first_byte_in at_paren(&detail::open_paren_bytes);
    primary_operand =
        (at_i >> sub.ipv4)[make([](std::uint32_t address) { return nodes::make_ipv4(address); })] |
        (at_paren >> sub_select_operand)[keep_node{}] |
        (at_paren >> qi::lit('(') >> nested_chain >>
         qi::lit(')'))[make([](ast::node inner) { return nodes::make_parenthesized(std::move(inner)); })] |
        (at_i >> if_expression)[keep_node{}] |
        // A plain name followed by neither "(" nor "." is a column: the call
        // and the qualified star are not tried on it.
        (detail::name_followed_by(&detail::call_follow_bytes) >> function_call)[keep_node{}] |
        (detail::name_followed_by(&detail::dot_follow_bytes) >> qualified_star)[keep_node{}] |
        qi::lit('*')[([](boost::spirit::unused_type, auto& context, bool&) {
            accumulated(context) = nodes::make_identifier("*");
        })] |
        (!(keyword("if") | keyword("then") | keyword("else")) >>
         sub.column)[make([](identifier column) { return ast::node(std::move(column)); })];

    if_expression = (word("if") >> nested_chain >> word("then") >> nested_chain >> word("else") >>
                     nested_chain)[([](auto& parts, auto& context, bool&) {
        accumulated(context) =
            nodes::make_ternary("if", std::move(at_c<0>(parts)), std::move(at_c<1>(parts)), std::move(at_c<2>(parts)));
    })];
}

// Calls and their names, the qualified star, sub-selects, FIND operands and
// IN lists.
void expression_grammar::define_calls()
{
    using detail::keyword;
    using detail::make;

    argument_list = (nested_chain % qi::lit(','))[([](std::vector<ast::node>& arguments, auto& context, bool&) {
                        at_c<0>(context.attributes) = std::move(arguments);
                    })] |
                    qi::eps;

    function_name = (sub.identifier >> -(qi::lit('.') >> member_name))[([](auto& parts, auto& context, bool&) {
        auto& member = at_c<1>(parts); // boost::optional
        at_c<0>(context.attributes) = nodes::join_function_name(
            std::move(at_c<0>(parts)), member ? std::optional<std::string>(std::move(*member)) : std::nullopt);
    })];

    function_call =
        (function_name >> qi::lit('(') >> argument_list >> qi::lit(')'))[([](auto& parts, auto& context, bool&) {
            accumulated(context) = nodes::make_call(std::move(at_c<0>(parts)), std::move(at_c<1>(parts)));
        })];

    qualified_star =
        (sub.identifier >> qi::lit('.') >>
         qi::lit('*'))[make([](std::string table) { return nodes::make_qualified_star(std::move(table), "*"); })];

    sub_select_operand = (qi::lit('(') >> keyword("select") >> nested_chain >> keyword("from") >> sub.column >>
                          keyword("in") >> sub.time_range >> qi::lit(')'))[([](auto& parts, auto& context, bool&) {
        accumulated(context) =
            nodes::make_subquery(std::move(at_c<0>(parts)), std::move(at_c<1>(parts)), std::move(at_c<2>(parts)));
    })];

    find_operand = sub.find_request[make([](find_request request) { return nodes::make_find(std::move(request)); })];

    literal_list =
        (qi::lit('(') >> (signed_literal % qi::lit(',')) >>
         qi::lit(')'))[make([](std::vector<ast::node> items) { return nodes::make_list(std::move(items)); })];
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query
