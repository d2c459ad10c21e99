// The differential check of the read road. Each seed generates tables the
// way users fill them (signed int64 values over the whole range with the
// extremes, doubles with negative values, -0.0, infinities and subnormals,
// texts empty, long and non-ASCII, symbols, blobs and timestamps up to the
// year 4000, 5 to 20% nulls in every column), pushes them to a ring of one
// node double and to a ring of three, and runs every statement of the table
// below on both rings, once as it stands (the nodes aggregate what they
// can) and, for the statements that aggregate, once with an aggregation of
// an expression added, which the client computes from the rows, so that
// the client computes every aggregation of the statement. Every answer is
// compared with the rows the reference engine (tests/support/duckdb, run by
// reference.js beside this file) computes over the same rows with the
// statement's reference form, which spells out this system's rules where
// they differ from plain SQL (int64 sums wrap, an empty text is null,
// doubles are equal when they are near, an as-of value is the column's
// last non-null one).
//
// The CI slice is the tests `ci/differential.seed/N`, one per seed of
// ci_seeds: small tables (1,500 to 6,000 rows) and, for a seed ending in 0,
// large ones (about 240,000 rows: more than 65,536 in one node's reply).
// The long mode runs a seed and the seeds after it, for soak runs:
//
//   ZDR_DIFF_SEED=1000 ZDR_DIFF_COUNT=200 build/test/tests/differential/test_differential
//       --gtest_filter=differential_soak.soak
//
// ZDR_DIFF_ONLY=<statement name> narrows either mode to one statement;
// ZDR_DIFF_KEEP=1 keeps the reference's input (CSV files and SQL) and
// prints where it is; ZDR_DIFF_TIMES=1 prints how long each step and each
// statement took; ZDR_DIFF_QUERY=<statement> runs one more statement (with
// the placeholders below) on each ring and prints its first and last rows.
//
// A mismatch fails the test unless the statement, the road and the ring
// are in known_mismatches (faults of the library not mended yet, each with
// the seed that shows it): those are printed and counted, not held against
// the run, and an entry that matched nothing is printed as passing.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_differential {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t int64_null = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t ns_per_s = 1'000'000'000;

// ---- generated tables -------------------------------------------------------

// The seed's random stream: the raw output of the 64-bit Mersenne Twister,
// which the standard fixes, reduced by hand, so that a seed gives the same
// rows on every platform.
class random_stream {
public:
    explicit random_stream(std::uint64_t seed) : engine_{seed} {}
    std::uint64_t bits() { return engine_(); }
    std::uint64_t below(std::uint64_t n) { return bits() % n; }
    std::int64_t between(std::int64_t lo, std::int64_t hi)
    {
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
    }
    bool percent(std::uint64_t p) { return below(100) < p; }

private:
    std::mt19937_64 engine_;
};

// A text or blob value; an empty one is stored as null (the system keeps no
// empty byte string apart from null), so the reference writes it as null.
struct bytes_value {
    bool null = true;
    std::string bytes;
};

// One generated row. A table takes the fields its columns name.
struct row {
    std::int64_t sec = 0, nsec = 0; // $timestamp
    std::int64_t a = int64_null;    // signed over the whole range
    std::int64_t b = int64_null;    // small signed values, -100..100
    double p = NAN;                 // multiples of 0.25 in [-1e6, 1e6]: every sum exact
    double x = NAN;                 // anything a double holds
    bytes_value s, y, bl;           // text, symbol, blob
    zdr_timespec_t ts{int64_null, int64_null};
};

enum class field : std::uint8_t { a, b, p, x, s, y, bl, ts };

struct column_shape {
    const char* name;
    field from;
};

struct table_shape {
    const char* name;
    std::vector<column_shape> columns;
};

// t and u hold the same columns (u is the second table of $table), r is the
// right side of the ASOF JOINs, m spans months.
const table_shape& shape_of(std::string_view table)
{
    static const std::vector<column_shape> full{{"a", field::a}, {"b", field::b}, {"p", field::p},   {"x", field::x},
                                                {"s", field::s}, {"y", field::y}, {"bl", field::bl}, {"ts", field::ts}};
    static const table_shape t{"t", full}, u{"u", full};
    static const table_shape r{"r", {{"d", field::p}, {"k", field::b}, {"w", field::s}, {"z", field::y}}};
    static const table_shape m{"m", {{"a", field::a}, {"b", field::b}, {"p", field::p}, {"y", field::y}}};
    if (table == "t") return t;
    if (table == "u") return u;
    if (table == "r") return r;
    return m;
}

std::string type_of(field f)
{
    switch (f) {
    case field::a:
    case field::b: return "INT64";
    case field::p:
    case field::x: return "DOUBLE";
    case field::s: return "STRING";
    case field::y: return "SYMBOL(syms)";
    case field::bl: return "BLOB";
    case field::ts: return "TIMESTAMP";
    }
    return {};
}

struct table_rows {
    std::string name;
    std::vector<row> rows;
};

struct dataset {
    std::uint64_t seed = 0;
    std::vector<table_rows> tables;            // t, u, r, m
    std::int64_t begin_s = 0, end_s = 0;       // whole days around t's rows
    std::int64_t cut_lo_ns = 0, cut_hi_ns = 0; // a range inside t's rows, to the nanosecond
    double p_value = 0;                        // a value of t.p
    // m's month buckets: an origin on the 15th at 10:00 after its first
    // row and an end five months on; the first days of the months around
    // its rows.
    std::int64_t m_origin_ns = 0, m_end_ns = 0, m_lo_ns = 0, m_hi_ns = 0;
    [[nodiscard]] const table_rows& table(std::string_view name) const
    {
        for (const table_rows& t : tables)
            if (t.name == name) return t;
        throw std::logic_error("no table " + std::string(name));
    }
};

// Texts: ASCII, the characters the printers escape, and UTF-8 of two, three
// and four bytes.
const std::array<std::string_view, 30> text_pieces{"a",
                                                   "b",
                                                   "c",
                                                   "x",
                                                   "y",
                                                   "z",
                                                   "Q",
                                                   "0",
                                                   "7",
                                                   " ",
                                                   "|",
                                                   "\\",
                                                   "\"",
                                                   "'",
                                                   ",",
                                                   "\n",
                                                   "\t",
                                                   ";",
                                                   "%",
                                                   "_",
                                                   "\xc3\xa9",
                                                   "\xc3\x9f",
                                                   "\xce\xa9",
                                                   "\xe6\x97\xa5",
                                                   "\xe6\x9c\xac",
                                                   "\xf0\x9f\x99\x82",
                                                   "\x7f",
                                                   "~",
                                                   "-",
                                                   "."};
const std::array<std::string_view, 7> symbol_texts{
    "BTC", "ETH", "SOL", "XRP", "DOGE", "\xc3\xa9-\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac"};

struct null_rates {
    std::uint64_t a, b, p, x, s, y, bl, ts;
};

class row_maker {
public:
    row_maker(random_stream& random, std::size_t symbols) : random_{random}, symbols_{symbols}
    {
        // Each column's share of nulls: 5 to 20%.
        auto rate = [&] { return 5 + random_.below(16); };
        nulls_ = {rate(), rate(), rate(), rate(), rate(), rate(), rate(), rate()};
    }

    void fill(row& r, std::int64_t sec)
    {
        r.a = random_.percent(nulls_.a) ? int64_null : wide_int();
        r.b = random_.percent(nulls_.b) ? int64_null : random_.between(-100, 100);
        r.p = random_.percent(nulls_.p) ? NAN : quarter();
        r.x = random_.percent(nulls_.x) ? NAN : any_double();
        r.s = random_.percent(nulls_.s) ? bytes_value{} : text();
        if (!random_.percent(nulls_.y)) r.y = {false, std::string(symbol_texts[random_.below(symbols_)])};
        r.bl = random_.percent(nulls_.bl) ? bytes_value{} : blob();
        if (!random_.percent(nulls_.ts)) r.ts = time_value(sec);
    }

private:
    std::int64_t wide_int()
    {
        static constexpr std::int64_t extremes[] = {int64_max,
                                                    int64_max - 1,
                                                    int64_null + 1,
                                                    int64_null + 2,
                                                    0,
                                                    1,
                                                    -1,
                                                    std::int64_t{1} << 53,
                                                    (std::int64_t{1} << 53) + 1,
                                                    -(std::int64_t{1} << 53) - 1,
                                                    std::int64_t{1} << 62,
                                                    -(std::int64_t{1} << 62),
                                                    int64_max - 1024,
                                                    int64_null + 1025};
        const std::uint64_t kind = random_.below(100);
        if (kind < 14) return extremes[random_.below(std::size(extremes))];
        if (kind < 55) {
            const auto v = static_cast<std::int64_t>(random_.bits());
            return v == int64_null ? int64_null + 1 : v;
        }
        return random_.between(-50, 50);
    }
    double quarter()
    {
        const std::uint64_t kind = random_.below(100);
        if (kind < 3) return -0.0;
        if (kind < 5) return 0.0;
        return static_cast<double>(random_.between(-4'000'000, 4'000'000)) / 4;
    }
    double any_double()
    {
        static const double special[] = {0.0,
                                         -0.0,
                                         1e300,
                                         -1e300,
                                         5e-324,
                                         -5e-324,
                                         2.2250738585072014e-308,
                                         std::numeric_limits<double>::max(),
                                         std::numeric_limits<double>::lowest(),
                                         INFINITY,
                                         -INFINITY,
                                         0.1,
                                         -0.1,
                                         1e-300};
        if (random_.percent(25)) return special[random_.below(std::size(special))];
        const double mantissa = static_cast<double>(random_.bits() >> 11) / 9007199254740992.0;
        const double v = std::ldexp(0.5 + mantissa / 2, static_cast<int>(random_.between(-1000, 1000)));
        return random_.percent(50) ? -v : v;
    }
    bytes_value text()
    {
        const std::uint64_t kind = random_.below(100);
        if (kind < 10) return {}; // the empty text, stored as null
        const std::size_t length = kind < 14 ? 200 + random_.below(2800) : 1 + random_.below(12);
        bytes_value out{false, {}};
        while (out.bytes.size() < length) out.bytes += text_pieces[random_.below(text_pieces.size())];
        return out;
    }
    bytes_value blob()
    {
        const std::uint64_t kind = random_.below(100);
        if (kind < 5) return {}; // the empty blob, stored as null
        const std::size_t length = kind < 8 ? 300 + random_.below(1700) : 1 + random_.below(40);
        bytes_value out{false, {}};
        for (std::size_t i = 0; i < length; ++i) out.bytes += static_cast<char>(random_.below(256));
        return out;
    }
    zdr_timespec_t time_value(std::int64_t near)
    {
        const std::uint64_t kind = random_.below(10);
        std::int64_t sec = 0;
        if (kind < 6)
            sec = random_.between(0, 4'102'444'800); // 1970 to 2100
        else if (kind < 8)
            sec = random_.between(9'224'000'000, 64'060'588'800); // 2262 to 4000
        else
            sec = near + random_.between(-3600, 3600);
        return {sec, random_.between(0, ns_per_s - 1)};
    }

    random_stream& random_;
    std::size_t symbols_;
    null_rates nulls_{};
};

// Rows at increasing times from `start`, `step_ns` apart on average, now
// and then after a gap of 70 to 200 minutes (empty time buckets).
std::vector<row> rows_in_time(random_stream& random, row_maker& maker, std::size_t count, std::int64_t start_ns,
                              std::int64_t step_ns)
{
    std::vector<row> out(count);
    std::int64_t at = start_ns;
    for (row& r : out) {
        at += 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(2 * step_ns)));
        if (random.below(1000) < 3) at += random.between(70, 200) * 60 * ns_per_s;
        r.sec = at / ns_per_s;
        r.nsec = at % ns_per_s;
        maker.fill(r, r.sec);
    }
    return out;
}

// Seeds whose last digit is 0 make large tables: t's rows are more than
// 65,536 on every node of three (and far more on a ring of one).
bool large_seed(std::uint64_t seed) { return seed % 10 == 0; }

// Days since 1970-01-01 of a civil date, and the year and month of a time
// (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct civil_date {
    std::int64_t year;
    unsigned month, day;
};

civil_date civil_from_days(std::int64_t days)
{
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, doy - (153 * mp + 2) / 5 + 1};
}

std::pair<std::int64_t, unsigned> year_month_of(std::int64_t sec)
{
    const civil_date c = civil_from_days(sec / 86'400);
    return {c.year, c.month};
}

// The first of the month `add` months after (year, month), in seconds.
std::int64_t month_start(std::int64_t year, unsigned month, unsigned add)
{
    const std::int64_t index = year * 12 + month - 1 + add;
    return days_from_civil(index / 12, static_cast<unsigned>(index % 12) + 1, 1) * 86'400;
}

dataset generate(std::uint64_t seed)
{
    random_stream random{seed};
    dataset d;
    d.seed = seed;
    d.tables.reserve(4); // `t` below refers into the first
    const std::size_t symbols = 3 + random.below(symbol_texts.size() - 2);
    row_maker maker{random, symbols};
    const bool large = large_seed(seed);
    const std::size_t t_rows = large ? 230'000 + random.below(20'000) : 1'500 + random.below(4'500);
    // Over about 8 hours (large: about 64), from a day of 2024.
    const std::int64_t day = 1'704'067'200 + static_cast<std::int64_t>(random.below(300)) * 86'400;
    const std::int64_t start_ns = (day + static_cast<std::int64_t>(random.below(4 * 3600))) * ns_per_s;
    const std::int64_t span_ns = (large ? 64 : 8) * 3600 * ns_per_s;
    d.tables.push_back(
        {"t", rows_in_time(random, maker, t_rows, start_ns, span_ns / static_cast<std::int64_t>(t_rows))});
    const std::vector<row>& t = d.tables[0].rows;
    const std::int64_t end_ns = t.back().sec * ns_per_s + t.back().nsec;
    d.tables.push_back({"u", rows_in_time(random, maker, t_rows / 4, start_ns - 600 * ns_per_s,
                                          (end_ns - start_ns) / static_cast<std::int64_t>(t_rows / 4))});
    // The right side: its own times over t's span, and a tenth of t's own
    // times (as-of at an equal time).
    {
        std::vector<row> r = rows_in_time(random, maker, t_rows / 2, start_ns - 900 * ns_per_s,
                                          (end_ns - start_ns) / static_cast<std::int64_t>(t_rows / 2));
        for (const row& left : t)
            if (random.percent(10)) {
                row copy;
                copy.sec = left.sec;
                copy.nsec = left.nsec;
                maker.fill(copy, copy.sec);
                r.push_back(copy);
            }
        std::sort(r.begin(), r.end(),
                  [](const row& x, const row& y) { return std::pair(x.sec, x.nsec) < std::pair(y.sec, y.nsec); });
        r.erase(std::unique(r.begin(), r.end(),
                            [](const row& x, const row& y) { return x.sec == y.sec && x.nsec == y.nsec; }),
                r.end());
        d.tables.push_back({"r", std::move(r)});
    }
    // About ten months, a row every half day or so.
    d.tables.push_back({"m", rows_in_time(random, maker, 400 + random.below(400), start_ns, 12 * 3600 * ns_per_s)});

    d.begin_s = start_ns / ns_per_s / 86'400 * 86'400 - 86'400;
    d.end_s = (end_ns / ns_per_s / 86'400 + 2) * 86'400;
    d.cut_lo_ns = start_ns + (end_ns - start_ns) / 4 + static_cast<std::int64_t>(random.below(ns_per_s));
    d.cut_hi_ns = start_ns + (end_ns - start_ns) / 4 * 3 + static_cast<std::int64_t>(random.below(ns_per_s));
    {
        const std::vector<row>& m = d.tables[3].rows;
        const auto [fy, fm] = year_month_of(m.front().sec);
        const auto [ly, lm] = year_month_of(m.back().sec);
        d.m_lo_ns = month_start(fy, fm, 0) * ns_per_s;
        d.m_hi_ns = month_start(ly, lm, 1) * ns_per_s;
        d.m_origin_ns = (month_start(fy, fm, 1) + 14 * 86'400 + 10 * 3600) * ns_per_s;
        d.m_end_ns = month_start(fy, fm, 6) * ns_per_s;
    }
    for (std::size_t i = t.size() / 2; i < t.size(); ++i)
        if (!std::isnan(t[i].p) && t[i].p != 0) {
            d.p_value = t[i].p;
            break;
        }
    return d;
}

// ---- pushing ----------------------------------------------------------------

bool is_failure(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

std::string create_statement(const table_shape& shape)
{
    std::string out = fmt::format("CREATE TABLE {} ($timestamp TIMESTAMP", shape.name);
    for (const column_shape& c : shape.columns) out += fmt::format(", {} {}", c.name, type_of(c.from));
    return out + ") SHARD_SIZE = 1h";
}

// Creates the table on the ring and pushes its rows; an empty text, or what
// failed.
std::string push_table(zdr_handle_t h, const table_rows& table)
{
    const table_shape& shape = shape_of(table.name);
    zdr_query_result_t* result = nullptr;
    const std::string create = create_statement(shape);
    if (const zdr_error_t e = zdr_query(h, create.c_str(), &result); is_failure(e))
        return fmt::format("{}: {:#x}", create, static_cast<std::uint32_t>(e));
    (void)zdr_release(h, result);
    const std::size_t n = table.rows.size();
    std::vector<zdr_timespec_t> times(n);
    struct column_values {
        std::vector<std::int64_t> ints;
        std::vector<double> doubles;
        std::vector<zdr_string_t> strings;
        std::vector<zdr_blob_t> blobs;
        std::vector<zdr_timespec_t> times;
    };
    std::vector<column_values> values(shape.columns.size());
    std::vector<zdr_exp_batch_push_column_t> records;
    for (std::size_t c = 0; c < shape.columns.size(); ++c) {
        column_values& v = values[c];
        const field f = shape.columns[c].from;
        for (const row& r : table.rows) {
            const auto text = [](const bytes_value& b) {
                return b.null ? zdr_string_t{nullptr, 0} : zdr_string_t{b.bytes.data(), b.bytes.size()};
            };
            switch (f) {
            case field::a: v.ints.push_back(r.a); break;
            case field::b: v.ints.push_back(r.b); break;
            case field::p: v.doubles.push_back(r.p); break;
            case field::x: v.doubles.push_back(r.x); break;
            case field::s: v.strings.push_back(text(r.s)); break;
            case field::y: v.strings.push_back(text(r.y)); break;
            case field::bl:
                v.blobs.push_back(r.bl.null ? zdr_blob_t{nullptr, 0}
                                            : zdr_blob_t{r.bl.bytes.data(), r.bl.bytes.size()});
                break;
            case field::ts: v.times.push_back(r.ts); break;
            }
        }
        switch (f) {
        case field::a:
        case field::b: records.push_back({shape.columns[c].name, zdr_column_type_int64, v.ints.data()}); break;
        case field::p:
        case field::x: records.push_back({shape.columns[c].name, zdr_column_type_double, v.doubles.data()}); break;
        case field::s:
        case field::y: records.push_back({shape.columns[c].name, zdr_column_type_string, v.strings.data()}); break;
        case field::bl: records.push_back({shape.columns[c].name, zdr_column_type_blob, v.blobs.data()}); break;
        case field::ts: records.push_back({shape.columns[c].name, zdr_column_type_timestamp, v.times.data()}); break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) times[i] = {table.rows[i].sec, table.rows[i].nsec};
    zdr_exp_batch_push_table_t t{};
    t.name = table.name.c_str();
    t.data = {n, records.size(), times.data(), records.data()};
    t.creation = zdr_exp_batch_dont_create;
    const zdr_error_t e = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &t, nullptr, 1);
    if (is_failure(e)) return fmt::format("pushing {}: {:#x}", table.name, static_cast<std::uint32_t>(e));
    return {};
}

// ---- the reference engine's input ------------------------------------------

std::string hex_of(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

std::string shortest(double v)
{
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return {buffer, end};
}

std::string int128_text(__int128 v)
{
    if (v == 0) return "0";
    const bool negative = v < 0;
    unsigned __int128 u = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string out;
    while (u != 0) {
        out += static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    }
    if (negative) out += '-';
    return {out.rbegin(), out.rend()};
}

__int128 ns_of(const zdr_timespec_t& t) { return static_cast<__int128>(t.tv_sec) * ns_per_s + t.tv_nsec; }

// The table as CSV for the reference engine: the time in nanoseconds, then
// the columns; \N is null, texts, symbols and blobs are written in hex.
void write_csv(const fs::path& path, const table_rows& table)
{
    const table_shape& shape = shape_of(table.name);
    std::ofstream out(path);
    out << "ns";
    for (const column_shape& c : shape.columns) out << ',' << c.name;
    out << '\n';
    for (const row& r : table.rows) {
        out << r.sec * ns_per_s + r.nsec;
        for (const column_shape& c : shape.columns) {
            out << ',';
            const auto bytes = [&](const bytes_value& b) { out << (b.null ? "\\N" : hex_of(b.bytes)); };
            switch (c.from) {
            case field::a: out << (r.a == int64_null ? "\\N" : std::to_string(r.a)); break;
            case field::b: out << (r.b == int64_null ? "\\N" : std::to_string(r.b)); break;
            case field::p: out << (std::isnan(r.p) ? "\\N" : shortest(r.p)); break;
            case field::x: out << (std::isnan(r.x) ? "\\N" : shortest(r.x)); break;
            case field::s: bytes(r.s); break;
            case field::y: bytes(r.y); break;
            case field::bl: bytes(r.bl); break;
            case field::ts: out << (r.ts.tv_sec == int64_null ? "\\N" : int128_text(ns_of(r.ts))); break;
            }
        }
        out << '\n';
    }
}

// This system's rules, for the reference statements: int64 sums, squares,
// products and differences wrap (two's complement), and one that wraps to
// the smallest int64 reads as null (that value is the int64 null); the
// count of distinct values of no value is null (only count gives 0 for an
// empty group); an int64 mean is the
// wrapped sum divided by the count with the quotient truncated, the square
// root of an int64 mean of squares divides the wrapped sum as unsigned, the
// median of an even count of int64 values adds the two middle ones in int64
// arithmetic, the moments are formed from the power sums, first and last
// are those of the non-null values; doubles are equal (= and !=) when their
// relative difference is at most one epsilon (near).
std::string reference_macros()
{
    return R"(
CREATE MACRO wrap64(v) AS CAST((((CAST(v AS HUGEINT) + 9223372036854775808) % 18446744073709551616)
    + 18446744073709551616) % 18446744073709551616 - 9223372036854775808 AS BIGINT);
CREATE MACRO iout(v) AS NULLIF(wrap64(v), -9223372036854775808);
CREATE MACRO isum(v) AS iout(sum(CAST(v AS HUGEINT)));
CREATE MACRO imean(v) AS CASE WHEN count(v) = 0 THEN NULL ELSE iout(wrap64(sum(CAST(v AS HUGEINT))) // count(v)) END;
CREATE MACRO isumsq(v) AS iout(sum(CAST(wrap64(CAST(v AS HUGEINT) * v) AS HUGEINT)));
CREATE MACRO iqmean(v) AS CASE WHEN count(v) = 0 THEN NULL ELSE CAST(trunc(sqrt(CAST(
    ((sum(CAST(wrap64(CAST(v AS HUGEINT) * v) AS HUGEINT)) % 18446744073709551616) + 18446744073709551616)
    % 18446744073709551616 // count(v) AS DOUBLE))) AS BIGINT) END;
CREATE MACRO isumabs(v) AS iout(sum(abs(CAST(v AS HUGEINT))));
CREATE MACRO ispread(v) AS iout(CAST(max(v) AS HUGEINT) - min(v));
CREATE MACRO near(a, b) AS CASE WHEN isinf(a) OR isinf(b) THEN a = b
    WHEN (a < 0) <> (b < 0) AND a <> 0 AND b <> 0 THEN false
    ELSE greatest(abs((greatest(abs(a), 2.2250738585072014e-308) - greatest(abs(b), 2.2250738585072014e-308))
        / greatest(abs(b), 2.2250738585072014e-308)), abs((greatest(abs(a), 2.2250738585072014e-308)
        - greatest(abs(b), 2.2250738585072014e-308)) / greatest(abs(a), 2.2250738585072014e-308)))
        <= 2.220446049250313e-16 END;
CREATE MACRO dcount(v) AS CASE WHEN count(v) > 0 THEN count(DISTINCT v) END;
CREATE MACRO iproduct(v) AS CASE WHEN count(v) = 0 THEN NULL ELSE iout(list_reduce(list(CAST(v AS HUGEINT))
    FILTER (WHERE v IS NOT NULL), lambda x, y: CAST(wrap64(x * y) AS HUGEINT))) END;
CREATE MACRO imedian_of(l) AS CASE WHEN len(l) = 0 THEN NULL WHEN len(l) % 2 = 1 THEN CAST(l[(len(l) + 1) // 2] AS DOUBLE)
    WHEN l[len(l) // 2] = l[len(l) // 2 + 1] THEN CAST(l[len(l) // 2] AS DOUBLE)
    ELSE CAST(wrap64(CAST(l[len(l) // 2] AS HUGEINT) + l[len(l) // 2 + 1]) AS DOUBLE) * 0.5 END;
CREATE MACRO imedian(v) AS imedian_of(list_sort(list(v) FILTER (WHERE v IS NOT NULL)));
CREATE MACRO dmedian_of(l) AS CASE WHEN len(l) = 0 THEN NULL WHEN len(l) % 2 = 1 THEN l[(len(l) + 1) // 2]
    WHEN l[len(l) // 2] = l[len(l) // 2 + 1] THEN l[len(l) // 2]
    ELSE (l[len(l) // 2] + l[len(l) // 2 + 1]) * 0.5 END;
CREATE MACRO dmedian(v) AS dmedian_of(list_sort(list(v) FILTER (WHERE v IS NOT NULL)));
CREATE MACRO vfirst(v) AS arg_min(v, CASE WHEN v IS NOT NULL THEN ns END);
CREATE MACRO vlast(v) AS arg_max(v, CASE WHEN v IS NOT NULL THEN ns END);
CREATE MACRO dmean(v) AS sum(v) / count(v);
CREATE MACRO m1(v) AS sum(CAST(v AS DOUBLE)) / count(v);
CREATE MACRO m2(v) AS sum(CAST(v AS DOUBLE) * CAST(v AS DOUBLE)) / count(v);
CREATE MACRO m3(v) AS sum(CAST(v AS DOUBLE) * (CAST(v AS DOUBLE) * CAST(v AS DOUBLE))) / count(v);
CREATE MACRO m4(v) AS sum(CAST(v AS DOUBLE) * CAST(v AS DOUBLE) * CAST(v AS DOUBLE) * CAST(v AS DOUBLE)) / count(v);
CREATE MACRO svar(v) AS CASE WHEN count(v) >= 2 THEN count(v) / (count(v) - 1) * (m2(v) - m1(v) * m1(v)) END;
CREATE MACRO pvar(v) AS CASE WHEN count(v) >= 2 THEN greatest(0, m2(v) - m1(v) * m1(v)) END;
CREATE MACRO skew(v) AS CASE WHEN count(v) >= 2 AND pow(m2(v) - m1(v) * m1(v), 1.5) > 1e-9 THEN
    (m3(v) - 3 * m1(v) * m2(v) + 2 * pow(m1(v), 3)) / pow(m2(v) - m1(v) * m1(v), 1.5) END;
CREATE MACRO kurt(v) AS CASE WHEN count(v) = 0 THEN NULL WHEN count(v) < 2 THEN -3.0
    WHEN pow(m2(v) - m1(v) * m1(v), 2) > 1e-9 THEN
    (m4(v) - 4 * m1(v) * m3(v) + 6 * m1(v) * m1(v) * m2(v) - 3 * pow(m1(v), 4)) / pow(m2(v) - m1(v) * m1(v), 2) - 3
    ELSE -3.0 END;
CREATE MACRO hmean(v) AS CASE WHEN sum(1 / CAST(v AS DOUBLE)) <> 0 THEN count(v) / sum(1 / CAST(v AS DOUBLE)) END;
CREATE MACRO gmean(v) AS CASE WHEN count(v) > 0 THEN exp(avg(ln(v))) END;
)";
}

std::string reference_setup(const fs::path& dir, const dataset& d)
{
    std::string sql;
    for (const table_rows& table : d.tables) {
        const fs::path csv = dir / (table.name + ".csv");
        write_csv(csv, table);
        const table_shape& shape = shape_of(table.name);
        std::string columns = "'ns': 'BIGINT'", select = "ns";
        for (const column_shape& c : shape.columns) {
            switch (c.from) {
            case field::a:
            case field::b:
                columns += fmt::format(", '{}': 'BIGINT'", c.name);
                select += fmt::format(", {}", c.name);
                break;
            case field::p:
            case field::x:
                columns += fmt::format(", '{}': 'DOUBLE'", c.name);
                select += fmt::format(", {}", c.name);
                break;
            case field::s:
            case field::y:
                columns += fmt::format(", '{}': 'VARCHAR'", c.name);
                select += fmt::format(", decode(from_hex({0})) AS {0}", c.name);
                break;
            case field::bl:
                columns += fmt::format(", '{}': 'VARCHAR'", c.name);
                select += fmt::format(", from_hex({0}) AS {0}", c.name);
                break;
            case field::ts:
                columns += fmt::format(", '{}': 'HUGEINT'", c.name);
                select += fmt::format(", {}", c.name);
                break;
            }
        }
        sql += fmt::format("CREATE TABLE {} AS SELECT {} FROM read_csv('{}', header=true, nullstr='\\N', "
                           "columns={{{}}});\n",
                           table.name, select, csv.string(), columns);
    }
    return sql + reference_macros();
}

// ---- the statements ---------------------------------------------------------

// One statement and its reference form. `types` has a letter per output
// column; a '*' repeats the letter after it over the columns the reference
// has beyond the others (PIVOT's columns, one per value):
//   I int64, C count, P timestamp (the reference gives nanoseconds): exact
//   R double, the same bits (-0.0 is not 0.0)
//   N double, equal as numbers (-0.0 is 0.0: which of two equal zeros a
//     minimum keeps depends on the order the rows are folded in, which
//     differs between one node and three)
//   F double within 1e-9 of the expected value, relative to the larger of
//     it and 1: sums of squares, cubes and fourth powers, reciprocals and
//     logarithms, running means of the two-column statistics and times as
//     seconds, added in an order that differs between the nodes' road and
//     the client's, between one node and three and from the reference
//     (at most n epsilon of the sum for the 2^18 rows of a group at most,
//     far below a missing or doubled row)
//   M int64 or double of the expected magnitude (abs_min and abs_max keep
//     the value folded first among equal magnitudes, such as the largest
//     int64 and its negative, and rows fold in another order on three nodes)
//   T text, B blob, A array: exact
// Rows are compared in order when `ordered`, else once both sides are
// sorted (by their columns other than F and M).
//
// Placeholders, in both forms: the times lo and hi (whole days around t's
// rows), cut_lo and cut_hi (inside t's rows, to the nanosecond), m_origin,
// m_end, m_lo and m_hi (dataset), each as {name} (a time literal of the
// query language), {name_ns} (nanoseconds) and {name_sql} (a TIMESTAMP
// text of the reference engine); {range} is IN RANGE({lo}, {hi}) and {cut}
// IN RANGE({cut_lo}, {cut_hi}); {p} is a value of t.p, {p_next} the next double above it (near
// equal to it) and {p_far} the fourth above it (not near equal). In
// the statement, {+} marks the end of the select list: on the client's
// road it becomes ", count(b * 1)", an aggregation of an expression, which
// the client computes from the rows and with it every aggregation of the
// statement (that column is left out of the comparison); a statement
// without {+} runs on one road.
struct statement {
    const char* name;
    const char* types;
    bool ordered;
    const char* query;
    const char* reference;
    // Run on the large seeds too (false leaves a statement too slow there
    // to the small seeds; none is today).
    bool large = true;
};

// clang-format off
const statement statements[] = {
    // Plain reads: every column, every row (the large seeds' replies cross
    // 65,536 rows on a node and the decoders' chunks).
    {"read_all", "PIIRRTTBP", true,
     "SELECT $timestamp, a, b, p, x, s, y, bl, ts FROM t",
     "SELECT ns, a, b, p, x, s, y, bl, ts FROM t ORDER BY ns"},
    {"read_cut_where", "PITB", true,
     "SELECT $timestamp, a, s, bl FROM t {cut} WHERE b < 0 AND a IS NOT NULL",
     "SELECT ns, a, s, bl FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND b < 0 AND a IS NOT NULL ORDER BY ns"},
    {"read_symbol_where", "PTRT", true,
     "SELECT $timestamp, y, p, s FROM t WHERE y = 'ETH' OR y IS NULL",
     "SELECT ns, y, p, s FROM t WHERE y = 'ETH' OR y IS NULL ORDER BY ns"},
    {"read_two_tables", "TPIT", false,
     "SELECT $table, $timestamp, a, s FROM t, u {cut}",
     "SELECT 't', ns, a, s FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} UNION ALL "
     "SELECT 'u', ns, a, s FROM u WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}"},
    {"read_order_limit", "PIT", true,
     "SELECT $timestamp, a, s FROM t WHERE a IS NOT NULL ORDER BY a DESC, $timestamp LIMIT 40",
     "SELECT ns, a, s FROM t WHERE a IS NOT NULL ORDER BY a DESC, ns LIMIT 40"},

    {"read_client_condition_limit", "PNI", true,
     "SELECT $timestamp, p, b FROM t WHERE p * 1 > 0 AND b * 1 < 50 LIMIT 25",
     "SELECT ns, p, b FROM t WHERE p > 0 AND b < 50 ORDER BY ns LIMIT 25"},

    // Aggregations of the whole table.
    {"counts", "CCCCCCCC", false,
     "SELECT count(a), count(b), count(p), count(x), count(s), count(y), count(bl), count(ts){+} FROM t",
     "SELECT count(a), count(b), count(p), count(x), count(s), count(y), count(bl), count(ts) FROM t"},
    {"sums_means", "IIININ", false,
     "SELECT sum(a), sum(b), avg(a), sum(p), avg(b), avg(p){+} FROM t",
     "SELECT isum(a), isum(b), imean(a), sum(p), imean(b), dmean(p) FROM t"},
    {"sums_where_negative", "IICN", false,
     "SELECT sum(a), sum(b), count(b), sum(p){+} FROM t WHERE b < 0",
     "SELECT isum(a), isum(b), count(b), sum(p) FROM t WHERE b < 0"},
    {"min_max", "IIIINNNNPP", false,
     "SELECT min(a), max(a), min(b), max(b), min(p), max(p), min(x), max(x), min(ts), max(ts){+} FROM t",
     "SELECT min(a), max(a), min(b), max(b), min(p), max(p), min(x), max(x), min(ts), max(ts) FROM t"},
    {"first_last", "IIRRTTBBPP", false,
     "SELECT first(a), last(a), first(x), last(x), first(s), last(y), first(bl), last(bl), first(ts), last(ts){+} "
     "FROM t",
     "SELECT vfirst(a), vlast(a), vfirst(x), vlast(x), vfirst(s), vlast(y), vfirst(bl), vlast(bl), vfirst(ts), "
     "vlast(ts) FROM t"},
    {"first_last_times", "PPPP", false,
     "SELECT first(a).$timestamp, last(a).$timestamp, first(s).$timestamp, last(bl).$timestamp{+} FROM t",
     "SELECT min(ns) FILTER (WHERE a IS NOT NULL), max(ns) FILTER (WHERE a IS NOT NULL), "
     "min(ns) FILTER (WHERE s IS NOT NULL), max(ns) FILTER (WHERE bl IS NOT NULL) FROM t"},
    {"chosen_times", "PPP", false,
     "SELECT min(p).$timestamp, max(p).$timestamp, abs_max(p).$timestamp{+} FROM t",
     "SELECT arg_min(ns, p), arg_max(ns, p), arg_max(ns, abs(p)) FROM t"},
    {"abs_spread", "MMIIMMN", false,
     "SELECT abs_min(a), abs_max(a), spread(a), spread(b), abs_min(x), abs_max(x), spread(p){+} FROM t",
     "SELECT arg_min(a, abs(CAST(a AS HUGEINT))), arg_max(a, abs(CAST(a AS HUGEINT))), ispread(a), ispread(b), "
     "arg_min(x, abs(x)), arg_max(x, abs(x)), max(p) - min(p) FROM t"},
    {"powers", "IIIIIN", false,
     "SELECT sum_of_squares(a), sum_of_squares(b), quadratic_mean(b), quadratic_mean(a), sum_of_abs(a), "
     "sum_of_abs(p){+} FROM t",
     "SELECT isumsq(a), isumsq(b), iqmean(b), iqmean(a), isumabs(a), sum(abs(p)) FROM t"},
    {"moments", "FFFFFFFF", false,
     "SELECT sample_variance(a), population_variance(b), sample_stddev(p), population_stddev(a), skewness(b), "
     "kurtosis(p), skewness(a), kurtosis(b){+} FROM t",
     "SELECT svar(a), pvar(b), sqrt(svar(p)), sqrt(pvar(a)), skew(b), kurt(p), skew(a), kurt(b) FROM t"},
    {"medians_distinct", "NNNCCCC", false,
     "SELECT median(a), median(b), median(p), distinct_count(a), distinct_count(b), distinct_count(y), "
     "distinct_count(p){+} FROM t",
     "SELECT imedian(a), imedian(b), dmedian(p), dcount(a), dcount(b), dcount(y), dcount(p) FROM t"},
    {"adjacent_changes", "CCCII", false,
     "SELECT adjacent_count(b), adjacent_count(y), adjacent_count(s), sum_of_abs_changes(b), "
     "sum_of_abs_changes(a){+} FROM t",
     "SELECT (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT b AS v, lag(b) OVER (ORDER BY ns) AS pv FROM t "
     "WHERE b IS NOT NULL)), (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT y AS v, lag(y) OVER (ORDER BY ns) "
     "AS pv FROM t WHERE y IS NOT NULL)), (SELECT count(*) FILTER (WHERE v <> pv) FROM (SELECT s AS v, lag(s) OVER "
     "(ORDER BY ns) AS pv FROM t WHERE s IS NOT NULL)), (SELECT wrap64(sum(CAST(wrap64(greatest(v, pv) - "
     "CAST(least(v, pv) AS HUGEINT)) AS HUGEINT))) FROM (SELECT b AS v, lag(b) OVER (ORDER BY ns) AS pv FROM t "
     "WHERE b IS NOT NULL)), (SELECT wrap64(sum(CAST(wrap64(greatest(v, pv) - CAST(least(v, pv) AS HUGEINT)) AS "
     "HUGEINT))) FROM (SELECT a AS v, lag(a) OVER (ORDER BY ns) AS pv FROM t WHERE a IS NOT NULL))"},
    {"means_of_positives", "FF", false,
     "SELECT harmonic_mean(b), geometric_mean(b){+} FROM t {cut} WHERE b > 0",
     "SELECT hmean(b), gmean(b) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND b > 0"},
    // Two-column statistics (the client computes them from the rows).
    {"two_column_statistics", "FFF", false,
     "SELECT covariance(b, p), correlation(b, p), slope(b, p) FROM t WHERE b IS NOT NULL AND p IS NOT NULL",
     "SELECT covar_pop(p, b), corr(p, b), regr_slope(p, b) FROM t WHERE b IS NOT NULL AND p IS NOT NULL"},
    {"two_column_statistics_by_symbol", "TFFF", false,
     "SELECT y, covariance(a, b), correlation(p, b), slope(b, p) FROM t WHERE a IS NOT NULL AND b IS NOT NULL AND "
     "p IS NOT NULL GROUP BY y",
     "SELECT y, covar_pop(a, b), corr(p, b), regr_slope(p, b) FROM t WHERE a IS NOT NULL AND b IS NOT NULL AND "
     "p IS NOT NULL GROUP BY y"},
    // The time-weighted average over the statement's range: a null value
    // from its begin to the first row, each value held to the next non-null
    // one, the last row's value from it to the range's end.
    {"time_weighted", "FF", false,
     "SELECT avg(time_weighted(p, $timestamp)), avg(time_weighted(b, $timestamp)) FROM t {cut}",
     "WITH rows AS (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}), "
     "last AS (SELECT p, b FROM rows ORDER BY ns DESC LIMIT 1), "
     "s AS (SELECT {cut_lo_ns} AS ns, CAST(NULL AS DOUBLE) AS p, CAST(NULL AS DOUBLE) AS b UNION ALL "
     "SELECT ns, p, CAST(b AS DOUBLE) FROM rows UNION ALL SELECT {cut_hi_ns}, p, CAST(b AS DOUBLE) FROM last), "
     "sp AS (SELECT ns, p, lead(ns) OVER (ORDER BY ns) AS nx FROM s WHERE p IS NOT NULL), "
     "sb AS (SELECT ns, b, lead(ns) OVER (ORDER BY ns) AS nx FROM s WHERE b IS NOT NULL) "
     "SELECT (SELECT sum(p * (CAST(nx AS DOUBLE) / 1e9 - CAST(ns AS DOUBLE) / 1e9)) FROM sp) / "
     "(CAST({cut_hi_ns} AS DOUBLE) / 1e9 - CAST({cut_lo_ns} AS DOUBLE) / 1e9), "
     "(SELECT sum(b * (CAST(nx AS DOUBLE) / 1e9 - CAST(ns AS DOUBLE) / 1e9)) FROM sb) / "
     "(CAST({cut_hi_ns} AS DOUBLE) / 1e9 - CAST({cut_lo_ns} AS DOUBLE) / 1e9)"},

    // Double equality is near equality: the nodes are handed a loosened
    // form of what they cannot decide exactly.
    {"near_equal_where", "CNCN", false,
     "SELECT count(p), sum(p), count(b), sum(p * 0){+} FROM t WHERE p != {p_far} AND p * 1 = {p_next}",
     "SELECT count(p), sum(p), count(b), sum(p * 0) FROM t WHERE NOT near(p, {p_far}) AND near(p, {p_next})"},
    {"exact_condition_none", "CN", false,
     "SELECT count(p), sum(p){+} FROM t WHERE p * 1 = {p_far}",
     "SELECT count(p), sum(p) FROM t WHERE near(p, {p_far})"},
    {"near_not_equal_hour", "PCN", true,
     "SELECT $timestamp, count(p), sum(p){+} FROM t {range} WHERE p != {p_next} GROUP BY 1h",
     "SELECT g.v, count(p), sum(p) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) LEFT JOIN (SELECT * FROM t WHERE NOT "
     "near(p, {p_next})) t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},
    // An ordering of a symbol: the nodes hold codes, not texts, so they are
    // handed TRUE for it and the client tests the texts (by their bytes).
    {"symbol_order_where", "CCIN", false,
     "SELECT count(y), count(a), min(b), max(p){+} FROM t WHERE y < 'ETH' OR y >= 'XRP'",
     "SELECT count(y), count(a), min(b), max(p) FROM t WHERE y < 'ETH' OR y >= 'XRP'"},
    {"symbol_order_hour", "PCIN", true,
     "SELECT $timestamp, count(a), min(b), max(p){+} FROM t {range} WHERE y > 'DOGE' GROUP BY 1h",
     "SELECT g.v, count(a), min(b), max(p) FROM range({lo_ns}, {hi_ns}, 3600000000000) g(v) LEFT JOIN (SELECT * FROM t "
     "WHERE y > 'DOGE') t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},

    // GROUP BY time, keys, both and $table.
    {"by_hour", "PCIINNTB", true,
     "SELECT $timestamp, count(a), sum(a), sum(b), min(p), max(x), first(s), last(bl){+} FROM t {range} GROUP BY 1h",
     "SELECT g.v, count(a), isum(a), isum(b), min(p), max(x), vfirst(s), vlast(bl) FROM range({lo_ns}, {hi_ns}, "
     "3600000000000) g(v) LEFT JOIN t ON t.ns // 3600000000000 * 3600000000000 = g.v GROUP BY g.v ORDER BY g.v"},
    {"by_10min_kinds", "PIMINFC", true,
     "SELECT $timestamp, spread(a), abs_max(a), avg(b), median(p), sample_variance(b), distinct_count(y){+} "
     "FROM t {range} GROUP BY 10min",
     "SELECT g.v, ispread(a), arg_max(a, abs(CAST(a AS HUGEINT))), imean(b), dmedian(p), svar(b), dcount(y) "
     "FROM range({lo_ns}, {hi_ns}, 600000000000) g(v) LEFT JOIN t ON t.ns // 600000000000 * 600000000000 = g.v "
     "GROUP BY g.v ORDER BY g.v"},
    {"by_symbol", "TCIINTC", false,
     "SELECT y, count(a), sum(a), sum(b), max(p), first(s), count(y){+} FROM t GROUP BY y",
     "SELECT y, count(a), isum(a), isum(b), max(p), vfirst(s), count(y) FROM t GROUP BY y"},
    // Groups are listed by bucket, then by key value, the null key first.
    {"by_int_key", "ICIN", true,
     "SELECT b, count(a), sum(a), min(x){+} FROM t GROUP BY b",
     "SELECT b, count(a), isum(a), min(x) FROM t GROUP BY b ORDER BY b NULLS FIRST"},
    {"by_symbol_hour", "PTCIN", false,
     "SELECT $timestamp, y, count(a), sum(a), max(p){+} FROM t {range} GROUP BY y, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, count(a), isum(a), max(p) FROM t GROUP BY v, y"},
    {"by_int_key_hour_nulls", "PICII", true,
     "SELECT $timestamp, b, count(a), sum(a), max(a){+} FROM t {range} GROUP BY b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, b, count(a), isum(a), max(a) FROM t GROUP BY v, b "
     "ORDER BY v, b NULLS FIRST"},
    {"by_symbol_key_only", "TTCC", false,
     "SELECT y, first(y), count(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, vfirst(y), count(y), dcount(y) FROM t GROUP BY y"},
    {"by_symbol_key_only_client", "TCCC", false,
     "SELECT y, adjacent_count(y), count(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, CASE WHEN count(y) > 0 THEN 0 END, count(y), dcount(y) FROM t GROUP BY y"},
    {"by_two_keys_hour", "PTICI", false,
     "SELECT $timestamp, y, b, count(a), sum(a){+} FROM t {range} GROUP BY y, b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, b, count(a), isum(a) FROM t GROUP BY v, y, b"},
    // Groups whose aggregated columns hold only nulls, with no count beside
    // them to make the group; the null key when every aggregation is of
    // the key column.
    {"null_only_groups", "PTIIN", false,
     "SELECT $timestamp, y, b, sum(a), max(p){+} FROM t {range} GROUP BY y, b, 1h",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, y, b, isum(a), max(p) FROM t GROUP BY v, y, b"},
    {"null_key_own_aggregations", "TTC", false,
     "SELECT y, first(y), distinct_count(y) FROM t GROUP BY y",
     "SELECT y, vfirst(y), dcount(y) FROM t GROUP BY y"},
    {"by_table", "TCIINN", false,
     "SELECT $table, count(a), sum(a), sum(b), min(p), max(x){+} FROM t, u GROUP BY $table",
     "SELECT 't', count(a), isum(a), isum(b), min(p), max(x) FROM t UNION ALL "
     "SELECT 'u', count(a), isum(a), isum(b), min(p), max(x) FROM u"},
    {"by_table_symbol", "TTCI", false,
     "SELECT $table, y, count(b), sum(a){+} FROM t, u GROUP BY $table, y",
     "SELECT 't', y, count(b), isum(a) FROM t GROUP BY y UNION ALL SELECT 'u', y, count(b), isum(a) FROM u GROUP BY y"},
    {"tables_merged_symbol", "TCI", false,
     "SELECT y, count(b), sum(a){+} FROM t, u GROUP BY y",
     "SELECT y, count(b), isum(a) FROM (SELECT y, a, b FROM t UNION ALL SELECT y, a, b FROM u) GROUP BY y"},
    {"having_symbol", "TCI", false,
     "SELECT y, count(a), sum(b){+} FROM t GROUP BY y HAVING sum(b) < 0 OR count(a) > 400",
     "SELECT y, count(a), isum(b) FROM t GROUP BY y HAVING isum(b) < 0 OR count(a) > 400"},
    {"having_hour", "PCN", true,
     "SELECT $timestamp, count(p), sum(p){+} FROM t {range} GROUP BY 1h HAVING count(p) > 0 AND sum(p) > 0",
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(p), sum(p) FROM t GROUP BY v "
     "HAVING count(p) > 0 AND sum(p) > 0 ORDER BY v"},
    {"groups_order_limit", "ICI", true,
     "SELECT b, count(a), sum(a){+} FROM t GROUP BY b ORDER BY 2 DESC, 1 LIMIT 7",
     "SELECT b, count(a), isum(a) FROM t GROUP BY b ORDER BY 2 DESC, 1 NULLS FIRST LIMIT 7"},
    {"buckets_limit", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM t {cut} GROUP BY 10min LIMIT 9 OFFSET 2",
     "SELECT g.v, count(a), isum(b), max(p) FROM range({cut_lo_ns} // 600000000000 * 600000000000, {cut_hi_ns}, "
     "600000000000) g(v) LEFT JOIN (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}) t "
     "ON t.ns // 600000000000 * 600000000000 = g.v GROUP BY g.v ORDER BY g.v LIMIT 9 OFFSET 2"},
    {"by_minute_small_groups", "PIICC", true,
     "SELECT $timestamp, product(b), sum_of_abs(a), adjacent_count(b), count(s){+} FROM t {cut} GROUP BY 1min",
     "WITH rows AS (SELECT * FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns}), "
     "agg AS (SELECT ns // 60000000000 * 60000000000 AS v, iproduct(b) AS pr, isumabs(a) AS sa, count(s) AS cs "
     "FROM rows GROUP BY v), "
     "adj AS (SELECT v, count(*) FILTER (WHERE b <> pb) AS n FROM (SELECT ns // 60000000000 * 60000000000 AS v, b, "
     "lag(b) OVER (PARTITION BY ns // 60000000000 ORDER BY ns) AS pb FROM rows WHERE b IS NOT NULL) GROUP BY v) "
     "SELECT g.v, agg.pr, agg.sa, adj.n, coalesce(agg.cs, 0) FROM range({cut_lo_ns} // 60000000000 * 60000000000, "
     "{cut_hi_ns}, 60000000000) g(v) LEFT JOIN agg ON agg.v = g.v LEFT JOIN adj ON adj.v = g.v ORDER BY g.v"},

    {"by_double_key", "NCII", true,
     "SELECT p, count(b), sum(a), max(b){+} FROM t {cut} GROUP BY p",
     "SELECT p, count(b), isum(a), max(b) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY p "
     "ORDER BY p NULLS FIRST"},
    {"by_text_key", "TCIB", false,
     "SELECT s, count(b), sum(b), last(bl){+} FROM t {cut} GROUP BY s",
     "SELECT s, count(b), isum(b), vlast(bl) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY s"},
    {"by_time_key", "PCII", false,
     "SELECT ts, count(b), sum(b), first(a){+} FROM t {cut} GROUP BY ts",
     "SELECT ts, count(b), isum(b), vfirst(a) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} GROUP BY ts"},
    {"arrays_by_10min", "PAAAA", true,
     "SELECT $timestamp, array_accum(b), array_accum(x), array_accum(s), array_accum(ts) FROM t {cut} GROUP BY 10min",
     "SELECT g.v, l.b, l.x, l.s, l.ts FROM range({cut_lo_ns} // 600000000000 * 600000000000, {cut_hi_ns}, "
     "600000000000) g(v) LEFT JOIN (SELECT ns // 600000000000 * 600000000000 AS v, list(b ORDER BY ns) AS b, "
     "list(x ORDER BY ns) AS x, list(s ORDER BY ns) AS s, list(ts ORDER BY ns) AS ts FROM t WHERE ns >= {cut_lo_ns} "
     "AND ns < {cut_hi_ns} GROUP BY v) l ON l.v = g.v ORDER BY g.v"},
    {"arrays_by_symbol", "TAAC", false,
     "SELECT y, array_accum(bl), array_accum(p), count(a) FROM t {cut} GROUP BY y",
     "SELECT y, list(bl ORDER BY ns), list(p ORDER BY ns), count(a) FROM t WHERE ns >= {cut_lo_ns} AND "
     "ns < {cut_hi_ns} GROUP BY y"},
    {"months", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM m IN RANGE({m_lo}, {m_hi}) GROUP BY 1month",
     "WITH g AS (SELECT epoch_ns(CAST({m_lo_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({m_lo_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 40) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN m ON m.ns >= g.v AND m.ns < g.e WHERE g.v < {m_hi_ns} "
     "GROUP BY g.v ORDER BY g.v"},
    {"months_from_origin", "PCIN", true,
     "SELECT $timestamp, count(a), sum(b), max(p){+} FROM m IN RANGE({m_origin}, {m_end}) "
     "GROUP BY WITH_START(AS RANGE, 1month)",
     "WITH g AS (SELECT epoch_ns(CAST({m_origin_sql} AS TIMESTAMP) + to_months(k)) AS v, "
     "epoch_ns(CAST({m_origin_sql} AS TIMESTAMP) + to_months(k + 1)) AS e FROM range(0, 40) r(k)) "
     "SELECT g.v, count(a), isum(b), max(p) FROM g LEFT JOIN (SELECT * FROM m WHERE ns < {m_end_ns}) m "
     "ON m.ns >= g.v AND m.ns < g.e WHERE g.v < {m_end_ns} GROUP BY g.v ORDER BY g.v"},
    {"quarters_by_symbol", "PTCI", false,
     "SELECT $timestamp, y, count(a), sum(a){+} FROM m IN RANGE({m_lo}, {m_hi}) GROUP BY 3month, y",
     "SELECT epoch_ns(make_timestamp(1970 + (((year(to_timestamp(ns // 1000000000)) - 1970) * 12 + "
     "month(to_timestamp(ns // 1000000000)) - 1) // 3 * 3) // 12, (((year(to_timestamp(ns // 1000000000)) - 1970) * "
     "12 + month(to_timestamp(ns // 1000000000)) - 1) // 3 * 3) % 12 + 1, 1, 0, 0, 0)) AS v, y, count(a), isum(a) "
     "FROM m GROUP BY v, y"},

    // Windows (on the client), ASOF JOIN and PIVOT.
    {"window_lag_lead", "PIIRI", true,
     "SELECT $timestamp, b, lag(b) OVER (), lead(p) OVER (), row_number(b) OVER () FROM t {cut}",
     "SELECT ns, b, lag(b) OVER w, lead(p) OVER w, row_number() OVER w FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "WINDOW w AS (ORDER BY ns) ORDER BY ns"},
    {"window_by_symbol", "PTIIT", true,
     "SELECT $timestamp, y, a, lag(a, 2, 0) OVER (PARTITION BY y), lead(s) OVER (PARTITION BY y) FROM t {cut}",
     "SELECT ns, y, a, lag(a, 2, 0) OVER w, lead(s) OVER w FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "WINDOW w AS (PARTITION BY y ORDER BY ns) ORDER BY ns"},
    {"asof_left", "PIRRIT", true,
     "SELECT $timestamp, a, p, d, k, w FROM t LEFT ASOF JOIN r",
     "SELECT t.ns, t.a, t.p, rd.d, rk.k, rw.w FROM t "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON t.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON t.ns >= rk.ns "
     "ASOF LEFT JOIN (SELECT ns, w FROM r WHERE w IS NOT NULL) rw ON t.ns >= rw.ns ORDER BY t.ns"},
    {"window_aggregates", "PTICIN", true,
     "SELECT $timestamp, y, b, count(a) OVER (), sum(b) OVER (PARTITION BY y), min(p) OVER (PARTITION BY y "
     "RANGE($timestamp - 1min, $timestamp)) FROM t {cut}",
     "SELECT ns, y, b, count(a) OVER (), sum(b) OVER (PARTITION BY y), min(p) OVER (PARTITION BY y ORDER BY ns "
     "RANGE BETWEEN 60000000000 PRECEDING AND CURRENT ROW) FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} "
     "ORDER BY ns"},
    {"asof_right", "PIRRIT", true,
     "SELECT $timestamp, a, p, d, k, w FROM t RIGHT ASOF JOIN r",
     "SELECT r.ns, ta.a, tp.p, r.d, r.k, r.w FROM r "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON r.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, p FROM t WHERE p IS NOT NULL) tp ON r.ns >= tp.ns ORDER BY r.ns"},
    {"asof_full", "PIRTRIT", true,
     "SELECT $timestamp, a, p, s, d, k, w FROM t FULL ASOF JOIN r",
     "WITH u AS (SELECT ns FROM t UNION SELECT ns FROM r) SELECT u.ns, ta.a, tp.p, ts_.s, rd.d, rk.k, rw.w FROM u "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON u.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, p FROM t WHERE p IS NOT NULL) tp ON u.ns >= tp.ns "
     "ASOF LEFT JOIN (SELECT ns, s FROM t WHERE s IS NOT NULL) ts_ ON u.ns >= ts_.ns "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON u.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON u.ns >= rk.ns "
     "ASOF LEFT JOIN (SELECT ns, w FROM r WHERE w IS NOT NULL) rw ON u.ns >= rw.ns ORDER BY u.ns"},
    {"asof_aggregates_having", "CCIN", false,
     "SELECT count(a), count(d), sum(k), max(d) FROM t LEFT ASOF JOIN r HAVING count(d) > 0",
     "SELECT count(t.a), count(rd.d), isum(rk.k), max(rd.d) FROM t "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON t.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON t.ns >= rk.ns HAVING count(rd.d) > 0"},
    {"asof_full_by_hour_having", "PCCI", true,
     "SELECT $timestamp, count(a), count(d), sum(k) FROM t FULL ASOF JOIN r {range} GROUP BY 1h HAVING count(a) > 0",
     "WITH u AS (SELECT ns FROM t WHERE ns >= {lo_ns} AND ns < {hi_ns} UNION SELECT ns FROM r WHERE ns >= {lo_ns} "
     "AND ns < {hi_ns}), j AS (SELECT u.ns, ta.a, rd.d, rk.k FROM u "
     "ASOF LEFT JOIN (SELECT ns, a FROM t WHERE a IS NOT NULL) ta ON u.ns >= ta.ns "
     "ASOF LEFT JOIN (SELECT ns, d FROM r WHERE d IS NOT NULL) rd ON u.ns >= rd.ns "
     "ASOF LEFT JOIN (SELECT ns, k FROM r WHERE k IS NOT NULL) rk ON u.ns >= rk.ns) "
     "SELECT ns // 3600000000000 * 3600000000000 AS v, count(a), count(d), isum(k) FROM j GROUP BY v "
     "HAVING count(a) > 0 ORDER BY v"},
    {"pivot_symbol", "P*R", true,
     "SELECT $timestamp, p, y FROM t {cut} PIVOT ON y",
     "SELECT * FROM (PIVOT (SELECT ns, y, p FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND "
     "y IS NOT NULL) ON y USING first(p) GROUP BY ns) ORDER BY ns"},
    {"pivot_by_hour", "P*(NC)", true,
     "SELECT $timestamp, max(p), count(b), y FROM t {range} GROUP BY 1h PIVOT ON y",
     "WITH g AS (SELECT v FROM range({lo_ns}, {hi_ns}, 3600000000000) r(v)), "
     "sy AS (SELECT DISTINCT y FROM t WHERE y IS NOT NULL), "
     "src AS (SELECT g.v, sy.y, t.p, t.b FROM g CROSS JOIN sy LEFT JOIN t ON t.ns // 3600000000000 * 3600000000000 "
     "= g.v AND t.y = sy.y) "
     "SELECT * FROM (PIVOT src ON y USING max(p) AS max, count(b) AS count GROUP BY v) ORDER BY v"},
    {"pivot_order_by", "P*R", true,
     "SELECT $timestamp, p, y FROM t {cut} PIVOT ON y ORDER BY p DESC LIMIT 20",
     "SELECT * FROM (PIVOT (SELECT ns, y, p FROM t WHERE ns >= {cut_lo_ns} AND ns < {cut_hi_ns} AND "
     "y IS NOT NULL) ON y USING first(p) GROUP BY ns) ORDER BY COLUMNS(* EXCLUDE (ns)) DESC NULLS LAST, ns LIMIT 20"},
};
// clang-format on

// A mismatch of a fault of the library that is being mended elsewhere: the
// check reports it and goes on. `road` is the road the statement took,
// "nodes" (the nodes aggregated) or "client" (the client worked on the
// rows read), or "" for both; `ring` is 1 or 3 nodes, or 0 for both;
// `seed` is one that shows it (the entry stands for every seed).
struct known_mismatch {
    const char* statement;
    const char* road;
    int ring;
    std::uint64_t seed;
    const char* reason;
};

// None today; an entry reads
//   {"by_symbol", "nodes", 3, 1, "an int64 sum merged from the nodes' partial sums is wrong"},
const std::vector<known_mismatch> known_mismatches{};

// A time as a literal of the query language (UTC).
std::string time_literal(std::int64_t ns)
{
    const std::int64_t sec = ns / ns_per_s, frac = ns % ns_per_s;
    const std::int64_t rest = sec % 86'400;
    const civil_date c = civil_from_days(sec / 86'400);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, rest / 3600,
                                  rest / 60 % 60, rest % 60);
    if (frac != 0) out += fmt::format(".{:09}", frac);
    return out;
}

// ---- cells ---------------------------------------------------------------------

// A value as both sides give it: timestamps are nanoseconds since the epoch,
// counts and int64 values integers.
struct cell {
    enum class kind : std::uint8_t { null, integer, real, text, blob, list };
    kind k = kind::null;
    __int128 i = 0;
    double d = 0;
    std::string bytes;
    std::vector<cell> items;
    char type = ' '; // the library's cell type as a letter (I C P R T B A); ' ' for a null or a reference cell
};

std::string readable(const cell& c)
{
    switch (c.k) {
    case cell::kind::null: return "NULL";
    case cell::kind::integer: return int128_text(c.i);
    case cell::kind::real: return shortest(c.d);
    case cell::kind::text: {
        std::string out = "'";
        for (const char ch : c.bytes.substr(0, 60)) {
            const auto u = static_cast<unsigned char>(ch);
            out += u < 0x20 || ch == '\'' || ch == '\\' ? fmt::format("\\x{:02x}", u) : std::string(1, ch);
        }
        return out + (c.bytes.size() > 60 ? fmt::format("...' ({} bytes)", c.bytes.size()) : "'");
    }
    case cell::kind::blob: {
        const std::string h = hex_of(c.bytes);
        return "0x" + h.substr(0, 60) + (h.size() > 60 ? fmt::format("... ({} bytes)", c.bytes.size()) : "");
    }
    case cell::kind::list: {
        std::string out = "[";
        for (std::size_t i = 0; i < c.items.size(); ++i) out += (i ? "," : "") + readable(c.items[i]);
        return out + "]";
    }
    }
    return {};
}

std::string unhex(std::string_view h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        out += static_cast<char>(digit(h[i]) * 16 + digit(h[i + 1]));
    }
    return out;
}

// One cell of reference.js's output, from `at`; advances `at`.
cell parse_reference_cell(std::string_view text, std::size_t& at)
{
    cell c;
    const auto until_end = [&] {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\t' && text[end] != ',' && text[end] != ']') ++end;
        const std::string_view v = text.substr(at, end - at);
        at = end;
        return v;
    };
    if (text.substr(at, 1) == "N") {
        ++at;
        return c;
    }
    const std::string_view tag = text.substr(at, 2);
    at += 2;
    if (tag == "i:") {
        c.k = cell::kind::integer;
        const std::string_view v = until_end();
        const bool negative = !v.empty() && v[0] == '-';
        for (std::size_t i = negative ? 1 : 0; i < v.size(); ++i) c.i = c.i * 10 + (v[i] - '0');
        if (negative) c.i = -c.i;
    } else if (tag == "d:") {
        c.k = cell::kind::real;
        const std::string v{until_end()};
        c.d = v == "Infinity" ? INFINITY : v == "-Infinity" ? -INFINITY : std::strtod(v.c_str(), nullptr);
        if (std::isnan(c.d)) c.k = cell::kind::null; // NaN is the null double
    } else if (tag == "s:" || tag == "b:") {
        c.k = tag == "s:" ? cell::kind::text : cell::kind::blob;
        c.bytes = unhex(until_end());
    } else if (tag == "l:") {
        c.k = cell::kind::list;
        ++at; // '['
        while (at < text.size() && text[at] != ']') {
            c.items.push_back(parse_reference_cell(text, at));
            if (at < text.size() && text[at] == ',') ++at;
        }
        ++at; // ']'
    } else {
        throw std::runtime_error("unreadable reference cell: " + std::string(text.substr(at - 2, 20)));
    }
    return c;
}

cell library_cell(const zdr_query_cell_t& c)
{
    cell out;
    const auto& p = c.payload;
    const auto time_cell = [](std::int64_t sec, std::int64_t nsec) {
        cell t;
        if (sec == int64_null && nsec == int64_null) return t;
        t.k = cell::kind::integer;
        t.i = static_cast<__int128>(sec) * ns_per_s + nsec;
        t.type = 'P';
        return t;
    };
    const auto text_cell = [](const char* data, std::uint64_t length, cell::kind k, char type) {
        cell t;
        t.k = k;
        t.type = type;
        if (data != nullptr) t.bytes.assign(data, length);
        return t;
    };
    switch (c.type) {
    case zdr_query_cell_none: return out;
    case zdr_query_cell_double:
        if (std::isnan(p.double_)) return out;
        out.k = cell::kind::real;
        out.d = p.double_;
        out.type = 'R';
        return out;
    case zdr_query_cell_int64:
        out.k = cell::kind::integer;
        out.i = p.int64_;
        out.type = 'I';
        return out;
    case zdr_query_cell_count:
        out.k = cell::kind::integer;
        out.i = p.count;
        out.type = 'C';
        return out;
    case zdr_query_cell_timestamp: return time_cell(p.timestamp.tv_sec, p.timestamp.tv_nsec);
    case zdr_query_cell_string: return text_cell(p.string.data, p.string.length, cell::kind::text, 'T');
    case zdr_query_cell_blob:
        return text_cell(static_cast<const char*>(p.blob.content), p.blob.content_length, cell::kind::blob, 'B');
    default: break;
    }
    out.k = cell::kind::list;
    out.type = 'A';
    const auto each = [&](auto count, auto&& make) {
        for (std::uint64_t i = 0; i < count; ++i) out.items.push_back(make(i));
    };
    switch (c.type) {
    case zdr_query_cell_double_array:
        each(p.double_array.count, [&](std::uint64_t i) {
            cell e;
            if (!std::isnan(p.double_array.values[i])) e.k = cell::kind::real, e.d = p.double_array.values[i];
            return e;
        });
        break;
    case zdr_query_cell_int64_array:
        each(p.int64_array.count, [&](std::uint64_t i) {
            cell e;
            if (p.int64_array.values[i] != int64_null) e.k = cell::kind::integer, e.i = p.int64_array.values[i];
            return e;
        });
        break;
    case zdr_query_cell_timestamp_array:
        each(p.timestamp_array.count, [&](std::uint64_t i) {
            return time_cell(p.timestamp_array.values[i].tv_sec, p.timestamp_array.values[i].tv_nsec);
        });
        break;
    case zdr_query_cell_string_array:
        each(p.string_array.count, [&](std::uint64_t i) {
            const zdr_string_t& v = p.string_array.values[i];
            return v.data == nullptr ? cell{} : text_cell(v.data, v.length, cell::kind::text, ' ');
        });
        break;
    case zdr_query_cell_blob_array:
        each(p.blob_array.count, [&](std::uint64_t i) {
            const zdr_blob_t& v = p.blob_array.values[i];
            return v.content == nullptr
                       ? cell{}
                       : text_cell(static_cast<const char*>(v.content), v.content_length, cell::kind::blob, ' ');
        });
        break;
    default: out.type = '?';
    }
    return out;
}

using table_cells = std::vector<std::vector<cell>>;

// Whether the library's cell `got` matches the reference's `want` under
// the column letter `type`; `why` says how it does not.
bool cell_matches(char type, const cell& got, cell want, std::string& why)
{
    const bool real_column = type == 'R' || type == 'N' || type == 'F';
    if (real_column && want.k == cell::kind::integer) {
        want.k = cell::kind::real;
        want.d = static_cast<double>(want.i);
    }
    // The reference engine gives a small integer constant as a number.
    if ((type == 'I' || type == 'C' || type == 'P') && want.k == cell::kind::real && want.d == std::trunc(want.d) &&
        std::fabs(want.d) < 9e15) {
        want.k = cell::kind::integer;
        want.i = static_cast<__int128>(want.d);
    }
    // The cell's own type first: a count is a count, a time a time.
    if (got.k != cell::kind::null) {
        const char t = got.type;
        const bool type_ok = real_column ? t == 'R' : type == 'M' ? (t == 'I' || t == 'R') : t == type;
        if (!type_ok) {
            why = fmt::format("a cell of type {}, {} expected", t, type);
            return false;
        }
    }
    if (got.k == cell::kind::null || want.k == cell::kind::null) return got.k == want.k;
    switch (type) {
    case 'R':
        return want.k == cell::kind::real &&
               std::bit_cast<std::uint64_t>(got.d) == std::bit_cast<std::uint64_t>(want.d);
    case 'N': return want.k == cell::kind::real && got.d == want.d;
    case 'F':
        if (want.k != cell::kind::real) return false;
        if (std::isinf(got.d) || std::isinf(want.d)) return got.d == want.d;
        return std::fabs(got.d - want.d) <= 1e-9 * std::max(1.0, std::fabs(want.d));
    case 'M':
        if (got.k == cell::kind::real) return want.k == cell::kind::real && std::fabs(got.d) == std::fabs(want.d);
        return want.k == cell::kind::integer && (got.i < 0 ? -got.i : got.i) == (want.i < 0 ? -want.i : want.i);
    case 'A':
        if (want.k != cell::kind::list || got.items.size() != want.items.size()) return false;
        for (std::size_t i = 0; i < got.items.size(); ++i) {
            const cell& g = got.items[i];
            const cell& w = want.items[i];
            if (g.k != w.k || g.i != w.i || g.bytes != w.bytes ||
                (g.k == cell::kind::real && std::bit_cast<std::uint64_t>(g.d) != std::bit_cast<std::uint64_t>(w.d)))
                return false;
        }
        return true;
    default: return got.k == want.k && got.i == want.i && got.bytes == want.bytes;
    }
}

// The columns' letters for a result of `width` columns: a '*' repeats the
// letter after it, or the letters of the parenthesised group after it.
std::string expand_types(std::string_view types, std::size_t width)
{
    const auto star = types.find('*');
    if (star == std::string_view::npos || star + 1 >= types.size()) return std::string(types);
    std::string_view group = types.substr(star + 1, 1);
    std::string_view after = types.substr(star + 2);
    if (group == "(") {
        const auto close = types.find(')', star);
        group = types.substr(star + 2, close - star - 2);
        after = types.substr(close + 1);
    }
    const std::size_t fixed = star + after.size();
    std::string out(types.substr(0, star));
    while (out.size() + group.size() + after.size() <= width && width > fixed) out += group;
    out += after;
    return out;
}

// A row's text for sorting: the columns compared exactly, -0.0 as 0.0 in
// the N columns.
std::string sort_key(const std::vector<cell>& row, const std::string& types)
{
    std::string key;
    for (std::size_t c = 0; c < row.size() && c < types.size(); ++c) {
        if (types[c] == 'F' || types[c] == 'M') continue;
        cell v = row[c];
        if (v.k == cell::kind::real && v.d == 0) v.d = 0.0;
        if (types[c] == 'N' || types[c] == 'R') {
            if (v.k == cell::kind::integer) v = cell{cell::kind::real, 0, static_cast<double>(v.i), {}, {}, ' '};
        }
        key += readable(v) + '\x1f';
    }
    return key;
}

// Rows one at a time, from either side: the large seeds' answers are
// compared without holding both whole.
struct row_source {
    std::size_t count = 0;
    std::function<std::vector<cell>(std::size_t)> row;
};

table_cells all_rows(const row_source& source)
{
    table_cells out;
    out.reserve(source.count);
    for (std::size_t i = 0; i < source.count; ++i) out.push_back(source.row(i));
    return out;
}

// The differences of two answers, empty when they match.
std::string compare_tables(const statement& st, const row_source& got_rows, const row_source& want_rows)
{
    const std::size_t width = want_rows.count != 0  ? want_rows.row(0).size()
                              : got_rows.count != 0 ? got_rows.row(0).size()
                                                    : 0;
    const std::string types = expand_types(st.types, width);
    if (got_rows.count != 0 && got_rows.row(0).size() != types.size())
        return fmt::format("{} columns, {} expected", got_rows.row(0).size(), types.size());
    // Unordered answers are sorted whole; ordered ones are read a row at a
    // time from both sides.
    table_cells got_sorted, want_sorted;
    std::function<std::vector<cell>(std::size_t)> got = got_rows.row, want = want_rows.row;
    if (!st.ordered) {
        const auto sorted = [&](table_cells t) {
            std::vector<std::pair<std::string, std::size_t>> keys;
            keys.reserve(t.size());
            for (std::size_t i = 0; i < t.size(); ++i) keys.emplace_back(sort_key(t[i], types), i);
            std::stable_sort(keys.begin(), keys.end());
            table_cells out;
            out.reserve(t.size());
            for (const auto& [key, i] : keys) out.push_back(std::move(t[i]));
            return out;
        };
        got_sorted = sorted(all_rows(got_rows));
        want_sorted = sorted(all_rows(want_rows));
        got = [&](std::size_t i) { return got_sorted[i]; };
        want = [&](std::size_t i) { return want_sorted[i]; };
    }
    const auto line = [&](const std::optional<std::vector<cell>>& row) {
        if (!row) return std::string("(none)");
        std::string out;
        for (std::size_t c = 0; c < row->size(); ++c) {
            const cell& v = (*row)[c];
            const bool time = c < types.size() && types[c] == 'P' && v.k == cell::kind::integer && v.i >= 0 &&
                              v.i <= std::numeric_limits<std::int64_t>::max();
            out += (c ? " | " : "") + (time ? time_literal(static_cast<std::int64_t>(v.i)) : readable(v));
        }
        return out;
    };
    std::string diff;
    std::size_t shown = 0;
    if (got_rows.count != want_rows.count) diff = fmt::format("{} rows, {} expected", got_rows.count, want_rows.count);
    for (std::size_t r = 0; r < std::max(got_rows.count, want_rows.count) && shown < 6; ++r) {
        std::optional<std::vector<cell>> g, w;
        if (r < got_rows.count) g = got(r);
        if (r < want_rows.count) w = want(r);
        std::string why;
        bool same = g && w && g->size() == types.size() && w->size() == types.size();
        for (std::size_t c = 0; same && c < types.size(); ++c) same = cell_matches(types[c], (*g)[c], (*w)[c], why);
        if (same) continue;
        diff += fmt::format("\n  row {}{}\n    got:      {}\n    expected: {}", r, why.empty() ? "" : " (" + why + ")",
                            line(g), line(w));
        ++shown;
    }
    return diff;
}

// ---- expanding the statements ---------------------------------------------------

// The same time as the reference engine reads a TIMESTAMP literal.
std::string sql_time(std::int64_t ns)
{
    std::string t = time_literal(ns);
    t[10] = ' ';
    return t;
}

std::string double_literal(double v)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed).ptr;
    std::string out{buffer, end};
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

enum class road : std::uint8_t { nodes, client };

std::string expand(std::string text, const dataset& d, std::optional<road> on)
{
    replace_all(text, "{range}", "IN RANGE({lo}, {hi})");
    replace_all(text, "{cut}", "IN RANGE({cut_lo}, {cut_hi})");
    const std::pair<const char*, std::int64_t> times[] = {
        {"lo", d.begin_s * ns_per_s}, {"hi", d.end_s * ns_per_s}, {"cut_lo", d.cut_lo_ns}, {"cut_hi", d.cut_hi_ns},
        {"m_origin", d.m_origin_ns},  {"m_end", d.m_end_ns},      {"m_lo", d.m_lo_ns},     {"m_hi", d.m_hi_ns}};
    for (const auto& [name, ns] : times) {
        replace_all(text, fmt::format("{{{}_ns}}", name), std::to_string(ns));
        replace_all(text, fmt::format("{{{}_sql}}", name), "'" + sql_time(ns) + "'");
        replace_all(text, fmt::format("{{{}}}", name), time_literal(ns));
    }
    replace_all(text, "{p_next}", double_literal(std::nextafter(d.p_value, INFINITY)));
    double far = d.p_value;
    for (int i = 0; i < 4; ++i) far = std::nextafter(far, INFINITY);
    replace_all(text, "{p_far}", double_literal(far));
    replace_all(text, "{p}", double_literal(d.p_value));
    if (on) replace_all(text, "{+}", *on == road::client ? ", count(b * 1)" : "");
    return text;
}

bool two_roads(const statement& st) { return std::string_view{st.query}.find("{+}") != std::string_view::npos; }

// ---- running a seed --------------------------------------------------------------

// The reference rows of every statement, by its position in `statements`.
// A statement's reference answer: its error, or where its rows lie in the
// engine's output file, read and parsed when compared (the large seeds'
// answers are hundreds of megabytes).
struct reference_answer {
    std::string error;
    std::shared_ptr<std::ifstream> file;
    std::vector<std::uint64_t> offsets; // each row's line

    [[nodiscard]] std::string line(std::size_t i) const
    {
        file->clear();
        file->seekg(static_cast<std::streamoff>(offsets[i]));
        std::string text;
        std::getline(*file, text);
        return text;
    }
    [[nodiscard]] std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < offsets.size(); ++i) out.push_back(line(i));
        return out;
    }
};

std::vector<cell> parse_reference_row(const std::string& line)
{
    std::vector<cell> row;
    std::size_t at = 0;
    while (at <= line.size()) {
        row.push_back(parse_reference_cell(line, at));
        if (at >= line.size()) break;
        ++at; // tab
    }
    return row;
}

row_source reference_rows(const reference_answer& answer)
{
    return {answer.offsets.size(), [&answer](std::size_t i) { return parse_reference_row(answer.line(i)); }};
}

// Runs `cases` (by index) after `setup` in the reference engine; a case's
// answer is its rows or its error.
std::vector<reference_answer> run_reference_sql(const fs::path& dir, const std::string& setup,
                                                const std::vector<std::string>& cases)
{
    {
        std::ofstream(dir / "setup.sql") << setup;
        std::ofstream out(dir / "cases.sql");
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (!cases[i].empty()) out << "-- case " << i << "\n" << cases[i] << "\n";
    }
    // The engine is a program of its own: a library preloaded into the test
    // (the allocator routing of ThreadSanitizer runs) is not loaded into it.
    // Its messages (and the times of its cases) go apart from the answers.
    const fs::path output = dir / "answers.txt", messages = dir / "messages.txt";
    const std::string command = fmt::format(
        "/usr/bin/env -u LD_PRELOAD /usr/bin/node '{}/tests/differential/reference.js' '{}' '{}' > '{}' 2> '{}'",
        ZDR_SOURCE_DIR, (dir / "setup.sql").string(), (dir / "cases.sql").string(), output.string(), messages.string());
    const int status = std::system(command.c_str());
    std::ifstream said(messages);
    const std::string text((std::istreambuf_iterator<char>(said)), std::istreambuf_iterator<char>());
    if (status != 0) throw std::runtime_error("the reference engine failed: " + text.substr(0, 2000));
    if (std::getenv("ZDR_DIFF_TIMES") != nullptr) std::cout << text << std::flush;
    const auto file = std::make_shared<std::ifstream>(output);
    std::vector<reference_answer> answers(cases.size());
    reference_answer* current = nullptr;
    std::uint64_t at = 0;
    for (std::string line; std::getline(*file, line); at += line.size() + 1) {
        if (line.starts_with("= ")) {
            current = &answers.at(std::stoul(line.substr(2)));
            current->file = file;
            continue;
        }
        if (line.starts_with("! ")) {
            const auto space = line.find(' ', 2);
            answers.at(std::stoul(line.substr(2, space - 2))).error = line.substr(space + 1);
            current = nullptr;
            continue;
        }
        if (current != nullptr) current->offsets.push_back(at);
    }
    return answers;
}

// The reference rows of the chosen statements, by their position in
// `statements`.
std::vector<reference_answer> run_reference(const fs::path& dir, const dataset& d,
                                            const std::vector<std::size_t>& chosen)
{
    std::vector<std::string> cases(std::size(statements));
    for (const std::size_t i : chosen) cases[i] = expand(statements[i].reference, d, {});
    return run_reference_sql(dir, reference_setup(dir, d), cases);
}

// The library's answer, its result held until the answer goes.
struct library_answer {
    zdr_error_t code = zdr_e_ok;
    std::string message;
    std::uint64_t row_reads = 0;        // table reads the nodes answered: the client aggregates the rows
    std::uint64_t aggregated_reads = 0; // aggregated reads the nodes answered
    zdr_handle_t handle = nullptr;
    zdr_query_result_t* result = nullptr;
    std::uint64_t width = 0; // the columns compared

    library_answer() = default;
    library_answer(const library_answer&) = delete;
    library_answer& operator=(const library_answer&) = delete;
    ~library_answer()
    {
        if (result != nullptr) (void)zdr_release(handle, result);
    }

    [[nodiscard]] row_source rows() const
    {
        if (result == nullptr) return {};
        return {static_cast<std::size_t>(result->row_count), [this](std::size_t r) {
                    std::vector<cell> row;
                    row.reserve(width);
                    for (std::uint64_t c = 0; c < width; ++c) row.push_back(library_cell(result->rows[r][c]));
                    return row;
                }};
    }
};

void run_library(zdr_handle_t h, zdr::test::node_ring& ring, const std::string& text, bool drop_last,
                 library_answer& out)
{
    for (std::size_t i = 0; i < ring.size(); ++i) ring.core(i).reset_operation_counts();
    out.handle = h;
    out.code = zdr_query(h, text.c_str(), &out.result);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        out.row_reads += ring.core(i).operation_count(151);
        out.aggregated_reads += ring.core(i).operation_count(152);
    }
    if (out.result != nullptr && out.result->message.length != 0)
        out.message.assign(out.result->message.data, out.result->message.length);
    if (is_failure(out.code) || out.result == nullptr) {
        if (out.message.empty()) out.message = h->last_error().second;
        return;
    }
    out.width = out.result->column_count - (drop_last && out.result->column_count > 0 ? 1 : 0);
}

struct mismatch {
    std::string statement;
    std::string road;
    int ring = 0;
    std::uint64_t seed = 0;
    std::string text;
    std::string detail;
};

const known_mismatch* known_entry(const mismatch& m)
{
    for (const known_mismatch& k : known_mismatches) {
        if (m.statement != k.statement) continue;
        if (*k.road != '\0' && m.road != k.road) continue;
        if (k.ring != 0 && m.ring != k.ring) continue;
        return &k;
    }
    return nullptr;
}

struct seed_report {
    std::vector<mismatch> unknown, known;
    std::set<std::string> known_seen; // "statement/road/ring" of the entries that matched
    std::size_t runs = 0;
    std::map<std::string, std::set<std::string>> roads; // the roads each statement took ("name{+}": its client's form)
};

// The statements to run: every one, or the one ZDR_DIFF_ONLY names.
std::vector<std::size_t> chosen_statements(std::uint64_t seed)
{
    std::vector<std::size_t> out;
    const char* only = std::getenv("ZDR_DIFF_ONLY");
    for (std::size_t i = 0; i < std::size(statements); ++i)
        if ((only == nullptr || std::string_view{only} == statements[i].name) &&
            (statements[i].large || !large_seed(seed)))
            out.push_back(i);
    return out;
}

seed_report run_seed(std::uint64_t seed)
{
    seed_report report;
    const dataset d = generate(seed);
    const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("differential_{}_{}", ::getpid(), seed);
    fs::create_directories(dir);
    const std::vector<std::size_t> chosen = chosen_statements(seed);
    auto started = std::chrono::steady_clock::now();
    const auto lap = [&](const char* what) {
        const auto now = std::chrono::steady_clock::now();
        if (std::getenv("ZDR_DIFF_TIMES") != nullptr)
            std::cout << fmt::format("[ time     ] {}: {} ms\n", what,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count())
                      << std::flush;
        started = now;
    };
    lap("generated");
    const std::vector<reference_answer> expected = run_reference(dir, d, chosen);
    lap("reference");
    // The reference's files go with the seed (its answers are read from them).
    struct scratch_removal {
        fs::path dir;
        ~scratch_removal()
        {
            std::error_code ignored;
            if (std::getenv("ZDR_DIFF_KEEP") == nullptr)
                fs::remove_all(dir, ignored);
            else
                std::cout << "[ kept     ] the reference's input: " << dir.string() << "\n";
        }
    } removal{dir};

    for (const std::size_t nodes : {std::size_t{1}, std::size_t{3}}) {
        zdr::test::ring_options options;
        options.nodes = nodes;
        options.timeout_ms = 20'000;
        zdr::test::node_ring ring{options};
        zdr_error_t connected = zdr_e_ok;
        const std::unique_ptr<zdr::client::handle> h = ring.connect(connected);
        if (connected != zdr_e_ok) throw std::runtime_error("cannot connect to the ring");
        lap(nodes == 1 ? "statements (none yet)" : "statements on one node");
        for (const table_rows& table : d.tables)
            if (const std::string failure = push_table(h.get(), table); !failure.empty())
                throw std::runtime_error(failure);
        lap("pushed");
        if (const char* extra = std::getenv("ZDR_DIFF_QUERY")) {
            library_answer got;
            run_library(h.get(), ring, expand(extra, d, road::nodes), false, got);
            const row_source rows = got.rows();
            std::cout << fmt::format("[ query    ] {} node(s): {:#x} {}, {} rows\n", nodes,
                                     static_cast<std::uint32_t>(got.code), got.message, rows.count);
            for (std::size_t r = 0; r < rows.count; ++r) {
                if (r == 5 && rows.count > 10) r = rows.count - 5;
                std::string line;
                for (const cell& c : rows.row(r)) line += (line.empty() ? "" : " | ") + readable(c);
                std::cout << fmt::format("  {}: {}\n", r, line);
            }
        }
        for (const std::size_t i : chosen) {
            const statement& st = statements[i];
            if (!expected[i].error.empty())
                throw std::runtime_error(fmt::format("the reference of {} failed: {}", st.name, expected[i].error));
            std::vector<road> roads{road::nodes};
            if (two_roads(st)) roads.push_back(road::client);
            for (const road on : roads) {
                const std::string text = expand(st.query, d, on);
                const auto started = std::chrono::steady_clock::now();
                library_answer got;
                run_library(h.get(), ring, text, on == road::client, got);
                if (std::getenv("ZDR_DIFF_TIMES") != nullptr)
                    std::cout << fmt::format("[ time     ] {} {} {} nodes: {} ms\n", st.name,
                                             on == road::client ? "client" : "nodes", nodes,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count())
                              << std::flush;
                ++report.runs;
                // The road the statement took: the client's when the nodes
                // sent it rows, the nodes' when they only aggregated, none
                // when nothing was read (the range held no shard).
                const std::string road_name = got.row_reads != 0          ? "client"
                                              : got.aggregated_reads != 0 ? "nodes"
                                                                          : "no read";
                report.roads[on == road::nodes ? st.name : st.name + std::string{"{+}"}].insert(road_name);
                mismatch m{st.name, road_name, static_cast<int>(nodes), seed, text, {}};
                if (is_failure(got.code))
                    m.detail = fmt::format("failed: {:#010x} {}", static_cast<std::uint32_t>(got.code), got.message);
                else
                    m.detail = compare_tables(st, got.rows(), reference_rows(expected[i]));
                // Under LIMIT over buckets the client reads only the rows of
                // the buckets it keeps, none when they are empty: a right
                // answer that read no row stands (the summary lists the
                // roads of "name{+}").
                if (!m.detail.empty() && on == road::client && road_name == "nodes")
                    m.detail = "the nodes aggregated a statement the client should have: " + m.detail;
                if (m.detail.empty()) continue;
                if (const known_mismatch* k = known_entry(m)) {
                    report.known_seen.insert(fmt::format("{}/{}/{}", k->statement, k->road, k->ring));
                    report.known.push_back(std::move(m));
                } else {
                    report.unknown.push_back(std::move(m));
                }
            }
        }
    }
    return report;
}

// The process's resident memory, for the soak runs' progress lines.
std::uint64_t resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

void print_mismatch(const char* label, const mismatch& m)
{
    std::cout << fmt::format("[ {} ] seed {} {} ({} road, {} node{}): {}\n    {}\n", label, m.seed, m.statement, m.road,
                             m.ring, m.ring == 1 ? "" : "s", m.detail, m.text)
              << std::flush;
}

void check_seeds(std::uint64_t first, std::uint64_t count)
{
    std::size_t runs = 0, known = 0;
    std::set<std::string> matched;
    std::map<std::string, std::set<std::string>> roads;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        seed_report r = run_seed(seed);
        runs += r.runs;
        known += r.known.size();
        matched.insert(r.known_seen.begin(), r.known_seen.end());
        for (const auto& [name, taken] : r.roads) roads[name].insert(taken.begin(), taken.end());
        for (const mismatch& m : r.known) print_mismatch("known    ", m);
        for (const mismatch& m : r.unknown) {
            print_mismatch("MISMATCH ", m);
            ADD_FAILURE() << fmt::format("seed {} {} ({} road, {} node{}) mismatches", m.seed, m.statement, m.road,
                                         m.ring, m.ring == 1 ? "" : "s");
        }
        if (count > 1)
            std::cout << fmt::format("[ seed     ] {}: {} runs, {} known and {} new mismatches, {} MB resident\n", seed,
                                     r.runs, r.known.size(), r.unknown.size(), resident_mb())
                      << std::flush;
    }
    std::cout << fmt::format("[ summary  ] seeds {}..{}: {} statement runs, {} known mismatches\n", first,
                             first + count - 1, runs, known);
    // The roads each statement as written took, and those of the client's
    // form of the statements with {+} (as "name{+}").
    std::map<std::string, std::string> by_road;
    for (const auto& [name, taken] : roads) {
        std::string road_names;
        for (const std::string& t : taken) road_names += (road_names.empty() ? "" : " or ") + t;
        std::string& names = by_road[road_names];
        names += (names.empty() ? "" : " ") + name;
    }
    for (const auto& [road_name, names] : by_road) std::cout << fmt::format("[ roads    ] {}: {}\n", road_name, names);
    for (const known_mismatch& k : known_mismatches)
        if (*k.statement != '\0' && !matched.contains(fmt::format("{}/{}/{}", k.statement, k.road, k.ring)))
            std::cout << fmt::format("[ passes   ] known mismatch {} ({} road, ring {}) matched nothing: remove it\n",
                                     k.statement, *k.road ? k.road : "any", k.ring);
    std::cout << std::flush;
}

bool reference_installed()
{
    return fs::exists(fs::path(ZDR_SOURCE_DIR) / "tests/support/duckdb/node_modules/@duckdb/node-api") &&
           fs::exists("/usr/bin/node");
}

// The reference's rules against values worked out by hand from the
// kernels' and finalisers' own examples, so that a fault in a rule shows
// here and not as a mismatch of the library.
TEST(differential_reference, rules_give_the_values_worked_out_by_hand)
{
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    const std::string setup = "CREATE TABLE v AS SELECT * FROM (VALUES (1, 'max1', 9223372036854775807), "
                              "(2, 'max1', 1), (3, 'max2', 9223372036854775807), (4, 'max2', 2), (5, 'm', -5), "
                              "(6, 'm', 0), (7, 'q', 3), (8, 'q', 4), (9, 'sq', 3037000500), (10, 'abs', -5), "
                              "(11, 'abs', 3), (12, 'k', 1), (13, 'k', 2), (14, 'k', 3), (15, 'k', 4), "
                              "(16, 'one', 3), (17, 'pair', 1), (18, 'pair', 3), (19, 'h', 2), (20, 'h', 4), "
                              "(21, 'g', 3), (22, 'g', 12), (23, 'med', 1), (24, 'med', 2), (25, 'med', 3), "
                              "(26, 'med', 10), (27, 'tie', 1), (28, 'tie', 1), (29, 'tie', 7), (30, 'tie', 7)) "
                              "t(ns, g, x);\n" +
                              reference_macros();
    // clang-format off
    const struct {
        const char* rule;
        const char* want; // the reference's output line
    } cases[] = {
        {"SELECT isum(x) FROM v WHERE g = 'max1'", "N"},                    // wraps to the smallest int64: null
        {"SELECT isum(x) FROM v WHERE g = 'max2'", "i:-9223372036854775807"},
        {"SELECT imean(x) FROM v WHERE g = 'm'", "i:-2"},                   // -5 / 2 truncated
        {"SELECT iqmean(x) FROM v WHERE g = 'q'", "i:3"},                   // sqrt(25 / 2) truncated
        {"SELECT isumsq(x) FROM v WHERE g = 'sq'", "i:-9223372036709301616"},
        {"SELECT isumabs(x) FROM v WHERE g = 'abs'", "i:8"},
        {"SELECT kurt(x) FROM v WHERE g = 'k'", "d:-1.36"},
        {"SELECT kurt(x), skew(x), svar(x), pvar(x) FROM v WHERE g = 'one'", "d:-3\tN\tN\tN"},
        {"SELECT pvar(x), svar(x) FROM v WHERE g = 'pair'", "d:1\td:2"},
        {"SELECT hmean(x) FROM v WHERE g = 'h'", "d:2.6666666666666665"},
        {"SELECT round(gmean(x), 12) FROM v WHERE g = 'g'", "d:6"},
        {"SELECT imedian(x), dmedian(CAST(x AS DOUBLE)) FROM v WHERE g = 'med'", "d:2.5\td:2.5"},
        {"SELECT imedian(x) FROM v WHERE g = 'q'", "d:3.5"},
        {"SELECT imedian(x) FROM v WHERE g = 'tie'", "d:4"},
        {"SELECT ispread(x), dcount(x) FROM v WHERE g = 'tie'", "i:6\ti:2"},
        {"SELECT dcount(x), count(x) FROM v WHERE g = 'none'", "N\ti:0"},
        {"SELECT near(1.0, 1.0000000000000002), near(1.0, 1.0000000000000004), near(0.0, -0.0), near(1e300, -1e300)",
         "i:1\ti:0\ti:1\ti:0"},
    };
    // clang-format on
    std::vector<std::string> sql;
    for (const auto& c : cases) sql.emplace_back(c.rule);
    const fs::path dir = fs::path(::testing::TempDir()) / fmt::format("differential_rules_{}", ::getpid());
    fs::create_directories(dir);
    const std::vector<reference_answer> got = run_reference_sql(dir, setup, sql);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(got[i].error, "") << cases[i].rule;
        EXPECT_EQ(got[i].lines(), std::vector<std::string>{cases[i].want}) << cases[i].rule;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The CI slice: small tables over several seeds, large ones over one.
const std::uint64_t ci_seeds[] = {1, 2, 3, 4, 10};

class differential : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(differential, seed)
{
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    check_seeds(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(ci, differential, ::testing::ValuesIn(ci_seeds),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return std::to_string(info.param);
                         });

// The long mode: ZDR_DIFF_SEED and ZDR_DIFF_COUNT (see the top of the file).
TEST(differential_soak, soak)
{
    const char* seed = std::getenv("ZDR_DIFF_SEED");
    const char* count = std::getenv("ZDR_DIFF_COUNT");
    if (seed == nullptr) GTEST_SKIP() << "set ZDR_DIFF_SEED (and ZDR_DIFF_COUNT) to run the long mode";
    if (!reference_installed()) GTEST_SKIP() << "the reference engine is not installed (scripts/install-deps)";
    check_seeds(std::stoull(seed), count != nullptr ? std::stoull(count) : 1);
}

} // namespace

} // namespace test_differential
