// The differential check's HAVING over time buckets of ranges that hold
// empty buckets: t's range of whole days around its rows (empty buckets
// before and after them and in its gaps), its cut range in short buckets
// (empty ones in the gaps), t and u by $table, t LEFT ASOF JOIN q, and cal's
// twelve years by month or quarter in a range that begins months to years
// before its rows and ends after them.
//
// The grouping makes every bucket of the range first: a bucket without rows
// has a count of 0 and null sums and maxima. HAVING then drops every bucket
// that fails it, a filled one as one with rows, tested at its own start
// (its $timestamp, t.$timestamp after the join) and as its table's. The
// reference forms spell that out: the buckets are generated (range(), or
// the months from the range's start) and LEFT JOINed with the aggregates of
// the rows, and the condition tests the joined rows, two-valued (a
// comparison with a null aggregate holds for none).
#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_having {

namespace {

using namespace differential;

struct condition_text {
    std::string query, reference;
};

// The bucket starts of a statement, and what its HAVING compares them with.
struct buckets {
    std::vector<std::int64_t> starts; // in order
    std::string time;                 // the bucket's time in the query: $timestamp or t.$timestamp
};

// An instant to compare the buckets' starts with: one of them (so that =
// holds for one and an ordering meets its edge) or any instant of the
// range and a little around it.
std::int64_t an_instant(draws& r, const buckets& b)
{
    if (r.below(2) == 0) return b.starts[r.below(b.starts.size())];
    const std::int64_t lo = b.starts.front(), hi = b.starts.back();
    const std::int64_t margin = (hi - lo) / 10 + 1;
    return r.between(lo - margin, hi + margin);
}

condition_text time_atom(draws& r, const buckets& b)
{
    static const char* const ops[] = {"=", "<", ">=", ">", "<=", "!="};
    const char* op = ops[r.below(std::size(ops))];
    const std::int64_t at = std::string_view{op} == "=" ? b.starts[r.below(b.starts.size())] : an_instant(r, b);
    return {fmt::format("{} {} {}", b.time, op, time_literal(at)),
            fmt::format("v {} {}", std::string_view{op} == "!=" ? "<>" : op, at)};
}

// A condition of the buckets' times: an atom, NOT over one, or two of them
// under AND or OR (a span, its complement, two spans).
condition_text time_condition(draws& r, const buckets& b)
{
    const condition_text first = time_atom(r, b);
    switch (r.below(5)) {
    case 0: return first;
    case 1: return {"NOT (" + first.query + ")", "NOT (" + first.reference + ")"};
    case 2:
    case 3: {
        const condition_text second = time_atom(r, b);
        const char* op = r.below(2) == 0 ? "AND" : "OR";
        return {fmt::format("({}) {} ({})", first.query, op, second.query),
                fmt::format("({}) {} ({})", first.reference, op, second.reference)};
    }
    default: {
        const condition_text second = time_atom(r, b);
        return {fmt::format("NOT (({}) AND ({}))", first.query, second.query),
                fmt::format("NOT (({}) AND ({}))", first.reference, second.reference)};
    }
    }
}

std::vector<std::int64_t> uniform_starts(std::int64_t lo, std::int64_t hi, std::int64_t step)
{
    std::vector<std::int64_t> out;
    for (std::int64_t at = lo / step * step; at < hi; at += step) out.push_back(at);
    return out;
}

// Months since 1970-01 of a time (nanoseconds), and the first of a month
// by that count.
std::int64_t month_index(std::int64_t ns)
{
    const civil_date c = civil_from_days(ns / ns_per_s / 86'400);
    return (c.year - 1970) * 12 + c.month - 1;
}

std::int64_t month_start(std::int64_t index)
{
    return days_from_civil(1970 + index / 12, static_cast<unsigned>(index % 12) + 1, 1) * 86'400 * ns_per_s;
}

struct bucket_length {
    const char* query;
    std::int64_t ns;
};

// The aggregates t's buckets are tested by (in the reference, over the
// columns of t_buckets): count 0 keeps the empty buckets, the others hold
// for none of them.
std::vector<condition_text> t_aggregates(draws& r)
{
    const std::int64_t n = r.between(2, 40);
    return {{"count(b) = 0", "cb = 0"},
            {"count(b) > 1", "cb > 1"},
            {fmt::format("count(b) < {}", n), fmt::format("cb < {}", n)},
            {"sum(b) > 0", "coalesce(sb > 0, false)"},
            {"max(p) >= 0.0", "coalesce(mp >= 0, false)"}};
}

condition_text either(draws& r, const condition_text& left, const condition_text& right)
{
    const char* op = r.below(2) == 0 ? "AND" : "OR";
    return {fmt::format("({}) {} ({})", left.query, op, right.query),
            fmt::format("({}) {} ({})", left.reference, op, right.reference)};
}

// The time condition beside an aggregate's (`aggregate` when given, else
// one of `aggregates`), under AND or OR, on either side, or alone now and
// then.
condition_text having_condition(draws& r, const buckets& b, const std::vector<condition_text>& aggregates,
                                const condition_text* aggregate = nullptr)
{
    const condition_text time = time_condition(r, b);
    if (aggregate == nullptr) {
        if (r.below(5) == 0) return time;
        aggregate = &r.pick(aggregates);
    }
    return r.below(2) == 0 ? either(r, time, *aggregate) : either(r, *aggregate, time);
}

// The reference's buckets of t (or of t and u) over [lo, hi) by `step`:
// each start as v, the aggregates of its rows (cb, sb, mp), the table as n.
std::string t_buckets(std::int64_t lo, std::int64_t hi, std::int64_t step, bool two_tables)
{
    const std::string rows = two_tables ? "(SELECT 't' AS n, ns, b, p FROM t UNION ALL SELECT 'u', ns, b, p FROM u)"
                                        : "(SELECT 't' AS n, ns, b, p FROM t)";
    return fmt::format(
        "SELECT g.v, n.n, coalesce(a.cb, 0) AS cb, a.sb, a.mp FROM range({0} // {2} * {2}, {1}, {2}) g(v) "
        "CROSS JOIN (SELECT DISTINCT n FROM {3}) n LEFT JOIN (SELECT n, ns // {2} * {2} AS v, count(b) AS cb, "
        "isum(b) AS sb, max(p) AS mp FROM {3} WHERE ns >= {0} AND ns < {1} GROUP BY n, v) a ON a.v = g.v AND a.n = n.n",
        lo, hi, step, rows);
}

} // namespace

} // namespace test_differential_having

namespace differential {

std::vector<generated_statement> bucket_having_statements(const dataset& d)
{
    using namespace test_differential_having;
    draws r{d.seed, 0xba5e};
    std::vector<generated_statement> out;
    const bucket_length lengths[] = {
        {"1h", 3'600 * ns_per_s}, {"30min", 1'800 * ns_per_s}, {"2h", 7'200 * ns_per_s}, {"20min", 1'200 * ns_per_s}};
    const std::int64_t lo = d.time("lo"), hi = d.time("hi"), cut_lo = d.time("cut_lo"), cut_hi = d.time("cut_hi");
    const std::vector<condition_text> aggregates = t_aggregates(r);

    // t over its range of whole days, and over its cut range by ten
    // minutes; the first tested beside count(b) = 0, which keeps the empty
    // buckets, the second beside count(b) > 1, which keeps none.
    for (int i = 0; i < 3; ++i) {
        const bool cut = i == 2;
        const bucket_length length =
            cut ? bucket_length{"10min", 600 * ns_per_s} : lengths[r.below(std::size(lengths))];
        const std::int64_t from = cut ? cut_lo : lo, to = cut ? cut_hi : hi;
        const buckets b{uniform_starts(from, to, length.ns), "$timestamp"};
        const condition_text c = having_condition(r, b, aggregates, i < 2 ? &aggregates[i] : nullptr);
        out.push_back({fmt::format("having_buckets_{}", i), "PCIN",
                       fmt::format("SELECT $timestamp, count(b), sum(b), max(p){{+}} FROM t {} GROUP BY {} HAVING {}",
                                   cut ? "{cut}" : "{range}", length.query, c.query),
                       fmt::format("SELECT v, cb, sb, mp FROM ({}) f WHERE {} ORDER BY v",
                                   t_buckets(from, to, length.ns, false), c.reference),
                       true});
    }
    // Beside $table: t's own (one table), and each of t's and u's buckets.
    for (const bool two_tables : {false, true}) {
        const bucket_length length = lengths[r.below(std::size(lengths))];
        const buckets b{uniform_starts(lo, hi, length.ns), "$timestamp"};
        const char* table = r.below(2) == 0 ? "t" : "u";
        const bool equal = r.below(3) != 0;
        const condition_text named{fmt::format("$table {} '{}'", equal ? "=" : "!=", table),
                                   fmt::format("n {} '{}'", equal ? "=" : "<>", table)};
        condition_text c = having_condition(r, b, aggregates, &named);
        if (r.below(2) == 0) c = either(r, c, r.pick(aggregates));
        out.push_back(
            {fmt::format("having_buckets_{}", two_tables ? "by_table" : "own_table"), two_tables ? "TPCIN" : "PTCIN",
             two_tables ? fmt::format("SELECT $table, $timestamp, count(b), sum(b), max(p){{+}} FROM t, u {{range}} "
                                      "GROUP BY $table, {} HAVING {}",
                                      length.query, c.query)
                        : fmt::format("SELECT $timestamp, $table, count(b), sum(b), max(p){{+}} FROM t {{range}} "
                                      "GROUP BY {} HAVING {}",
                                      length.query, c.query),
             two_tables ? fmt::format("SELECT n, v, cb, sb, mp FROM ({}) f WHERE {}",
                                      t_buckets(lo, hi, length.ns, true), c.reference)
                        : fmt::format("SELECT v, n, cb, sb, mp FROM ({}) f WHERE {} ORDER BY v",
                                      t_buckets(lo, hi, length.ns, false), c.reference),
             !two_tables});
    }
    // After a LEFT ASOF JOIN the buckets are those of t's range; the
    // bucket's time is t's.
    {
        const bucket_length length = lengths[r.below(std::size(lengths))];
        const buckets b{uniform_starts(lo, hi, length.ns), "t.$timestamp"};
        const std::vector<condition_text> joined_aggregates{
            {"count(a) = 0", "ca = 0"}, {"count(k) > 1", "ck > 1"}, {"sum(q.b) < 0", "coalesce(sq < 0, false)"}};
        const condition_text c = having_condition(r, b, joined_aggregates);
        out.push_back(
            {"having_buckets_joined", "PCCI",
             fmt::format("SELECT $timestamp, count(a), count(k), sum(q.b) FROM t LEFT ASOF JOIN q {{range}} GROUP BY "
                         "{} HAVING {}",
                         length.query, c.query),
             fmt::format("SELECT v, ca, ck, sq FROM (SELECT g.v, coalesce(a.ca, 0) AS ca, coalesce(a.ck, 0) AS ck, "
                         "a.sq FROM range({0}, {1}, {2}) g(v) LEFT JOIN (SELECT ns // {2} * {2} AS v, count(a) AS ca, "
                         "count(k) AS ck, isum(q_b) AS sq FROM j_left GROUP BY v) a ON a.v = g.v) f WHERE {3} "
                         "ORDER BY v",
                         lo, hi, length.ns, c.reference),
             true});
    }
    // cal's months (or quarters) in a range starting some years before its
    // rows and ending some after.
    {
        const std::int64_t step = r.below(3) == 0 ? 3 : 1;
        const std::int64_t first = month_index(d.time("cal_lo")) - step * r.between(2, 12);
        const std::int64_t count = (month_index(d.time("cal_hi")) - first) / step + r.between(2, 12);
        buckets b{{}, "$timestamp"};
        for (std::int64_t k = 0; k < count; ++k) b.starts.push_back(month_start(first + k * step));
        const std::int64_t from = b.starts.front(), to = month_start(first + count * step);
        const std::int64_t n = r.between(3, 12) * step;
        const std::vector<condition_text> aggs{{"count(a) = 0", "ca = 0"},
                                               {"count(a) > 1", "ca > 1"},
                                               {fmt::format("count(a) < {}", n), fmt::format("ca < {}", n)},
                                               {"sum(b) > 0", "coalesce(sb > 0, false)"}};
        const condition_text c = having_condition(r, b, aggs);
        out.push_back(
            {"having_buckets_months", "PCI",
             fmt::format(
                 "SELECT $timestamp, count(a), sum(b){{+}} FROM cal IN RANGE({}, {}) GROUP BY {}month HAVING {}",
                 time_literal(from), time_literal(to), step, c.query),
             fmt::format("WITH g AS (SELECT epoch_ns(CAST('{0}' AS TIMESTAMP) + to_months({1} * k)) AS v, "
                         "epoch_ns(CAST('{0}' AS TIMESTAMP) + to_months({1} * k + {1})) AS e FROM range(0, {2}) r(k)) "
                         "SELECT v, ca, sb FROM (SELECT g.v, count(c.a) AS ca, isum(c.b) AS sb FROM g LEFT JOIN cal c "
                         "ON c.ns >= g.v AND c.ns < g.e GROUP BY g.v) f WHERE {3} ORDER BY v",
                         sql_time(from), step, count, c.reference),
             true});
    }
    return out;
}

} // namespace differential
