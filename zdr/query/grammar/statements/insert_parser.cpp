/*
 * Parses INSERT, leaving to hand-written code the part that plain rules cannot express: each row
 * must have as many values as there are column names. The rules read the words up to the table
 * name, then body hands over to insert_body_parser, which calls back into the grammar's own rules
 * for the SELECT, names and values. It works on copies of the iterator and moves the caller's only
 * once the whole body is accepted. Errors that must end the parse are thrown, while a false return
 * lets the caller decide.
 */
#include "zdr/query/grammar/statements/insert_parser.hpp"

#include <utility>

#include <fmt/format.h>

#include "zdr/query/grammar/expression/update_assignments_rule.hpp"
#include "zdr/query/grammar/lexical/keyword.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/statements/record_actions.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

namespace {

// Throws the exception that Spirit's own expectation points throw, so a refusal by the
// hand-written code takes the same path as one by a rule.
[[noreturn]] void refuse_at(grammar_iterator position, grammar_iterator last)
{
    boost::throw_exception(qi::expectation_failure<grammar_iterator>(position, last, boost::spirit::info("insert")));
}

// The body of INSERT after the table name. Written out by hand: the count
// of names read by the column list decides which rows are taken, and that
// count belongs to the parse.
struct insert_body_parser : typed_parser<insert_body_parser, ast::parsed_insert_table> {
    // Points back at the grammar whose rule holds this parser, so the grammar must stay at the
    // same address for as long as it is used.
    const insert_table_parser* owner;

    explicit insert_body_parser(const insert_table_parser* o) noexcept : owner{o} {}

    // One parenthesized row: false (position unchanged) without "(" or when
    // its count of values differs from `names`.
    template <typename Skipper>
    bool row(grammar_iterator& first, grammar_iterator last, const Skipper& skipper, std::size_t names,
             std::vector<conditional_expression>& values) const
    {
        grammar_iterator it = first;
        qi::skip_over(it, last, skipper);
        if (it == last || *it != '(') return false;
        ++it;
        boost::spirit::unused_type context;
        std::vector<conditional_expression> read;
        // Once "(" is read at least one value is required, so "()" is a syntax error and not a
        // false return.
        if (!owner->value_list.parse(it, last, context, skipper, read)) refuse_at(it, last);
        expect_parser_base::expect(owner, "')'");
        qi::skip_over(it, last, skipper);
        if (it == last || *it != ')') refuse_at(it, last);
        ++it;
        if (read.size() != names) {
            // The text is made at run time, so it is kept in the error record itself and label is
            // set from there. With no error record the row is still turned down, just without this
            // label.
            if (error_context* target = resolve_error_context(owner->context())) {
                target->owned_label = fmt::format("{} values instead of {}", names, read.size());
                target->label = target->owned_label;
            }
            return false;
        }
        // The outputs change only here, so a row that was turned down leaves the caller's position
        // and values as they were.
        values = std::move(read);
        first = it;
        return true;
    }

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(grammar_iterator& first, const grammar_iterator& last, Context&, const Skipper& skipper,
               Attribute& attr) const
    {
        qi::skip_over(first, last, skipper);
        const grammar_iterator start = first;
        grammar_iterator it = first;
        boost::spirit::unused_type context;
        ast::parsed_insert_table record;

        // A SELECT is tried first and is optional; whether it may stand alone is settled by the
        // final test, after the other parts have been looked for.
        ast::parsed_select select;
        const bool has_select = owner->select_grammar.start.parse(it, last, context, skipper, select);
        if (has_select) record.select = std::move(select);

        bool has_columns = false;
        grammar_iterator p = it;
        qi::skip_over(p, last, skipper);
        if (p != last && *p == '(') {
            ++p;
            if (!owner->column_list.parse(p, last, context, skipper, record.columns)) refuse_at(p, last);
            qi::skip_over(p, last, skipper);
            if (p == last || *p != ')') refuse_at(p, last);
            it = ++p;
            has_columns = true;
        }

        // Stored before the keyword is tried, so it is the label in force when a column list is
        // not followed by VALUES.
        expect_parser_base::expect(owner, "VALUES");
        grammar_iterator v = it;
        const bool has_values = owner->values_keyword.parse(v, last, context, skipper, boost::spirit::unused);
        if (has_values) {
            expect_parser_base::expect(owner, "(absolute_time, column_value, ...), ...");
            qi::skip_over(v, last, skipper);
            std::vector<conditional_expression> values;
            // Without a column list the expected count is 0, and a row holds at least one value,
            // so "VALUES (1)" directly after the table name is refused here.
            if (!row(v, last, skipper, record.columns.size(), values)) refuse_at(v, last);
            record.rows.push_back(std::move(values));
            // The comma is read on a copy and counts only if a full row follows. With two names,
            // "(1, 2), (3)" keeps one row and leaves v before the comma; a malformed row such as
            // "(1, 2), (" throws instead.
            for (;;) {
                grammar_iterator next = v;
                qi::skip_over(next, last, skipper);
                if (next == last || *next != ',') break;
                ++next;
                if (!row(next, last, skipper, record.columns.size(), values)) break;
                record.rows.push_back(std::move(values));
                v = next;
            }
            it = v;
        }

        // The first test makes columns and VALUES come together, so the second can let has_columns
        // speak for both. SELECT alone gives false, false, true and passes; nothing at all gives
        // three times false and is refused, as are all three together.
        if (has_columns != has_values || has_columns == has_select) refuse_at(start, last);
        boost::spirit::traits::assign_to(std::move(record), attr);
        first = it;
        return true;
    }

    // Spirit asks each parser component for this description when it reports a failed expectation.
    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("insert");
    }
};

} // namespace

ZDR_SPIRIT_RULES_BEGIN

insert_table_parser::insert_table_parser(error_context* context)
    : labelled_grammar(context, "insert table"), condition(context), select_grammar(context)
{
    const auto& kw = keyword_directive();

    column_list %= identifier % qi::lit(',');
    // The lookahead checks the next character without consuming it. In "1 + 2" the literal 1 is
    // followed by "+", so this rule fails and value goes back to read the whole text as a
    // condition.
    lone_literal =
        (value_literal >>
         &(qi::lit(',') |
           qi::lit(')')))[build([](const ast::literal_value& literal) { return literal_to_condition(literal); })];
    // The order matters: the first alternative that matches wins, so the literal must be tried
    // before the general condition.
    value %= lone_literal | condition;
    value_list %= value % qi::lit(',');
    values_keyword = kw[qi::ascii::no_case["values"]];
    body %= insert_body_parser(this);
    start = (kw[qi::ascii::no_case["insert"]] > qi::eps[label("INTO")] > kw[qi::ascii::no_case["into"]] >
             qi::eps[label("table_name")] > identifier > qi::eps[label("SELECT or ($timestamp, column_name, ...)")] >
             body)[leading_into<&ast::parsed_insert_table::table_name>{}];
}

ZDR_SPIRIT_RULES_END

ZDR_STATEMENT_GRAMMAR(make_insert_grammar, insert_table_parser)

} // namespace zdr::query::grammar
