/*
 * Turns expression text into query values in three steps: the component reads a tree, the raw
 * parser pairs it with the text it covered, and an action converts the tree. When the conversion
 * refuses, the action fails the rule and uses the kept text to note in the error context which
 * call was refused, if one is found. The raw expression grammars stop after the second step and
 * hand over text and tree.
 */
#include "zdr/query/grammar/expression/entry_rules.hpp"

#include <algorithm>

#include "zdr/query/from_ast/condition_from_ast.hpp"
#include "zdr/query/from_ast/expression_from_ast.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"

namespace zdr::query::grammar {

void note_unknown_function(const expect_parser_base* owner, const ast::node& tree, iterator where, iterator end)
{
    std::string name = zdr::query::first_unknown_function(tree);
    std::string expected;
    if (name.empty()) {
        std::optional<zdr::query::refused_call> refused = zdr::query::first_refused_window(tree);
        if (!refused) return;
        name = std::move(refused->name);
        expected = std::move(refused->expected);
    }
    // The caret goes to the call: the name (any case) and its parenthesis.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Needs `name` in lower case, as the source byte alone is folded. In "1 + FOO (x)" the name
    // foo matches at offset 4, and the blank before "(" is skipped. The strict ">" leaves room for
    // a parenthesis after the name. With no match, `where` stays at the start of the expression.
    for (iterator at = where; static_cast<std::size_t>(end - at) > name.size(); ++at) {
        if (!std::equal(name.begin(), name.end(), at, [&](char a, char b) { return a == lower(b); })) continue;
        iterator after = at + name.size();
        while (after != end && (*after == ' ' || *after == '\t' || *after == '\n' || *after == '\r')) ++after;
        if (after != end && *after == '(') {
            where = at;
            break;
        }
    }
    if (error_context* target = resolve_error_context(owner->context())) {
        // The three fields are set together, so nothing of an earlier note survives in them; the
        // expected text is empty for an unknown function.
        target->unknown_function = std::move(name);
        target->unknown_function_at = where;
        target->refused_call_expected = std::move(expected);
    }
}

namespace {

// The tree's conversion as the rule's value; a refused tree fails the rule
// and leaves the note of an unknown function.
template <class Convert>
struct convert_raw {
    const expect_parser_base* owner;
    Convert convert;

    template <typename Context>
    void operator()(const raw_node& raw, Context& context, bool& pass) const
    {
        if (auto built = convert(raw.second)) {
            boost::fusion::at_c<0>(context.attributes) = std::move(*built);
            return;
        }
        pass = false;
        note_unknown_function(owner, raw.second, raw.first.begin(), raw.first.end());
    }
};

template <class Convert>
convert_raw<Convert> converted(const expect_parser_base* owner, Convert convert)
{
    return {owner, std::move(convert)};
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

expression_rule::expression_rule(error_context* context)
    : labelled_grammar(context, "expression"), component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    // Holds the address of `node`, as `node` holds the component's pointer: the grammar must stay
    // where it was built, and the component must live as long as the rules are used.
    raw %= with_raw_parser<ast_node_rule>(&node);
    start = raw[converted(this, [](const ast::node& tree) { return zdr::query::expression_from_ast(tree); })];
}

condition_rule::condition_rule(error_context* context)
    : labelled_grammar(context, "condition"), component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    raw %= with_raw_parser<ast_node_rule>(&node);
    start = raw[converted(this, [](const ast::node& tree) { return zdr::query::condition_from_ast(tree); })];
}

raw_expression_rule::raw_expression_rule(error_context* context)
    : labelled_grammar(context, "named expression"), component{make_expression_component(context)}
{
    node %= ast_node_spirit_parser(component.get());
    start %= with_raw_parser<ast_node_rule>(&node);
}

raw_expression_list_rule::raw_expression_list_rule(error_context* context)
    : labelled_grammar(context, "named expressions"), item{context}
{
    // One item grammar, and so one expression component, serves the whole list.
    start %= item % boost::spirit::qi::lit(',');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query::grammar
