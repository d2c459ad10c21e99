#include "zdr/query/grammar/select/select_rule.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "zdr/query/grammar/expression/client_function_rule.hpp"
#include "zdr/query/grammar/expression/over_parser.hpp"
#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/select/condition_clause_parsers.hpp"
#include "zdr/query/grammar/select/group_by_parser.hpp"
#include "zdr/query/grammar/select/interpolate_clause_rule.hpp"
#include "zdr/query/grammar/select/joined_from_parser.hpp"
#include "zdr/query/grammar/select/order_by_parser.hpp"
#include "zdr/query/grammar/select/restrict_to_parser.hpp"
#include "zdr/query/grammar/statements/statement_grammar_owner.hpp"
#include "zdr/query/grammar/time/time_range_rules.hpp"
#include "zdr/query/grammar/typed_parser.hpp"

namespace zdr::query::grammar {

// The clause grammars, in three groups of about equal building time (each
// a millisecond or less, most of it memory allocation), built side by side
// (build_clauses); each with the owner's context.
struct select_rule::clauses {
    struct list_part {
        explicit list_part(error_context* context)
            : select_list{context}, restrict_to{context}, group_by{context}, interpolate{context}, window{context}
        {}

        client_functions_rule select_list;
        zdr::query::restrict_to_parser restrict_to;
        zdr::query::group_by_parser group_by;
        interpolate_clause_rule interpolate;
        zdr::query::named_window_parser window;
    };
    struct source_part {
        explicit source_part(error_context* context)
            : from{context}, time_ranges{context}, prewhere{context}, where{context}
        {}

        zdr::query::joined_from_parser from;
        time_ranges_rule time_ranges;
        zdr::query::pre_where_parser prewhere;
        zdr::query::where_parser where;
    };
    struct tail_part {
        explicit tail_part(error_context* context) : pivot{context}, having{context}, order_by{context} {}

        client_function_rule pivot;
        zdr::query::having_parser having;
        zdr::query::order_by_parser order_by;
    };

    std::unique_ptr<const list_part> list;
    std::unique_ptr<const source_part> source;
    std::unique_ptr<const tail_part> tail;
};

namespace {

constexpr std::string_view select_list_label = "'*', column_name or function(column_name), ...";
constexpr std::string_view pivot_label = "ON column_name";
constexpr std::string_view limit_label = "max_rows_count";
constexpr std::string_view offset_label = "skipped_rows_count";

constexpr bool is_space(char ch) noexcept { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

constexpr bool is_word_char(char ch) noexcept
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
}

constexpr char ascii_lower(char ch) noexcept
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

void skip_space(iterator& p, iterator last) noexcept
{
    while (p != last && is_space(*p)) ++p;
}

// The whole word `lower` in any ASCII case after white space; `p` moves past
// it only on a match.
bool match_keyword(iterator& p, iterator last, std::string_view lower) noexcept
{
    iterator q = p;
    skip_space(q, last);
    for (const char letter : lower) {
        if (q == last || ascii_lower(*q) != letter) return false;
        ++q;
    }
    if (q != last && is_word_char(*q)) return false;
    p = q;
    return true;
}

// Decimal digits whose value fits in 64 bits; no sign. A longer value is not
// read at all.
bool read_unsigned(iterator& p, iterator last, std::uint64_t& out) noexcept
{
    iterator q = p;
    std::uint64_t value = 0;
    while (q != last && *q >= '0' && *q <= '9') {
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(*q - '0'), &value))
            return false;
        ++q;
    }
    if (q == p) return false;
    out = value;
    p = q;
    return true;
}

// Runs a clause rule from `p`; `p` moves only on a match.
template <typename Rule, typename Attribute>
bool run(const Rule& rule, iterator& p, iterator last, Attribute& attribute)
{
    iterator q = p;
    boost::spirit::unused_type context;
    if (!rule.parse(q, last, context, compiled_skipper{}, attribute)) return false;
    p = q;
    return true;
}

// The syntax error of a required element that is missing at `p` (after the
// white space there).
[[noreturn]] void expected_at(iterator p, iterator last, const char* what)
{
    skip_space(p, last);
    boost::throw_exception(qi::expectation_failure<iterator>(p, last, boost::spirit::info(what)));
}

// The SELECT rule as one pass over the text: every clause is tried once, in
// order, and fills its own field of a fresh record, whose defaults are those
// of an omitted clause.
struct select_statement_parser : typed_parser<select_statement_parser, ast::parsed_select> {
    const select_rule* owner;

    explicit select_statement_parser(const select_rule* o) noexcept : owner{o} {}

    template <typename Context, typename Skipper, typename Attribute>
    bool parse(iterator& first, const iterator& last, Context&, const Skipper& skipper, Attribute& attr) const
    {
        qi::skip_over(first, last, skipper);
        iterator p = first;
        if (!match_keyword(p, last, "select")) return false;
        ast::parsed_select record;
        read_clauses(p, last, record);
        boost::spirit::traits::assign_to(std::move(record), attr);
        first = p;
        return true;
    }

    void read_clauses(iterator& p, iterator last, ast::parsed_select& record) const
    {
        const select_rule::clauses& parts = *owner->parts;
        const auto& listed = *parts.list;
        const auto& source = *parts.source;
        const auto& tail = *parts.tail;
        const auto label = [this](std::string_view text) { expect_parser_base::expect(owner, text); };

        label(select_list_label);
        if (!run(listed.select_list.start, p, last, record.select_list)) expected_at(p, last, "client functions");

        if (match_keyword(p, last, "from") && !run(source.from.start, p, last, record.from))
            expected_at(p, last, "FROM clause");
        if (match_keyword(p, last, "in") && !run(source.time_ranges.start, p, last, record.time_ranges))
            expected_at(p, last, "time range(s)");

        run(source.prewhere.start, p, last, record.prewhere);
        run(source.where.start, p, last, record.where);
        run(listed.restrict_to.start, p, last, record.restrict_to);
        run(listed.group_by.start, p, last, record.group_by);

        interpolation_clause interpolation;
        if (run(listed.interpolate.start, p, last, interpolation)) record.interpolation = interpolation;

        if (match_keyword(p, last, "pivot")) {
            label(pivot_label);
            if (!match_keyword(p, last, "on")) expected_at(p, last, "ON");
            client_function pivot;
            if (!run(tail.pivot.start, p, last, pivot)) expected_at(p, last, "client function");
            record.pivot = std::move(pivot);
        }

        run(tail.having.start, p, last, record.having);

        named_window window;
        if (run(listed.window.start, p, last, window)) {
            record.windows.push_back(std::move(window));
            for (;;) {
                iterator q = p;
                skip_space(q, last);
                if (q == last || *q != ',') break;
                ++q;
                named_window next;
                if (!run(listed.window.start, q, last, next)) break;
                record.windows.push_back(std::move(next));
                p = q;
            }
        }

        run(tail.order_by.start, p, last, record.order_by);

        if (match_keyword(p, last, "limit")) {
            label(limit_label);
            skip_space(p, last);
            if (!read_unsigned(p, last, record.limit)) expected_at(p, last, "unsigned-integer");
        }
        if (match_keyword(p, last, "offset")) {
            label(offset_label);
            skip_space(p, last);
            if (!read_unsigned(p, last, record.offset)) expected_at(p, last, "unsigned-integer");
        }
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("unnamed-rule");
    }
};

// The clause groups, two of them on threads of their own: a SELECT grammar
// is built once a process, and a new process's first statement waits for it.
// A group that fails to build fails the whole, once every thread is done.
[[nodiscard]] const select_rule::clauses* build_clauses(error_context* context)
{
    using clauses = select_rule::clauses;
    auto parts = std::make_unique<clauses>();
    std::exception_ptr source_failed;
    std::exception_ptr tail_failed;
    std::exception_ptr list_failed;
    {
        const auto build = [context](auto& part, std::exception_ptr& failed) noexcept {
            try {
                part = std::make_unique<typename std::remove_cvref_t<decltype(part)>::element_type>(context);
            } catch (...) {
                failed = std::current_exception();
            }
        };
        std::optional<std::jthread> source_thread;
        std::optional<std::jthread> tail_thread;
        try {
            source_thread.emplace([&] { build(parts->source, source_failed); });
            tail_thread.emplace([&] { build(parts->tail, tail_failed); });
        } catch (const std::exception&) {
            // No thread to be had: what is left is built here.
        }
        build(parts->list, list_failed);
        if (!source_thread) build(parts->source, source_failed);
        if (!tail_thread) build(parts->tail, tail_failed);
    }
    for (const std::exception_ptr& failed : {list_failed, source_failed, tail_failed})
        if (failed) std::rethrow_exception(failed);
    return parts.release();
}

} // namespace

ZDR_SPIRIT_RULES_BEGIN

select_rule::select_rule(error_context* context) : labelled_grammar(context, "SELECT"), parts{build_clauses(context)}
{
    start %= select_statement_parser(this);
}

ZDR_SPIRIT_RULES_END

select_rule::~select_rule() = default;

} // namespace zdr::query::grammar

namespace zdr::query::grammar {

ZDR_STATEMENT_GRAMMAR(make_select_grammar, select_rule)

} // namespace zdr::query::grammar
