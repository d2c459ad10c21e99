// Every comparison and arithmetic operator of conditions over pairs of
// values (numbers, flags, time points, strings, nulls, NaN, infinities, the
// int64 bounds), each pair in four shapes: value with value, column with
// value, value with column and column with column. Expected results come
// from operator_cases.py (operator_cases.inc), a column's rows being the
// value's result in every row.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_operator_tables {

namespace {

using zdr::query::operand_variant;
namespace predicate = zdr::query::predicate;

// A tagged value that serves both as input and as expected result. The kind letter says which of
// the other fields count, and the rest keep their defaults.
struct cell {
    char kind = 'n'; // n none, b bool, i int64, d double, t time point, s string, e error
    std::int64_t i = 0;
    double d = 0;
    zdr::timespec t{};
    const char* s = nullptr;
    // The length is kept beside the pointer so that a text may hold zero bytes. The text itself is
    // not owned.
    std::size_t n = 0;
};

constexpr cell N() { return {}; }
constexpr cell E() { return {'e'}; }
// A flag is stored in i as 1 or 0, which is why the checks below read want.i for truth values.
constexpr cell B(bool v) { return {'b', v ? 1 : 0}; }
constexpr cell I(std::int64_t v) { return {'i', v}; }
constexpr cell D(double v) { return {'d', 0, v}; }
constexpr cell T(std::int64_t s, std::int64_t ns) { return {'t', 0, 0, {s, ns}}; }
constexpr cell S(const char* s, std::size_t n) { return {'s', 0, 0, {}, s, n}; }

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_ = std::numeric_limits<double>::infinity();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

struct op_case {
    const char* op;
    cell left;
    cell right;
    cell expected;
};

const op_case cases[] = {
#include "tests/query/evaluation/predicate/operator_cases.inc"
};

using family = operand_variant (*)(const operand_variant&, const operand_variant&);

// Text that matches none of the lines is taken as bitwise AND, so a new operator needs its own
// line before the last return.
family family_of(std::string_view op)
{
    if (op == "=") return predicate::equal_operands;
    if (op == "!=") return predicate::not_equal_operands;
    if (op == "<") return predicate::less_operands;
    if (op == "<=") return predicate::less_equal_operands;
    if (op == ">") return predicate::greater_operands;
    if (op == ">=") return predicate::greater_equal_operands;
    if (op == "+") return predicate::plus_operands;
    if (op == "-") return predicate::minus_operands;
    if (op == "*") return predicate::times_operands;
    if (op == "/") return predicate::divide_operands;
    if (op == "%") return predicate::modulus_operands;
    return predicate::bitwise_and_operands;
}

// One of the three characters anywhere is enough: \"!=\" counts through its equals sign. The
// answer decides whether mismatch looks for truth values or for ordinary values.
bool is_comparison(std::string_view op) { return op.find_first_of("=<>") != std::string_view::npos; }

// Must stay at 64 or less for a comparison to fit in one bitmap word, and the full mask 0b111 in
// mismatch has to change with it.
constexpr std::size_t column_rows = 3;

// One operand of a case; a column repeats the value in each of its rows.
struct operand_of {
    // These vectors are the storage behind the spans in operand. The object therefore has to stay
    // alive and in place while operand is used, since a copy's span would still point at the
    // vectors of the original.
    std::vector<std::int64_t> ints;
    std::vector<double> doubles;
    std::vector<zdr::timespec> times;
    std::vector<std::string> strings;
    operand_variant operand;

    operand_of(const cell& c, bool column)
    {
        switch (c.kind) {
        // Flags, like none below, ignore the column argument. The test skips those shapes with
        // has_column, so no single value is ever checked as if it were a column.
        case 'b': operand = c.i != 0; break;
        case 'i':
            // Filled for the single value too, though only the span looks at it.
            ints.assign(column_rows, c.i);
            operand = column ? operand_variant(std::span<const std::int64_t>(ints)) : operand_variant(c.i);
            break;
        case 'd':
            doubles.assign(column_rows, c.d);
            operand = column ? operand_variant(std::span<const double>(doubles)) : operand_variant(c.d);
            break;
        case 't':
            times.assign(column_rows, c.t);
            operand = column ? operand_variant(std::span<const zdr::timespec>(times)) : operand_variant(c.t);
            break;
        case 's':
            strings.assign(column_rows, std::string(c.s, c.n));
            operand = column ? operand_variant(std::span<const std::string>(strings))
                             : operand_variant(std::string(c.s, c.n));
            break;
        default: operand = zdr::query::none_operand{}; break;
        }
    }
};

// Has to name the same kinds for which operand_of builds a span. A kind listed here but built as a
// single value would be checked against a column result.
bool has_column(const cell& c) { return c.kind == 'i' || c.kind == 'd' || c.kind == 't' || c.kind == 's'; }

// Stricter than ==: two NaNs are the same, and 0.0 differs from -0.0, so a lost sign of zero shows
// up.
bool same_double(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : a == b && std::signbit(a) == std::signbit(b);
}

// Accepts only an owned vector of exactly T, so a span or a column of another number type fails. T
// must be written out at the call, as it cannot be deduced from a lambda.
template <typename T>
bool all_rows(const operand_variant& got, const std::function<bool(const T&)>& check)
{
    const auto* rows = std::get_if<std::vector<T>>(&got);
    // The size check comes first because an empty vector would otherwise pass the loop without
    // testing a value.
    if (rows == nullptr || rows->size() != column_rows) return false;
    for (const T& v : *rows)
        if (!check(v)) return false;
    return true;
}

// Empty when the result is the expected one, else what differs.
std::string mismatch(const operand_variant& got, const cell& want, bool column, bool comparison)
{
    // Comparisons are settled before the expected kind is looked at. They give a bool for two
    // single values and a bitmap as soon as one side is a column, and only want.i is read.
    if (comparison) {
        if (!column) {
            const auto* b = std::get_if<bool>(&got);
            return b != nullptr && *b == (want.i != 0) ? "" : "single truth value expected";
        }
        const auto* p = std::get_if<zdr::query::predicate_result>(&got);
        if (p == nullptr || p->kind != zdr::query::predicate_kind::bitmap) return "bitmap expected";
        if (p->bitmap.row_count != column_rows || p->bitmap.words.size() != 1) return "three rows expected";
        // The whole word is compared, so a stray bit above the third row fails as well as a wrong
        // row.
        return p->bitmap.words[0] == (want.i != 0 ? 0b111u : 0u) ? "" : "wrong bits";
    }
    switch (want.kind) {
    // None is expected as a single none even when a side is a column, not as a column of nulls.
    case 'n': return std::holds_alternative<zdr::query::none_operand>(got) ? "" : "none expected";
    case 'b': {
        const auto* b = std::get_if<bool>(&got);
        return !column && b != nullptr && *b == (want.i != 0) ? "" : "flag expected";
    }
    case 'i':
        if (!column) return std::get_if<std::int64_t>(&got) && std::get<std::int64_t>(got) == want.i ? "" : "int64";
        return all_rows<std::int64_t>(got, [&](const std::int64_t& v) { return v == want.i; }) ? "" : "int64 rows";
    case 'd':
        if (!column) return std::get_if<double>(&got) && same_double(std::get<double>(got), want.d) ? "" : "double";
        return all_rows<double>(got, [&](const double& v) { return same_double(v, want.d); }) ? "" : "double rows";
    case 't':
        if (!column) return std::get_if<zdr::timespec>(&got) && std::get<zdr::timespec>(got) == want.t ? "" : "time";
        return all_rows<zdr::timespec>(got, [&](const zdr::timespec& v) { return v == want.t; }) ? "" : "time rows";
    case 's': {
        const std::string text(want.s, want.n);
        if (!column) return std::get_if<std::string>(&got) && std::get<std::string>(got) == text ? "" : "string";
        return all_rows<std::string>(got, [&](const std::string& v) { return v == text; }) ? "" : "string rows";
    }
    default: return "unexpected kind";
    }
}

TEST(ConditionOperators, EveryPairInEveryShapeMatchesTheIndependentTable)
{
    int failures = 0;
    for (const op_case& c : cases) {
        const family f = family_of(c.op);
        const bool comparison = is_comparison(c.op);
        for (int shape = 0; shape < 4; ++shape) {
            // Bit 0 of shape makes the left side a column and bit 1 the right: 0 is value with
            // value, 1 column with value, 2 value with column, 3 both columns.
            const bool left_column = (shape & 1) != 0;
            const bool right_column = (shape & 2) != 0;
            // A flag on the left with an int64 on the right runs in shapes 0 and 2 only.
            if ((left_column && !has_column(c.left)) || (right_column && !has_column(c.right))) continue;
            // Named objects rather than temporaries, so the vectors behind the spans live through
            // the call and the check of its result.
            const operand_of left(c.left, left_column);
            const operand_of right(c.right, right_column);
            const bool column = left_column || right_column;
            std::string problem;
            try {
                const operand_variant got = f(left.operand, right.operand);
                // Returning at all is the failure when an error is expected, so the value is then
                // not examined.
                problem = c.expected.kind == 'e' ? "an error expected" : mismatch(got, c.expected, column, comparison);
            } catch (const zdr::api_exception& e) {
                // An expected error must match in both code and message. Any other api_exception
                // is reported as a problem of this case, and the loop goes on.
                if (c.expected.kind != 'e')
                    problem = std::string("threw ") + e.what();
                else if (e.code() != zdr_e_internal_local || e.message() != "Invalid types for operation")
                    problem = e.what();
            }
            // The counter rises for each problem, but only the first 40 are printed. The final
            // check still shows the full number.
            if (!problem.empty() && ++failures <= 40) {
                ADD_FAILURE() << c.op << " case #" << (&c - cases) << " shape " << shape << ": " << problem;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

} // namespace

} // namespace test_operator_tables
