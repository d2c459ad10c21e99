/*
 * Builds the FIND(...) grammar from small rules that together fill one find_request. Each
 * criterion rule turns its text into a find_request::criterion, and start appends these to
 * criteria in reading order. Past its first keyword a criterion is joined with >, so a later
 * mismatch raises a syntax error instead of trying another branch; the expected() steps store the
 * label that error names. The helpers at the end recognise $table and build the NOT TAG term.
 */
#include "zdr/query/grammar/find/find_parser.hpp"

#include "zdr/query/grammar/lexical/label_action.hpp"
#include "zdr/query/grammar/lexical/symbols_parser_def.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/util/names.hpp"

namespace zdr::query {

// Pairs with the extern template declaration in the header: units that include it rely on this one
// for the instantiated code.
template class symbols_parser<zdr::kernel::entry_type>;

namespace {

// Stores the parsed value (moved) as the rule's attribute.
struct keep {
    // A template because tag_criterion passes a find_request::tag and positive_criterion a
    // finished criterion. The pass flag is left alone, so the match stands.
    template <typename Attribute, typename Context>
    void operator()(Attribute& value, Context& context, bool&) const
    {
        at_c<0>(context.attributes) = std::move(value);
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

find_parser::find_parser(::zdr::query::grammar::error_context* context)
    : labelled_grammar(context, "find"), entry_type("entry_type", zdr::kernel::entry_type_names, context)
{
    namespace ascii = qi::ascii;

    // qi::copy makes the returned expression own its parts; without it they would refer to
    // temporaries that end with the lambda.
    const auto expected = [this](std::string_view text) { return qi::copy(qi::eps[label(text)]); };

    tag_name = (quoted_string[([](std::string& text, auto& ctx, bool&) {
                    at_c<0>(ctx.attributes).parts.emplace_back(std::move(text));
                })] |
                tag_identifier[([](zdr::query::identifier& name, auto& ctx, bool& pass) {
                    pass = ::zdr::query::grammar::is_table_identifier(name);
                    if (pass) at_c<0>(ctx.attributes).parts.emplace_back(std::move(name));
                })]) >>
               *(expected("'||'") >> qi::lit("||") >>
                 (quoted_string[([](std::string& text, auto& ctx, bool&) {
                      at_c<0>(ctx.attributes).parts.emplace_back(std::move(text));
                  })] |
                  tag_identifier[([](zdr::query::identifier& name, auto& ctx, bool& pass) {
                      // A refused name gives back its "||" too: in TAG = 'a' || foo the tag name
                      // ends after 'a', and start then fails at the "||", where it wants AND or
                      // ')'.
                      pass = ::zdr::query::grammar::is_table_identifier(name);
                      if (pass) at_c<0>(ctx.attributes).parts.emplace_back(std::move(name));
                  })]));

    tag_criterion =
        (ascii::no_case["tag"] > expected("'='") > qi::lit('=') > expected("quoted_tag_name") > tag_name)[keep{}];
    prefix_criterion = (ascii::no_case["prefix"] > expected("'='") > qi::lit('=') > expected("quoted_prefix_name") >
                        quoted_string)[(
        [](std::string& text, auto& ctx, bool&) { at_c<0>(ctx.attributes) = find_request::prefix{std::move(text)}; })];
    suffix_criterion = (ascii::no_case["suffix"] > expected("'='") > qi::lit('=') > expected("quoted_suffix_name") >
                        quoted_string)[(
        [](std::string& text, auto& ctx, bool&) { at_c<0>(ctx.attributes) = find_request::suffix{std::move(text)}; })];
    // No expected() step stands before entry_type, since that parser was given the context and
    // stores its own label.
    type_criterion = (ascii::no_case["type"] > expected("'='") > qi::lit('=') >
                      entry_type)[([](zdr::kernel::entry_type type, auto& ctx, bool&) {
        at_c<0>(ctx.attributes) = find_request::entry_type{type};
    })];
    positive_criterion =
        tag_criterion[keep{}] | prefix_criterion[keep{}] | suffix_criterion[keep{}] | type_criterion[keep{}];
    not_tag_criterion =
        (ascii::no_case["not"] > expected("TAG") > tag_criterion)[([](find_request::criterion& tag, auto& ctx, bool&) {
            // tag_criterion stores nothing but a tag, so this std::get cannot meet another
            // alternative.
            at_c<0>(ctx.attributes) = ::zdr::query::grammar::negate_tag(std::get<find_request::tag>(tag));
        })];
    // The expected() steps are semantic actions, which turn off attribute passing under plain =;
    // %= keeps it on. The words carry no value, so qi::attr supplies it.
    recursive_setting %= ascii::no_case["recursive"] > expected("'='") > qi::lit('=') > expected("TRUE or FALSE") >
                         ((ascii::no_case["true"] >> qi::attr(true)) | (ascii::no_case["false"] >> qi::attr(false)));

    const auto add = [](find_request::criterion& criterion, auto& ctx, bool&) {
        at_c<0>(ctx.attributes).criteria.push_back(std::move(criterion));
    };
    const auto item = qi::copy(positive_criterion[add] | not_tag_criterion[add]);
    // FIND(TAG = 'a' AND NOT TAG = 'b', RECURSIVE = TRUE) yields two criteria, a tag and a
    // negation, and sets recursive; without the comma part recursive is not touched.
    start = ascii::no_case["find"] > expected("(find_expression AND ...)") > qi::lit('(') >
            expected("TYPE, PREFIX, TAG or NOT TAG") > item > expected("AND or ')'") >
            *(ascii::no_case["and"] > expected("TYPE, PREFIX, TAG or NOT TAG") > item > expected("AND or ')'")) >
            -(qi::lit(',') > expected("RECURSIVE") > recursive_setting[([](bool recursive, auto& ctx, bool&) {
                  at_c<0>(ctx.attributes).recursive = recursive;
              })]) > qi::lit(')');
}

ZDR_SPIRIT_RULES_END

} // namespace zdr::query

namespace zdr::query::grammar {

bool is_table_identifier(const zdr::query::identifier& value) noexcept
{
    return value.table_name.empty() && value.path.empty() && value.column_name == "$table";
}

zdr::query::find_request::criterion negate_tag(const zdr::query::find_request::tag& tag)
{
    // The argument is const, so the move below empties this copy and the caller's tag stays whole.
    zdr::query::find_request::tag copy = tag;
    return zdr::query::find_request::negation<zdr::query::find_request::tag>{std::move(copy)};
}

} // namespace zdr::query::grammar
