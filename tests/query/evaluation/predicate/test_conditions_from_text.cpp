// Conditions parsed from text and evaluated over columns built here, bound
// the way the planner binds them (each column leaf by its slot in the
// parent node). Expected rows worked out by hand from the fixture below.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/ast/select_statement.hpp"
#include "zdr/query/evaluation/predicate/evaluate.hpp"
#include "zdr/query/expression/conditional_expression.hpp"
#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/regex_match.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/time/zone_lookup.hpp"

namespace test_conditions_from_text {

namespace {

using namespace zdr::query;

constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

zdr::query::shared_buffer buffer_of(std::string_view text)
{
    auto b = std::make_shared<zdr::buffer>(text.size());
    if (!text.empty()) std::memcpy(b->data(), text.data(), text.size());
    return b;
}

// Six rows: a double, an int64, a string, a time and a JSON column.
//   row  price    size  side     ts (UTC)               doc
//   0    100      1     buy      2024-03-31T00:30:00     {"a":{"b":"x"}}
//   1    400.5    2     sell     2024-03-31T00:59:59     {"a":5}
//   2    401      0     buy      2024-03-31T01:00:00     [7,8]
//   3    NaN      5     (empty)  2024-03-31T01:30:00     not json
//   4    500      null  buy.x    2024-01-15T12:00:00     {"a":{"b":"y"}}
//   5    9.3e18   3     sell     null                    {"a":{"b":"x"}}
// Paris leaves winter time at 2024-03-31T01:00:00Z: 00:59:59Z is 01:59:59
// local, 01:00:00Z is 03:00:00 local.
struct fixture {
    std::vector<double> price{100.0, 400.5, 401.0, std::nan(""), 500.0, 9.3e18};
    std::vector<std::int64_t> size{1, 2, 0, 5, int64_min, 3};
    std::vector<shared_buffer> side{buffer_of("buy"), buffer_of("sell"),  buffer_of("buy"),
                                    buffer_of(""),    buffer_of("buy.x"), buffer_of("sell")};
    std::vector<zdr::timespec> ts{{1711845000, 0}, {1711846799, 0}, {1711846800, 0},
                                  {1711848600, 0}, {1705320000, 0}, zdr::null_timespec};
    std::vector<std::string> docs{R"({"a":{"b":"x"}})", R"({"a":5})",         "[7,8]",
                                  "not json",           R"({"a":{"b":"y"}})", R"({"a":{"b":"x"}})"};
    std::vector<byte_range> doc;
    std::vector<const char*> names{"price", "size", "side", "ts", "doc"};
    operand_map operands;

    fixture()
    {
        for (const std::string& d : docs)
            doc.push_back({reinterpret_cast<const std::uint8_t*>(d.data()),
                           reinterpret_cast<const std::uint8_t*>(d.data()) + d.size()});
        operands[0] = std::span<const double>(price);
        operands[1] = std::span<const std::int64_t>(size);
        operands[2] = std::span<const shared_buffer>(side);
        operands[3] = std::span<const zdr::timespec>(ts);
        operands[4] = std::span<const byte_range>(doc);
    }
};

// Binds every column leaf by name and resolves the zones of AT TIME ZONE
// nodes, as statement analysis does.
void prepare(const conditional_expression& e, const conditional_expression* slot, const fixture& f,
             std::vector<leaf_binding>& out)
{
    std::visit(
        [&](const auto& v) {
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, identifier>) {
                for (std::size_t k = 0; k < f.names.size(); ++k)
                    if (v.column_name == f.names[k]) out.push_back({k, slot, std::nullopt, nullptr});
            } else if constexpr (requires {
                                     v->left;
                                     v->right;
                                 }) {
                prepare(v->left, &v->left, f, out);
                prepare(v->right, &v->right, f, out);
            } else if constexpr (requires { v->operand; }) {
                if constexpr (requires { v->op.resolved_zone; }) {
                    std::string name = v->op.zone;
                    v->op.resolved_zone = zdr::time::find_time_zone(name);
                }
                prepare(v->operand, &v->operand, f, out);
            }
        },
        e.storage());
}

// The WHERE condition of a SELECT over `text`, as the statement grammar
// builds it. Empty when the statement does not parse.
std::optional<conditional_expression> try_parse(std::string_view text)
{
    const std::string query = "SELECT price FROM t WHERE " + std::string(text);
    ast::parsed_statement statement;
    std::string message;
    if (zdr::query::grammar::parse_query(query.data(), query.data() + query.size(), statement, message)) return {};
    const auto* select = std::get_if<ast::parsed_select>(&statement);
    if (select == nullptr) return {};
    return select->where;
}

conditional_expression parse(std::string_view text)
{
    std::optional<conditional_expression> condition = try_parse(text);
    EXPECT_TRUE(condition.has_value()) << text;
    return condition ? std::move(*condition) : conditional_expression{};
}

std::string rows_of(const row_bitmap& b)
{
    std::string out;
    for (std::uint64_t i = 0; i < b.row_count; ++i) out += b.test(i) ? '1' : '0';
    return out;
}

std::expected<row_bitmap, zdr_error_t> run(const fixture& f, const conditional_expression& c)
{
    std::vector<leaf_binding> bindings;
    prepare(c, nullptr, f, bindings);
    return evaluate(c, bindings, f.operands);
}

TEST(ConditionsFromText, EachOperatorFamilySelectsItsRows)
{
    const fixture f;
    struct row {
        const char* text;
        const char* rows;
    };
    const row table[] = {
        {"price > 400.5", "001011"},
        {"price >= 400.5 AND size < 5", "011001"},
        {"price < 0 OR side = 'sell'", "010001"},
        {"price <= 400.5", "110000"},
        {"NOT size = 2", "101111"},
        {"size != 2", "101101"},
        {"size * 2 = 0", "001000"}, // the null row stays null, it does not wrap to 0
        {"size / 0 IS NULL", "111111"},
        {"size % 2 = 1", "100101"},
        {"size & 1 = 1", "100101"},
        {"-price < 0", "111011"},
        {"price - size > 400", "001001"}, // 500 - null is null, not 500 + 2^63
        {"side LIKE 'b%'", "101010"},
        {"side LIKE 'buy.x'", "000010"},
        {"side LIKE 'b_y'", "101000"},
        {"side ~ 'b.y'", "101000"},
        {"side ~ 'buy|sell'", "111001"},
        {"side ILIKE 'BUY%'", "101010"},
        {"side NOT LIKE 'b%'", "010101"},
        {"side IS NULL", "000100"},
        {"side IN ('buy', 'x')", "101000"},
        {"size IN (1, 5)", "100100"},
        {"price IN (401, 500, 9223372036854775807)", "001010"},
        {"side || '!' = 'buy!'", "101000"},
        {"doc::json->'a'->>'b' = 'x'", "100001"},
        {"doc::json->>'a' = '5'", "010000"},
        {"doc::json->>0 = '7'", "001000"},
        {"doc::json->>'a' IS NULL", "001100"},
        {"ts AT TIME ZONE 'Europe/Paris' >= 2024-03-31T03:00:00", "001100"},
        {"ts AT TIME ZONE 'Europe/Paris' < 2024-03-31T02:00:00", "110010"},
        {"cast(ts AS epoch_s) = 1711846800", "001000"},
        {"size = 99 AND side = 1", "000000"}, // the right side is never evaluated
        {"TRUE", "111111"},
        {"NULL", "000000"},
        {"unknown_column = 1", "000000"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.text);
        const conditional_expression c = parse(r.text);
        const auto got = run(f, c);
        ASSERT_TRUE(got.has_value()) << zdr::api_error_message(got.error());
        EXPECT_EQ(rows_of(*got), r.rows);
    }
}

TEST(ConditionsFromText, OperandsWithoutARuleFailTheWholeCondition)
{
    const fixture f;
    const auto invalid = zdr_e_invalid_query;
    for (const char* text : {"side = 1", "ts > 5", "price = 'x'", "size || 1.5 = 'a'", "size AT TIME ZONE 'UTC' = 1",
                             "price > 1 OR side = 1", "cast(size AS epoch_s) = 1"}) {
        SCOPED_TRACE(text);
        const auto got = run(f, parse(text));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), invalid);
    }
}

TEST(ConditionsFromText, BrokenAndRunawayPatternsFailCleanly)
{
    // A pattern that does not compile is refused when the condition is built...
    EXPECT_FALSE(try_parse("side ~ '(ab'").has_value());

    // ...and a literal that reaches evaluation uncompiled is an error, not a
    // pattern that matches only the empty text.
    const fixture f;
    const conditional_expression broken(make_conditional_match_node(conditional_expression(identifier("side")),
                                                                    conditional_expression(regex_literal(1, "(ab"))));
    const auto got = run(f, broken);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), zdr_e_invalid_regex);

    // A match whose work explodes on a long text stops with a query error
    // that names the pattern; it leaves the evaluator with its text for the
    // executor barrier rather than as a bare code.
    fixture long_text;
    const std::string many_a(100000, 'a');
    long_text.side = {buffer_of(many_a)};
    long_text.operands.clear();
    long_text.operands[2] = std::span<const shared_buffer>(long_text.side);
    try {
        const auto runaway = run(long_text, parse("side ~ '(a|aa)*(a|aa)*(a|aa)*b'"));
        ADD_FAILURE() << "the runaway match returned " << (runaway ? "rows" : "a bare code");
    } catch (const zdr::query::regex_too_complex& e) {
        EXPECT_EQ(e.code(), zdr_e_invalid_query);
        EXPECT_EQ(e.message().substr(0, 94), "the regular expression '(a|aa)*(a|aa)*(a|aa)*b' is too complex to "
                                             "match a text of 100000 bytes");
    }
}

TEST(ConditionsFromText, ConstantsCoverTheTableRows)
{
    fixture f;
    std::vector<double> wide(130, 1.0);
    f.operands.clear();
    f.operands[0] = std::span<const double>(wide);
    const auto all = run(f, parse("TRUE"));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->row_count, 130u);
    EXPECT_EQ(all->words, (std::vector<std::uint64_t>{~std::uint64_t{0}, ~std::uint64_t{0}, 3}));

    const auto none = run(f, parse("1 = 2"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->words, (std::vector<std::uint64_t>{0, 0, 0}));

    const auto inverted = run(f, parse("NOT price = 1"));
    ASSERT_TRUE(inverted.has_value());
    EXPECT_EQ(inverted->words, (std::vector<std::uint64_t>{0, 0, 0}));

    // no column at all: one row
    const conditional_expression yes = parse("1 < 2");
    const auto one = evaluate(yes, {}, operand_map{});
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(rows_of(*one), "1");
    const auto value = evaluate_operand(parse("3 + 4 * 2"), {}, operand_map{});
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::get<std::int64_t>(*value), 11);
}

TEST(ConditionsFromText, SymbolColumnsDecodeTheirCodes)
{
    const symbol_map symbols{{7, "alpha"}, {9, "beta"}};
    const std::vector<std::int64_t> codes{7, int64_min, 9};
    operand_map operands;
    operands[1] = std::span<const std::int64_t>(codes);
    const conditional_expression c = parse("sym = 'beta' OR sym IS NULL");
    std::vector<leaf_binding> bindings;
    // both leaves of "sym" name the same column
    std::visit(
        [&](const auto& v) {
            if constexpr (requires {
                              v->left;
                              v->right;
                          }) {
                std::visit(
                    [&](const auto& eq) {
                        if constexpr (requires { eq->left; }) bindings.push_back({1, &eq->left, {}, &symbols});
                    },
                    v->left.storage());
                std::visit(
                    [&](const auto& n) {
                        if constexpr (requires { n->operand; }) bindings.push_back({1, &n->operand, {}, &symbols});
                    },
                    v->right.storage());
            }
        },
        c.storage());
    ASSERT_EQ(bindings.size(), 2u);
    const auto got = evaluate(c, bindings, operands);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(rows_of(*got), "011");

    const std::vector<std::int64_t> unknown{7, 8};
    operands[1] = std::span<const std::int64_t>(unknown);
    EXPECT_FALSE(evaluate(c, bindings, operands).has_value());
}

// AND and OR chains of comparisons run in one pass over the rows, 64 at a
// time. 200 rows cross three word boundaries and end inside a word; every
// chain is checked against a plain per-row evaluation of the same test.
TEST(ConditionsFromText, ComparisonChainsMatchRowByRowEvaluation)
{
    constexpr std::size_t n = 200;
    fixture f;
    std::vector<double> price(n);
    std::vector<std::int64_t> size(n);
    for (std::size_t i = 0; i < n; ++i) {
        price[i] = i % 11 == 3 ? std::nan("") : static_cast<double>(i * 37 % 101);
        size[i] = i % 13 == 5 ? int64_min : static_cast<std::int64_t>(i * 53 % 97) - 20;
    }
    f.operands.clear();
    f.operands[0] = std::span<const double>(price);
    f.operands[1] = std::span<const std::int64_t>(size);

    // Nulls (NaN, the smallest int64) fail every comparison.
    const auto p_gt = [&](std::size_t i, double c) { return !std::isnan(price[i]) && price[i] > c; };
    const auto p_le = [&](std::size_t i, double c) { return !std::isnan(price[i]) && price[i] <= c; };
    const auto s_lt = [&](std::size_t i, std::int64_t c) { return size[i] != int64_min && size[i] < c; };
    const auto s_eq = [&](std::size_t i, std::int64_t c) { return size[i] != int64_min && size[i] == c; };
    const auto s_ne = [&](std::size_t i, std::int64_t c) { return size[i] != int64_min && size[i] != c; };
    const auto s_vs_p = [&](std::size_t i) {
        return size[i] != int64_min && !std::isnan(price[i]) && static_cast<double>(size[i]) >= price[i];
    };

    struct chain {
        const char* text;
        std::function<bool(std::size_t)> expected;
    };
    const chain table[] = {
        {"price > 40.5 AND size < 30 AND price <= 90.5",
         [&](std::size_t i) { return p_gt(i, 40.5) && s_lt(i, 30) && p_le(i, 90.5); }},
        {"price > 90 OR size < -15 OR size = 50",
         [&](std::size_t i) { return p_gt(i, 90) || s_lt(i, -15) || s_eq(i, 50); }},
        {"price > 10 AND (size != 3 AND size >= price)",
         [&](std::size_t i) { return p_gt(i, 10) && s_ne(i, 3) && s_vs_p(i); }},
        {"(price > 60 AND size < 0) OR (price <= 5 AND size != 7)",
         [&](std::size_t i) { return (p_gt(i, 60) && s_lt(i, 0)) || (p_le(i, 5) && s_ne(i, 7)); }},
        {"price > 10 AND 1 = 1 AND size < 10", [&](std::size_t i) { return p_gt(i, 10) && s_lt(i, 10); }},
        {"price > 10 OR 1 = 2 OR size < -10", [&](std::size_t i) { return p_gt(i, 10) || s_lt(i, -10); }},
        {"price > 10 AND unknown_column = 1 AND size < 10", [](std::size_t) { return false; }},
        {"price > 1000 OR unknown_column = 1", [](std::size_t) { return false; }},
        {"price > -1 OR 1 = 1", [](std::size_t) { return true; }},
        // a failing member after a prefix that selects no row is never reached
        {"price > 1000 AND size < 1 AND size = 'x'", [](std::size_t) { return false; }},
        {"price > 1000 OR 1 = 1 OR price = 'x'", [](std::size_t) { return true; }},
    };
    for (const chain& c : table) {
        SCOPED_TRACE(c.text);
        const auto got = run(f, parse(c.text));
        ASSERT_TRUE(got.has_value()) << zdr::api_error_message(got.error());
        ASSERT_EQ(got->row_count, n);
        std::string expected;
        for (std::size_t i = 0; i < n; ++i) expected += c.expected(i) ? '1' : '0';
        EXPECT_EQ(rows_of(*got), expected);
    }

    // A failing member while rows are still undecided fails the condition,
    // and so do columns of different lengths.
    const auto invalid = zdr_e_invalid_query;
    for (const char* text : {"price > 10 AND size < 10 AND size = 'x'", "price > 1000 OR size < 0 OR price = 'x'"}) {
        SCOPED_TRACE(text);
        const auto got = run(f, parse(text));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), invalid);
    }
    const std::vector<std::int64_t> shorter(n - 1, 0);
    f.operands[1] = std::span<const std::int64_t>(shorter);
    const auto mismatch = run(f, parse("price > 10 AND size < 10"));
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), invalid);
}

TEST(ConditionsFromText, ZonesLeftUnresolvedAreLookedUpByName)
{
    // No statement analysis: the nodes carry only the zone's name.
    const fixture f;
    const auto bind_only = [&](const conditional_expression& c) {
        std::vector<leaf_binding> bindings;
        std::visit(
            [&](const auto& v) {
                if constexpr (requires { v->left; })
                    std::visit(
                        [&](const auto& z) {
                            if constexpr (requires { z->operand; }) bindings.push_back({3, &z->operand, {}, nullptr});
                        },
                        v->left.storage());
            },
            c.storage());
        return evaluate(c, bindings, f.operands);
    };
    // Paris: +1 h until 2024-03-31T01:00:00Z, +2 h from then on.
    const auto paris = bind_only(parse("ts AT TIME ZONE 'Europe/Paris' >= 2024-03-31T03:00:00"));
    ASSERT_TRUE(paris.has_value()) << zdr::api_error_message(paris.error());
    EXPECT_EQ(rows_of(*paris), "001100");
    const auto unknown = bind_only(parse("ts AT TIME ZONE 'Nowhere/Atlantis' >= 2024-03-31T03:00:00"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), zdr_e_invalid_query);
}

} // namespace

} // namespace test_conditions_from_text
