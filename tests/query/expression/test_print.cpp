// Expressions printed as query text: the exact texts users see in messages
// and PIVOT column names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zdr/query/expression/factories.hpp"
#include "zdr/query/expression/makers.hpp"
#include "zdr/query/expression/names.hpp"
#include "zdr/query/expression/print.hpp"

namespace test_print {

namespace {

using namespace zdr::query;
using agg = zdr::aggregation_type;

const expression a{identifier("a")};
const expression b{identifier("b")};
const expression c{identifier("c")};
const conditional_expression ca{identifier("a")};
const conditional_expression cb{identifier("b")};

// Sets the calendar part only. Days are not turned into hours, so days(2) prints +2days and
// +0hours.
zdr::time::duration days(std::int32_t n)
{
    zdr::time::duration d;
    d.days = n;
    return d;
}

// Sets the exact part only; the printer splits it into hours, minutes and seconds.
zdr::time::duration seconds(std::int64_t s, std::int64_t ns = 0)
{
    zdr::time::duration d;
    d.exact = {s, ns};
    return d;
}

// Takes a raw code so that rows can use values without a name: 23 and 60 print as unknown(a), and
// 21, whose text is empty, as (a).
expression aggregate(std::uint8_t code, const expression& operand)
{
    return make_expression_aggregation_op_node(operand, static_cast<agg>(code));
}

TEST(PrintExpression, ValueForms)
{
    // Only the beginning is bounded, so the end prints as $unbounded. An offset without a duration
    // prints as plain $timestamp.
    over_clause partitioned;
    partitioned.partition_by = {"side", "product"};
    partitioned.range.begin = range_clause::timestamp_offset{};
    over_clause named;
    named.name = "w";
    // Mixes two kinds of bound: an offset of -3600 seconds, printed as $timestamp followed by a
    // duration with -1hours, and a fixed time, printed with a trailing Z.
    over_clause relative;
    relative.range.begin = range_clause::timestamp_offset{seconds(-3600)};
    relative.range.end = zdr::timespec{0, 0};

    transformation_op moving{transformation_kind::moving_average, {}};
    moving.arguments.push_back(std::uint64_t{10});
    // Arguments follow the operand, separated by commas. The string prints without quotes, and the
    // duration brings commas of its own, so the printed text cannot simply be split at commas.
    transformation_op mixed{transformation_kind::exponential_moving_average, {}};
    mixed.arguments.push_back(days(-1));
// GCC 12 at -O2 reports the variant's unused integer alternative as read uninitialised when the string form is moved in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    mixed.arguments.push_back(std::string("x"));
#pragma GCC diagnostic pop

    // The path prints after ::JSON. Text keys are quoted and indexes are bare, and the last step
    // uses ->> where the one before it uses ->, giving ->'k'->>2.
    identifier doc("t", "doc");
    doc.path = {std::string("k"), std::int32_t{2}};

    // An aggregated column with a column name and a fixed time as bounds. 86,400 seconds is one
    // day, so the end prints as 1970-01-02, here without the trailing Z that a timestamp value
    // has.
    sub_select selected;
    selected.column = {agg::max, identifier("price")};
    selected.table = "trades";
    selected.range_begin = identifier("start");
    selected.range_end = zdr::timespec{86'400, 5};
    // With agg::none the column prints bare, as t.price. The range starts one second before the
    // epoch and ends with a duration: 90 seconds become +1minutes, +30seconds.0.
    sub_select plain;
    plain.column = {agg::none, identifier("t", "price")};
    plain.table = "t";
    plain.range_begin = zdr::timespec{-1, 0};
    plain.range_end = seconds(90);

    // Some rows pin texts that lose information. Doubles have six decimals, so 1e-7 prints as
    // 0.000000; both signs of NaN print as nan; a quote inside a string is not escaped; lead and
    // lag show neither their offset nor their window. Rounding to the nearest with 0 digits omits
    // the digits, but inward and outward print them, as in round(a,0,inward). A quantile fraction
    // uses a shorter number form: 1, not 1.000000.
    const struct {
        expression value;
        const char* text;
    } cases[] = {
        {expression(), "NULL"},
        {expression(std::int64_t{-42}), "-42"},
        {expression(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {expression(0.1), "0.100000"},
        {expression(1e-7), "0.000000"},
        {expression(1.5), "1.500000"},
        {expression(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {expression(-std::numeric_limits<double>::quiet_NaN()), "nan"},
        {expression(std::numeric_limits<double>::infinity()), "inf"},
        {expression(-std::numeric_limits<double>::infinity()), "-inf"},
        {expression(zdr::timespec{0, 0}), "1970-01-01T00:00:00.000000000Z"},
        {expression(zdr::timespec{-1, 0}), "1969-12-31T23:59:59.000000000Z"},
        {expression(zdr::timespec{951'782'400 + 3723, 7}), "2000-02-29T01:02:03.000000007Z"},
        {expression(std::string("it's")), "'it's'"},
        {expression(identifier("t", "price")), "t.price"},
        {expression(doc), "t.doc::JSON->'k'->>2"},
        {make_expression_cast_node(a, cast_kind::epoch_ms), "cast(a as EPOCH_MS)"},
        {make_expression_cast_node(a, cast_kind::none), "cast(a as unknown cast)"},
        {make_expression_cast_node(a, static_cast<cast_kind>(5)), "cast(a as unknown cast)"},
        {make_expression_lookup_node(a, no_column_type), "lookup(a)"},
        {make_expression_lookup_node(a, 2), "lookup(a, INT64)"},
        {make_lookup("sym_", 4, a), "lookup(('sym_'||a), STRING)"},
        {make_expression_ip_node(a), "ip(a)"},
        {aggregate(8, a), "count(a)"},
        {aggregate(21, a), "(a)"},
        {aggregate(23, a), "unknown(a)"},
        {aggregate(60, a), "unknown(a)"},
        {make_expression_agg_timestamp_node(aggregate(3, a)), "max(a).$timestamp"},
        {make_expression_transformation_op_node(a, {}), "(a)"},
        {make_expression_transformation_op_node(a, {transformation_kind::cumulative_sum, {}}), "cumulative_sum(a)"},
        {make_expression_transformation_op_node(a, moving), "moving_average(a,10)"},
        {make_expression_transformation_op_node(a, mixed),
         "exponential_moving_average(a,+0years, +0months, -1days, +0hours, +0minutes, +0seconds.0,x)"},
        {make_expression_transformation_op_node(a, {static_cast<transformation_kind>(10), {}}), "unknown(a)"},
        {make_expression_negation_node(a), "-a"},
        {make_expression_exponential_node(a), "exp(a)"},
        {make_expression_logn_node(a), "ln(a)"},
        {make_expression_window_op_node(a, agg::sum, {}), "sum(a) OVER()"},
        {make_expression_window_op_node(a, agg::sum, named), "sum(a) OVER(w)"},
        {make_expression_window_op_node(c, agg::sum, partitioned),
         "sum(c) OVER(PARTITION BY side,product RANGE($timestamp,$unbounded))"},
        {make_expression_window_op_node(a, agg::count, relative),
         "count(a) OVER(RANGE($timestamp +0years, +0months, +0days, -1hours, +0minutes, +0seconds.0,"
         "1970-01-01T00:00:00.000000000Z))"},
        {make_rounding(a, 0, rounding_mode::nearest), "round(a)"},
        {make_rounding(a, 2, rounding_mode::floor), "floor(a,2)"},
        {make_rounding(a, -1, rounding_mode::ceil), "ceil(a,-1)"},
        {make_rounding(a, 0, rounding_mode::inward), "round(a,0,inward)"},
        {make_rounding(a, 3, rounding_mode::outward), "round(a,3,outward)"},
        {make_rounding(a, 0, static_cast<rounding_mode>(-1)), "round(a,0,outward)"},
        {make_expression_at_time_zone_node(a, "Europe/Paris"), "a AT TIME ZONE 'Europe/Paris'"},
        {make_has_value(a, 0), "has_value(a)"},
        {make_has_value(a, 1), "has_no_value(a)"},
        {make_quantile(a, 0.5, agg::histogram).value, "quantile(a, 0.5, histogram)"},
        {make_quantile(a, 1, agg::tdigest).value, "quantile(a, 1, tdigest)"},
        {make_quantile(a, 0.25, agg::qdigest).value, "quantile(a, 0.25, qdigest)"},
        {make_expression_equal_node(a, b), "(a=b)"},
        {make_expression_not_equal_node(a, b), "(a!=b)"},
        {make_expression_less_equal_node(a, b), "(a<=b)"},
        {make_expression_greater_node(make_expression_plus_node(a, b), c), "((a+b)>c)"},
        {make_expression_times_node(make_expression_plus_node(a, b), c), "((a+b)*c)"},
        {make_expression_covariance_node(a, b), "covariance(a,b)"},
        {make_expression_correlation_node(a, b), "correlation(a,b)"},
        {make_expression_logarithm_node(a, b), "log(a,b)"},
        {make_expression_power_node(a, b), "power(a,b)"},
        {make_expression_slope_node(a, b), "slope(a,b)"},
        {make_expression_modulus_node(a, b), "(a%b)"},
        {make_expression_bitwise_and_node(a, b), "(a&b)"},
        {make_expression_concat_node(a, b), "(a||b)"},
        {make_has_null(a, 0), "has_null(a)"},
        {make_has_null(a, 1), "has_no_null(a)"},
        {make_expression_time_weighted_avg_node(a, b), "arithmetic_mean(time_weighted(a,b))"},
        {make_expression_lead_op_node(a, expression(), 3, named), "lead(a,NULL)"},
        {make_expression_lag_op_node(a, expression(std::int64_t{0}), 1, {}), "lag(a,0)"},
        {make_expression_conditional_node(make_expression_less_node(a, b), a, b), "(if (a<b) then a else b)"},
        {expression(std::make_shared<sub_select>(selected)),
         "(SELECT max(price) FROM trades IN RANGE (start, 1970-01-02T00:00:00.000000005))"},
        {expression(std::make_shared<sub_select>(plain)),
         "(SELECT t.price FROM t IN RANGE (1969-12-31T23:59:59.000000000, "
         "+0years, +0months, +0days, +0hours, +1minutes, +30seconds.0))"},
    };
    // The rows carry no label; a failing comparison shows both texts, which is enough to find the
    // row.
    for (const auto& c : cases) EXPECT_EQ(expression_to_string(c.value), c.text);
}

TEST(PrintExpression, ConditionForms)
{
    // Criteria print in the order they were added, joined by AND, and the recursive flag follows
    // after a comma only when it is true.
    find_request find;
    // The two parts of a tag, a text and an identifier, are joined with || inside one pair of
    // quotes: TAG='a||$table'.
    find.criteria.push_back(find_request::tag{{std::string("a"), identifier("$table")}});
    // Wraps a whole tag criterion, which then prints with NOT in front.
    find.criteria.push_back(find_request::negation<find_request::tag>{find_request::tag{{std::string("b")}}});
    find.criteria.push_back(find_request::entry_type{zdr::kernel::entry_type::timeseries});
    find.criteria.push_back(find_request::prefix{"p"});
    find.criteria.push_back(find_request::suffix{"s"});
    find.recursive = true;

    // Elements of a set print differently from lone values. The double 2.0 is 2 in a set, where
    // 2.5 alone is 2.500000. Strings get double quotes and escapes instead of single quotes. A
    // timestamp is seconds, a dot and unpadded nanoseconds, so {12, 5} prints as 12.5 and means 5
    // nanoseconds, not half a second. The sets are sorted before they are printed.
    const struct {
        conditional_expression value;
        const char* text;
    } cases[] = {
        {conditional_expression(), "NULL"},
        {make_true_condition(), "true"},
        {make_true_condition(0), "false"},
        {make_int64_condition(7), "7"},
        {conditional_expression(2.5), "2.500000"},
        {conditional_expression(zdr::timespec{0, 1}), "1970-01-01T00:00:00.000000001Z"},
        {conditional_expression(std::string("x")), "'x'"},
        {conditional_expression(make_regex_literal(1, "ab.*")), "r'ab.*'"},
        {conditional_expression(make_regex_literal(0, "ab.*")), "r'ab.*'<ci>"},
        {conditional_expression(find), "FIND(TAG='a||$table' AND NOT TAG='b' AND TYPE=TS AND PREFIX='p' AND "
                                       "SUFFIX='s',RECURSIVE=TRUE)"},
        {conditional_expression(find_request{{find_request::entry_type{zdr::kernel::entry_type::integer}}, false}),
         "FIND(TYPE=INTEGER)"},
        {make_ordered_set<std::int64_t>({3, 1, 2}), "{1, 2, 3}"},
        {make_ordered_set<std::int64_t>({}), "{}"},
        {make_ordered_set<double>({2.0, 0.5}), "{0.5, 2}"},
        {make_ordered_set<zdr::timespec>({{12, 5}, {-1, 0}}), "{-1.0, 12.5}"},
        {make_ordered_set<std::string>({"b", "a\"\\\n"}), R"({"a\"\\\n", "b"})"},
        {make_conditional_and_node(ca, cb), "(a and b)"},
        {make_conditional_or_node(ca, cb), "(a or b)"},
        {make_conditional_equal_node(ca, cb), "(a=b)"},
        {make_conditional_greater_equal_node(ca, cb), "(a>=b)"},
        {make_conditional_not_node(make_conditional_equal_node(ca, cb)), "not (a=b)"},
        {make_conditional_cast_node(ca, cast_kind::epoch_ns), "cast(a as EPOCH_NS)"},
        {make_conditional_aggregation_node(ca, agg::sum), "sum(a)"},
        {make_conditional_agg_timestamp_node(ca), "a.$timestamp"},
        {make_conditional_negation_node(ca), "-a"},
        {make_conditional_minus_node(ca, cb), "(a-b)"},
        {make_conditional_divide_node(ca, cb), "(a/b)"},
        {make_conditional_match_node(ca, cb), "(a~b)"},
        {make_conditional_no_match_node(ca, cb), "(a!~b)"},
        {make_conditional_insensitive_match_node(ca, cb), "(a~*b)"},
        {make_conditional_no_insensitive_match_node(ca, cb), "(a!~*b)"},
        {make_conditional_in_node(ca, make_ordered_set<std::int64_t>({2, 1})), "(a in {1, 2})"},
        {make_conditional_concat_node(ca, cb), "(a||b)"},
        {make_conditional_is_null_node(ca), "is null a"},
        {make_conditional_at_time_zone_node(ca, "UTC"), "a AT TIME ZONE 'UTC'"},
    };
    for (const auto& c : cases) EXPECT_EQ(conditional_expression_to_string(c.value), c.text);
}

TEST(PrintExpression, DurationsAndBounds)
{
    // Every field carries its own sign, and zero counts as positive.
    EXPECT_EQ(duration_to_string(days(-1)), "+0years, +0months, -1days, +0hours, +0minutes, +0seconds.0");
    // 3723 seconds are 3600 + 120 + 3, hence 1 hour, 2 minutes and 3 seconds. The 9 after the dot
    // is nanoseconds without padding.
    EXPECT_EQ(duration_to_string(seconds(3723, 9)), "+0years, +0months, +0days, +1hours, +2minutes, +3seconds.9");
    // The smallest int64 has no positive counterpart, so the split must work without negating it.
    // Division toward zero keeps the sign in each part: after the hours -1808 seconds remain,
    // which are -30 minutes and -8 seconds.
    EXPECT_EQ(duration_to_string(seconds(std::numeric_limits<std::int64_t>::min())),
              "+0years, +0months, +0days, -2562047788015215hours, -30minutes, -8seconds.0");
    // A default bound holds no limit, which is distinct from an offset without a duration, printed
    // on the next line as $timestamp.
    EXPECT_EQ(window_bound_to_string(window_bound{}), "$unbounded");
    EXPECT_EQ(window_bound_to_string(range_clause::timestamp_offset{}), "$timestamp");
    // A bare duration as a bound prints without $timestamp in front, unlike a timestamp_offset
    // that holds one.
    EXPECT_EQ(window_bound_to_string(days(2)), "+0years, +0months, +2days, +0hours, +0minutes, +0seconds.0");

    // One bound set prints both.
    over_clause half;
    // Only the end is given; the text must still name the beginning, as $unbounded.
    half.range.end = days(1);
    EXPECT_EQ(window_clause_text(half), "RANGE($unbounded,+0years, +0months, +1days, +0hours, +0minutes, +0seconds.0)");
}

TEST(PrintExpression, PiecesMatchTheWholeNodes)
{
    // The piece functions take operands already turned into text, so passing "x" must give the
    // same as printing a node over the column x. Code 8 is count.
    EXPECT_EQ(aggregation_call_to_string(agg::count, "x"),
              expression_to_string(aggregate(8, expression(identifier("x")))));
    EXPECT_EQ(cast_to_string(cast_kind::epoch_s, "x"), "cast(x as EPOCH_S)");
    EXPECT_EQ(timestamp_of_to_string("max(x)"), "max(x).$timestamp");
    EXPECT_EQ(at_time_zone_to_string("UTC", "x"), "x AT TIME ZONE 'UTC'");
    EXPECT_EQ(time_weighted_average_to_string("x", "y"), "arithmetic_mean(time_weighted(x,y))");
    // No trailing Z here, as in the bounds of a sub_select; printing a timestamp expression adds
    // it.
    EXPECT_EQ(timespec_to_string({0, 0}), "1970-01-01T00:00:00.000000000");
}

TEST(NameTables, CodesAndEnumerators)
{
    // An empty text and "unknown" are different answers: the first belongs to a code that stands
    // for no aggregation, the second to codes without a name.
    EXPECT_EQ(aggregation_text(agg::none), "");
    EXPECT_EQ(aggregation_text(agg::first), "first");
    // The name holds a dot and a $, so it is more than a plain word, and the loop below has to
    // read it back too.
    EXPECT_EQ(aggregation_text(agg::abs_max_timestamp), "abs_max.$timestamp");
    // Gaps between the named codes, and one far above them. The code is streamed so that a failure
    // tells which one it was.
    for (int code : {23, 28, 35, 37, 52, 200}) EXPECT_EQ(aggregation_text(static_cast<agg>(code)), "unknown") << code;
    // Every named code reads back from its name.
    for (int code = 0; code < 256; ++code) {
        // The loop counts in int because an 8-bit counter would wrap at 256 and never end.
        const auto kind = static_cast<agg>(code);
        const auto text = aggregation_text(kind);
        // These texts are shared or empty, so they cannot lead back to one code and the lookup
        // must refuse them.
        if (text.empty() || text == "unknown") {
            EXPECT_FALSE(aggregation_from_name(text).has_value());
            continue;
        }
        // This also proves the names unique: if two codes shared one, the lookup could return only
        // one of them and the other would fail.
        EXPECT_EQ(aggregation_from_name(text), kind) << text;
    }
    // Lookup ignores case, while a word that is no name in the table, such as avg, yields nothing.
    EXPECT_EQ(aggregation_from_name("Row_Number"), agg::row_number);
    EXPECT_EQ(aggregation_from_name("avg"), std::nullopt);
    // The formatter honours string specifications: count has 5 letters, so a width of 7 aligned
    // right puts two spaces in front, and a precision of 3 cuts it to cou.
    EXPECT_EQ(fmt::format("[{:>7}]", aggregation_name{agg::count}), "[  count]");
    EXPECT_EQ(fmt::format("[{:.3}]", aggregation_name{agg::count}), "[cou]");

    EXPECT_EQ(transformation_kind_name(transformation_kind::none), "");
    EXPECT_EQ(transformation_kind_name(transformation_kind::rsi), "rsi");
    // 10 has no name, so printing must fall back to a word instead of indexing beyond the names.
    EXPECT_EQ(transformation_kind_name(static_cast<transformation_kind>(10)), "unknown");
    EXPECT_EQ(fmt::format("{:<6}|", transformation_kind::macd), "macd  |");

    EXPECT_EQ(cast_kind_from_name("EPOCH_us"), cast_kind::epoch_us);
    EXPECT_EQ(cast_kind_from_name("epoch"), std::nullopt);
    // Only 1 to 4 are read back; none and 5 print as "unknown cast" in the rows above.
    for (int kind = 1; kind <= 4; ++kind) {
        const auto k = static_cast<cast_kind>(kind);
        EXPECT_EQ(cast_kind_from_name(cast_kind_name(k)), k);
    }
    // Values on either side of the range, 4 and -1, give the same word, so a negative value must
    // not be used as an index.
    EXPECT_EQ(rounding_mode_word(static_cast<rounding_mode>(4)), "outward");
    EXPECT_EQ(rounding_mode_word(static_cast<rounding_mode>(-1)), "outward");

    // Stops the test before the elements are indexed if the size differs.
    ASSERT_EQ(join_type_names.size(), 3u);
    EXPECT_EQ(join_type_names[0].second, join_type::asof_left);
    // Pins the number behind the enumerator as well as its place in the table, so renumbering the
    // enumeration fails here.
    EXPECT_EQ(static_cast<int>(join_type_names[2].second), 6);
    EXPECT_EQ(interpolation_type_names.back().first, "LOGARITHMIC");
    EXPECT_EQ(static_cast<int>(interpolation_type_names.back().second), 2);
    EXPECT_EQ(interpolation_direction_names.back().first, "NONE");
}

} // namespace

} // namespace test_print
