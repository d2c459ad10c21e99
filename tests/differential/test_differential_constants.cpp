// The differential check's constants: arithmetic of literals, which the
// client folds before anything is read, beside the same arithmetic over
// the columns of ops, whose rows hold the literals' values (see
// test_differential_tables.cpp), which the nodes and the client compute row
// by row. One statement reads every operation over ops' columns; for each
// row, one selects the operations over its values written as literals (no
// table read) and one compares an operation over the columns with the same
// over the row's literals in WHERE, beside a comparison of two folded
// constants. Every form has the reference's answer.
//
// The rules (the reference macros spell them out): int64 + - * and
// negation wrap (INT64_MAX + 1 is the smallest int64, the null), an int64
// divided by zero or its remainder by zero is null; a double divided by a
// double zero is NaN (null), the remainder of doubles the IEEE one (7.5 %
// 2.0 is -0.5, 5.0 % 3.0 is -1.0), NaN by a zero divisor; a time plus a
// time since the epoch is their sum, minus a later time the epoch. A
// comparison with a null holds for no row; doubles are equal when near.
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_constants {

namespace {

using namespace differential;

struct condition_text {
    std::string query, reference;
};

// An operation over {0} and {1}: its operands int64 ('i': a and b),
// doubles ('d': d and e) or an int64 and a double ('m': a and d); `type`
// is the letter of its result.
struct operation {
    const char* query;
    const char* reference;
    char operands;
    char type;
};

constexpr operation operations[] = {
    {"({0}) + ({1})", "iadd({0}, {1})", 'i', 'I'},
    {"({0}) - ({1})", "isub({0}, {1})", 'i', 'I'},
    {"({0}) * ({1})", "imul({0}, {1})", 'i', 'I'},
    {"({0}) / ({1})", "idiv({0}, {1})", 'i', 'I'},
    {"({0}) % ({1})", "irem({0}, {1})", 'i', 'I'},
    {"-({0})", "ineg({0})", 'i', 'I'},
    {"({0}) + ({1})", "dnan(({0}) + ({1}))", 'd', 'R'},
    {"({0}) - ({1})", "dnan(({0}) - ({1}))", 'd', 'R'},
    {"({0}) * ({1})", "dnan(({0}) * ({1}))", 'd', 'R'},
    {"({0}) / ({1})", "ddiv({0}, {1})", 'd', 'R'},
    {"({0}) % ({1})", "drem({0}, {1})", 'd', 'R'},
    {"-({0})", "-({0})", 'd', 'R'},
    {"({0}) + ({1})", "dnan(CAST({0} AS DOUBLE) + ({1}))", 'm', 'R'},
};

// The operations the first rows of ops are tested by every seed.
constexpr std::size_t int64_quotient = 3, double_remainder = 10;
static_assert(std::string_view{operations[int64_quotient].reference}.starts_with("idiv"));
static_assert(std::string_view{operations[double_remainder].reference}.starts_with("drem"));

// The operands of an operation in both forms: ops' columns, or a row's
// values as literals.
struct operands {
    std::string a, b, d, e;
    std::string ref_a, ref_b, ref_d, ref_e;
};

operands columns() { return {"a", "b", "d", "e", "a", "b", "d", "e"}; }

// A double as a literal of the query language: the infinities as the
// product that overflows to them (the language has no literal of them).
std::string query_double(double v)
{
    if (std::isinf(v)) return v > 0 ? "(1e308 * 10.0)" : "(-1e308 * 10.0)";
    return double_literal(v);
}

operands literals(const row& r)
{
    return {std::to_string(r.a), std::to_string(r.b), query_double(r.p),     query_double(r.x),
            std::to_string(r.a), std::to_string(r.b), reference_double(r.p), reference_double(r.x)};
}

condition_text apply(const operation& op, const operands& o)
{
    const auto pair = [&](bool reference) -> std::pair<std::string, std::string> {
        switch (op.operands) {
        case 'i': return reference ? std::pair{o.ref_a, o.ref_b} : std::pair{o.a, o.b};
        case 'd': return reference ? std::pair{o.ref_d, o.ref_e} : std::pair{o.d, o.e};
        default: return reference ? std::pair{o.ref_a, o.ref_d} : std::pair{o.a, o.d};
        }
    };
    const auto [x, y] = pair(false);
    const auto [rx, ry] = pair(true);
    return {fmt::format(fmt::runtime(op.query), x, y), fmt::format(fmt::runtime(op.reference), rx, ry)};
}

// A time as a literal of the query language (times past 2262 too, whose
// nanoseconds leave the int64 range).
std::string time_literal_of(const zdr_timespec_t& t)
{
    const std::int64_t days = t.tv_sec / 86'400, rest = t.tv_sec % 86'400;
    const civil_date c = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, rest / 3600,
                                  rest / 60 % 60, rest % 60);
    if (t.tv_nsec != 0) out += fmt::format(".{:09}", t.tv_nsec);
    return out;
}

std::string time_ns(const zdr_timespec_t& t)
{
    return int128_text(static_cast<__int128>(t.tv_sec) * ns_per_s + t.tv_nsec);
}

// `left op right`, two-valued: a null side holds for no row; doubles
// ('R') are equal when near.
condition_text compare(const condition_text& left, const char* op, const condition_text& right, char type)
{
    const std::string_view o{op};
    const std::string query = fmt::format("({}) {} ({})", left.query, op, right.query);
    if (type == 'R' && (o == "=" || o == "!="))
        return {query, fmt::format("(({0}) IS NOT NULL AND ({1}) IS NOT NULL AND {2}near({0}, {1}))", left.reference,
                                   right.reference, o == "=" ? "" : "NOT ")};
    return {query,
            fmt::format("coalesce(({}) {} ({}), false)", left.reference, o == "!=" ? "<>" : op, right.reference)};
}

const char* a_comparison(draws& r)
{
    static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
    return ops[r.below(std::size(ops))];
}

// ops' time column compared with a row's time plus or minus its span,
// folded.
condition_text time_comparison(draws& r, const row& k)
{
    const char* op = a_comparison(r);
    const bool plus = r.below(2) == 0;
    const zdr_timespec_t& span = k.tn;
    const condition_text folded{
        fmt::format("({}) {} ({})", time_literal_of(k.ts), plus ? "+" : "-", time_literal_of(span)),
        plus ? fmt::format("{} + {}", time_ns(k.ts), time_ns(span))
             : fmt::format("tsub({}, {})", time_ns(k.ts), time_ns(span))};
    return compare({"tm", "tm"}, op, folded, 'P');
}

} // namespace

} // namespace test_differential_constants

namespace differential {

std::vector<generated_statement> constant_statements(const dataset& d)
{
    using namespace test_differential_constants;
    draws r{d.seed, 0xf01d};
    std::vector<generated_statement> out;
    const std::vector<row>& rows = d.table("ops").rows;
    {
        std::string query = "SELECT $timestamp", reference = "SELECT ns", types = "P";
        for (const operation& op : operations) {
            const condition_text c = apply(op, columns());
            query += ", " + c.query;
            reference += ", " + c.reference;
            types += op.type;
        }
        out.push_back({"constant_columns", types + "PP", query + ", tm + du, tm - du FROM ops",
                       reference + ", tm + du, tsub(tm, du) FROM ops ORDER BY ns", true});
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (k + 1 == rows.size()) break; // the row of nulls
        const operands values = literals(rows[k]);
        std::string query = "SELECT ", reference = "SELECT ", types;
        for (const operation& op : operations) {
            const condition_text c = apply(op, values);
            query += (types.empty() ? "" : ", ") + c.query;
            reference += (types.empty() ? "" : ", ") + c.reference;
            types += op.type;
        }
        // The row's time plus and minus its span, as tm + du and tm - du.
        const zdr_timespec_t& time = rows[k].ts;
        const zdr_timespec_t& span = rows[k].tn;
        query += fmt::format(", ({0}) + ({1}), ({0}) - ({1})", time_literal_of(time), time_literal_of(span));
        reference += fmt::format(", {0} + {1}, tsub({0}, {1})", time_ns(time), time_ns(span));
        out.push_back({fmt::format("constant_literals_{}", k), types + "PP", query, reference, true});
        // An operation over the columns against the same over the row's
        // literals (or the time column against the row's time moved by its
        // span), beside a comparison of two folded constants now and then.
        // The first rows' remainders of doubles (7.5 % 2.0, 5.0 % 3.0, -7.5
        // % 2.0) and quotient by zero every seed.
        condition_text c;
        const bool drawn = k >= 4;
        if (drawn && r.below(5) == 0) {
            c = time_comparison(r, rows[k]);
        } else {
            const operation& op = drawn ? operations[r.below(std::size(operations))]
                                        : operations[k < 3 ? double_remainder : int64_quotient];
            c = compare(apply(op, columns()), k == 0 ? "=" : a_comparison(r), apply(op, values), op.type);
        }
        if (k == 2 || (drawn && r.below(2) == 0)) {
            const operation& op = operations[r.below(std::size(operations))];
            const row& other = rows[r.below(rows.size() - 1)];
            const condition_text folded =
                compare(apply(op, values), a_comparison(r), apply(op, literals(other)), op.type);
            const char* join = r.below(2) == 0 ? "AND" : "OR";
            c = {fmt::format("({}) {} ({})", c.query, join, folded.query),
                 fmt::format("({}) {} ({})", c.reference, join, folded.reference)};
        }
        // By row: a condition that folds to FALSE reads no row, and so
        // gives no group.
        out.push_back(
            {fmt::format("constant_where_{}", k), "PCIC",
             "SELECT $timestamp, count(a), sum(b), count(d){+} FROM ops WHERE " + c.query + " GROUP BY $timestamp",
             "SELECT ns, count(a), isum(b), count(d) FROM ops WHERE " + c.reference + " GROUP BY ns ORDER BY ns",
             true});
    }
    return out;
}

} // namespace differential
