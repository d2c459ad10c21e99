// The differential check's windows over PARTITION BY keys with nulls: t's
// int64 columns b (a few values) and a (the whole range), its doubles p
// (-0.0 and 0.0 among them, never two near-equal values apart), its times
// ts, its texts s (empty ones among the nulls) and its symbol with b.
//
// Each null int64, NaN double or null time is a partition of its own row;
// the null and empty texts (and the null symbol) are one partition; other
// keys are partitions by equality (-0.0 is 0.0). The functions restart in
// each partition and walk its rows in time order; an aggregate without
// RANGE covers its whole partition, with RANGE the rows of its span. The
// reference forms spell it out: a null key is told apart by its row's time
// in PARTITION BY.
#include <algorithm>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_windows {

namespace {

using namespace differential;

// A window function in both forms: `{p}` stands for the partition keys
// (the reference's form of them in its own); the reference's windows are
// `whole` (the partition) and `walk` (the partition in time order).
struct window_function {
    const char* query;
    const char* reference;
    char type;
};

const std::vector<window_function> functions{
    {"count(a) OVER (PARTITION BY {p})", "count(a) OVER whole", 'C'},
    {"count(s) OVER (PARTITION BY {p})", "count(s) OVER whole", 'C'},
    {"sum(b) OVER (PARTITION BY {p})", "iout(sum(b) OVER whole)", 'I'},
    {"sum(a) OVER (PARTITION BY {p})", "iout(sum(CAST(a AS HUGEINT)) OVER whole)", 'I'},
    {"max(b) OVER (PARTITION BY {p})", "max(b) OVER whole", 'I'},
    {"min(p) OVER (PARTITION BY {p})", "min(p) OVER whole", 'N'},
    {"row_number(b) OVER (PARTITION BY {p})", "row_number() OVER walk", 'I'},
    {"lag(a) OVER (PARTITION BY {p})", "lag(a) OVER walk", 'I'},
    {"lag(b, 2, 0) OVER (PARTITION BY {p})", "lag(b, 2, 0) OVER walk", 'I'},
    // As numbers: partitioned by p, the reference gives a -0.0 of p as 0.0
    // (t's -0.0 reads back as such outside a window).
    {"lead(p) OVER (PARTITION BY {p})", "lead(p) OVER walk", 'N'},
    {"lead(s) OVER (PARTITION BY {p})", "lead(s) OVER walk", 'T'},
    {"lag(ts) OVER (PARTITION BY {p})", "lag(ts) OVER walk", 'P'},
    {"count(b) OVER (PARTITION BY {p} RANGE($timestamp - 10min, $timestamp))",
     "count(b) OVER (PARTITION BY {p} ORDER BY ns RANGE BETWEEN 600000000000 PRECEDING AND CURRENT ROW)", 'C'},
};

// A key of the partitions: its column(s) as selected, the reference's
// PARTITION BY, and the letters of the selected columns.
struct partition_key {
    const char* name;
    const char* columns;
    const char* reference;
    const char* types;
};

const partition_key keys[] = {
    {"b", "b", "b, CASE WHEN b IS NULL THEN ns END", "I"},
    {"a", "a", "a, CASE WHEN a IS NULL THEN ns END", "I"},
    {"p", "p", "p, CASE WHEN p IS NULL THEN ns END", "N"}, // the reference's -0.0 of p is 0.0 here too
    {"ts", "ts", "ts, CASE WHEN ts IS NULL THEN ns END", "P"},
    {"s", "s", "s", "T"},
    {"y_b", "y, b", "y, b, CASE WHEN b IS NULL THEN ns END", "TI"},
};

} // namespace

} // namespace test_differential_windows

namespace differential {

std::vector<generated_statement> partition_statements(const dataset& d)
{
    using namespace test_differential_windows;
    draws r{d.seed, 0x3a11};
    std::vector<generated_statement> out;
    for (const partition_key& key : keys) {
        // Four functions of the seed's choice, the first a count (which a
        // shared null partition changes the most).
        std::vector<std::size_t> chosen{r.below(2)};
        while (chosen.size() < 4) {
            const std::size_t f = r.below(functions.size());
            if (std::find(chosen.begin(), chosen.end(), f) == chosen.end()) chosen.push_back(f);
        }
        const std::string keys_text = key.columns;
        std::string query = fmt::format("SELECT $timestamp, {}", keys_text);
        std::string reference = fmt::format("SELECT ns, {}", keys_text);
        std::string types = std::string("P") + key.types;
        for (const std::size_t f : chosen) {
            std::string q = functions[f].query, ref = functions[f].reference;
            q.replace(q.find("{p}"), 3, keys_text);
            if (const auto at = ref.find("{p}"); at != std::string::npos) ref.replace(at, 3, key.reference);
            query += ", " + q;
            reference += ", " + ref;
            types += functions[f].type;
        }
        out.push_back({fmt::format("partition_{}", key.name), types, query + " FROM t {cut}",
                       fmt::format("{} FROM t WHERE ns >= {{cut_lo_ns}} AND ns < {{cut_hi_ns}} WINDOW whole AS "
                                   "(PARTITION BY {}), walk AS (PARTITION BY {} ORDER BY ns) ORDER BY ns",
                                   reference, key.reference, key.reference),
                       true});
    }
    return out;
}

} // namespace differential
