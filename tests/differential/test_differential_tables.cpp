// The differential check's tables: each seed generates them the way users
// fill them (signed int64 values over the whole range with the extremes,
// doubles with negative values, -0.0, infinities and subnormals, texts
// empty, long and non-ASCII, symbols, blobs and timestamps from 1900 to the
// year 4000, 5 to 20% nulls in every column), pushes them to a ring and
// writes them for the reference engine.
//
//   t, u    the same columns; u is the second table of $table
//   r       the right side of ASOF JOINs, its own column names
//   m       about ten months, for month buckets
//   ta, tb  two tables with symbol tables of their own whose texts overlap
//           in part, so that one text has two codes and one code two texts
//   q       the right side of ASOF JOINs that shares b, p and y with t
//   cal     twelve years (leap and common ones), for calendar buckets from
//           origins on every day of the month
//   f       every column type with nulls, times before 1970 among them: the
//           file round trips' table
//   pre     one row before every row of t, no column name in common with
//           it: t LEFT ASOF JOIN pre has t's rows as they are, and the
//           client tests the WHERE over them
//   ops     a row per pair of operands (int64 a and b, doubles d and e, a
//           time tm and a short time du after the epoch) that the
//           constants' statements write as literals too: extremes that
//           wrap, zero divisors, -0.0, infinities, remainders with ties
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "tests/differential/differential.hpp"

namespace test_differential_tables {

namespace {

using namespace differential;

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

// The symbol texts of each symbol table. sy_a and sy_b share BTC, ETH and Q
// and hold texts of their own; in which order a table's texts first occur,
// and so which code each gets, is the seed's.
const std::array<std::string_view, 7> symbol_texts{
    "BTC", "ETH", "SOL", "XRP", "DOGE", "\xc3\xa9-\xc3\xbc", "\xe6\x97\xa5\xe6\x9c\xac"};
const std::array<std::string_view, 5> sy_a_texts{"BTC", "ETH", "P", "Q", "\xc3\xa9-\xc3\xbc"};
const std::array<std::string_view, 6> sy_b_texts{"R", "ETH", "Z", "BTC", "Q", "\xe6\x97\xa5"};
const std::array<std::string_view, 4> sy_q_texts{"SOL", "K", "ETH", "XRP"};
// The file table's: texts that the text formats keep as they are.
const std::array<std::string_view, 5> sy_f_texts{"BTC", "ETH", "SOL-1", "x_y", "Z9"};

struct null_rates {
    std::uint64_t a, b, p, x, s, y, bl, ts;
};

class row_maker {
public:
    row_maker(random_stream& random, std::span<const std::string_view> symbols) : random_{random}, symbols_{symbols}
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
        if (!random_.percent(nulls_.y)) r.y = {false, std::string(symbols_[random_.below(symbols_.size())])};
        r.bl = random_.percent(nulls_.bl) ? bytes_value{} : blob();
        if (!random_.percent(nulls_.ts)) r.ts = time_value(sec);
    }

    // The columns of the newer tables, after fill: a key, plain texts and
    // blobs, and (for the file table) times from 1900 on.
    void fill_more(row& r, bool early_times)
    {
        r.k = random_.percent(8) ? int64_null : random_.between(0, 9);
        r.pt = random_.percent(10) ? bytes_value{} : plain(1 + random_.below(20));
        r.pb = random_.percent(10) ? bytes_value{} : plain(1 + random_.below(30));
        if (!early_times) return;
        r.ts = random_.percent(nulls_.ts) ? zdr_timespec_t{int64_null, int64_null} : early_time();
        r.tn = early_time();
        // Blobs whose first or last byte is a blank, which a reader that
        // trims its text cells would lose.
        if (!r.bl.null && random_.percent(15)) {
            if (random_.percent(50))
                r.bl.bytes.insert(0, random_.percent(50) ? " " : "\t");
            else
                r.bl.bytes += random_.percent(50) ? " " : "\t";
        }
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
    // Printable ASCII without the comma, the double quote and the
    // backslash, blanks only inside.
    bytes_value plain(std::size_t length)
    {
        static constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !#$%&'()*+-./:;<=>?@[]^_`{|}~";
        bytes_value out{false, {}};
        while (out.bytes.size() < length) {
            const char c = alphabet[random_.below(alphabet.size())];
            if (c == ' ' && (out.bytes.empty() || out.bytes.size() + 1 == length)) continue;
            out.bytes += c;
        }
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
    // From 1900 to 2261 (what a nanosecond count of 64 bits holds), most
    // before 1970, with the instants next to the epoch and whole seconds.
    zdr_timespec_t early_time()
    {
        static constexpr zdr_timespec_t special[] = {
            {-1, 999'999'999}, {-1, 0}, {0, 0}, {0, 1}, {-2'208'988'800, 0}, {-86'400, 500'000'000}, {-1, 1}};
        const std::uint64_t kind = random_.below(100);
        if (kind < 10) return special[random_.below(std::size(special))];
        std::int64_t sec = 0;
        if (kind < 65)
            sec = random_.between(-2'208'988'800, -1); // 1900 to 1969
        else if (kind < 75)
            sec = random_.between(-3600, 3600); // around the epoch
        else
            sec = random_.between(0, 9'214'646'400); // 1970 to 2261
        const std::uint64_t fraction = random_.below(4);
        const std::int64_t nsec = fraction == 0   ? 0
                                  : fraction == 1 ? random_.between(0, 999) * 1'000'000
                                  : fraction == 2 ? random_.between(0, 999'999) * 1'000
                                                  : random_.between(0, ns_per_s - 1);
        return {sec, nsec};
    }

    random_stream& random_;
    std::span<const std::string_view> symbols_;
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

std::int64_t ns_of_row(const row& r) { return r.sec * ns_per_s + r.nsec; }

// Drops the rows at a time that `other` has a row at too: the tables that
// an ASOF JOIN merges, or whose rows one aggregation folds in time order,
// never hold two rows of one time (the order of those is left open).
void drop_shared_times(std::vector<row>& rows, const std::vector<row>& other)
{
    std::set<std::int64_t> taken;
    for (const row& r : other) taken.insert(ns_of_row(r));
    std::erase_if(rows, [&](const row& r) { return taken.contains(ns_of_row(r)); });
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

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// A calendar bucket origin on `day` of a month that has it, in a year of
// [first_year, last_year], at a time of day to the microsecond (what the
// reference engine's TIMESTAMP holds); `february` asks for Feb 29.
std::int64_t calendar_origin(random_stream& random, unsigned day, bool february, std::int64_t first_year,
                             std::int64_t last_year)
{
    std::int64_t year = 0;
    unsigned month = 0;
    if (february) {
        do year = random.between(first_year, last_year);
        while (!leap_year(year));
        month = 2;
    } else {
        do {
            year = random.between(first_year, last_year);
            month = static_cast<unsigned>(random.between(1, 12));
        } while (days_in_month(year, month) < day);
    }
    const std::int64_t time_of_day_us = random.between(0, 86'399) * 1'000'000 + random.between(0, 999'999);
    return days_from_civil(year, month, day) * 86'400 * ns_per_s + time_of_day_us * 1'000;
}

// An end some whole months and a part of one after `origin`.
std::int64_t calendar_end(random_stream& random, std::int64_t origin_ns, std::int64_t min_months,
                          std::int64_t max_months)
{
    const civil_date c = civil_from_days(origin_ns / ns_per_s / 86'400);
    const std::int64_t index = c.year * 12 + c.month - 1 + random.between(min_months, max_months);
    const std::int64_t days =
        days_from_civil(index / 12, static_cast<unsigned>(index % 12) + 1, 1) + random.between(0, 27);
    return (days * 86'400 + random.between(0, 86'399)) * ns_per_s;
}

// The file table's rows: one every ten seconds or so from a day of 2024.
std::vector<row> file_rows(random_stream& random, row_maker& maker, std::size_t count)
{
    std::vector<row> out(count);
    std::int64_t at = (1'717'200'000 + static_cast<std::int64_t>(random.below(100)) * 86'400) * ns_per_s;
    for (row& r : out) {
        at += 1 + static_cast<std::int64_t>(random.below(20 * ns_per_s));
        r.sec = at / ns_per_s;
        r.nsec = at % ns_per_s;
        maker.fill(r, r.sec);
        maker.fill_more(r, true);
    }
    return out;
}

// The operands of ops: first the rows every seed tests (INT64_MAX + 1 and
// + 2, a zero divisor, the remainders 7.5 % 2.0, 5.0 % 3.0 and -7.5 % 2.0,
// whose quotients round to the nearest, ties to even), then pairs drawn
// from extremes, small values and t's own values, and a row of nulls. The
// doubles are multiples of a quarter within a million, zero or infinite, so
// that the reference's remainder (x - y * round_even(x / y)) is exact.
std::vector<row> operand_rows(random_stream& random, const std::vector<row>& t, std::int64_t start_ns)
{
    static constexpr std::int64_t wide[] = {int64_max,
                                            int64_max - 1,
                                            -int64_max,
                                            -int64_max + 1,
                                            0,
                                            1,
                                            -1,
                                            7,
                                            -7,
                                            3'037'000'500,
                                            -3'037'000'500,
                                            std::int64_t{1} << 62,
                                            (std::int64_t{1} << 53) + 1,
                                            1'000'000'007};
    static constexpr std::int64_t divisors[] = {0, 1,  -1,  2,         -2,         3,
                                                7, -7, 100, int64_max, -int64_max, std::int64_t{1} << 32};
    static constexpr double dividends[] = {7.5,  -7.5, 5.0,  -5.0,        2.5,         3.0,      0.0,
                                           -0.0, 1.25, 0.75, 1'000'000.0, -999'999.75, INFINITY, -INFINITY};
    static constexpr double double_divisors[] = {2.0, -2.0, 3.0, 0.5,  0.75,     1.5,
                                                 4.0, 0.25, 0.0, -0.0, INFINITY, -INFINITY};
    static constexpr zdr_timespec_t spans[] = {
        {0, 0}, {1, 0}, {3600, 0}, {86'400, 5}, {0, 999'999'999}, {90'061, 123'456'789}, {40 * 365 * 86'400, 1}};
    const auto t_value = [&](auto member, auto valid) {
        for (int tries = 0; tries < 50; ++tries) {
            const row& r = t[random.below(t.size())];
            if (valid(r.*member)) return r.*member;
        }
        return decltype(t[0].*member){};
    };
    std::vector<row> out;
    const auto add = [&](std::int64_t a, std::int64_t b, double d, double e) {
        row r;
        r.a = a;
        r.b = b;
        r.p = d;
        r.x = e;
        out.push_back(r);
    };
    add(int64_max, 1, 7.5, 2.0);
    add(int64_max, 2, 5.0, 3.0);
    add(-int64_max, -1, -7.5, 2.0);
    add(7, 0, 3.0, 2.0);
    for (int i = 0; i < 10; ++i) {
        const std::uint64_t kind = random.below(4);
        const std::int64_t a = kind == 0 ? t_value(&row::a, [](std::int64_t v) { return v != int64_null; })
                                         : wide[random.below(std::size(wide))];
        const std::int64_t b = kind == 1 ? t_value(&row::b, [](std::int64_t v) { return v != int64_null; })
                                         : divisors[random.below(std::size(divisors))];
        const double d = kind == 2 ? t_value(&row::p, [](double v) { return !std::isnan(v); })
                                   : dividends[random.below(std::size(dividends))];
        add(a, b, d, double_divisors[random.below(std::size(double_divisors))]);
    }
    out.emplace_back(); // every operand null
    // Times from 1970 (where a difference clamps at the epoch) to 4000.
    const auto time_value = [&]() -> zdr_timespec_t {
        const std::uint64_t kind = random.below(4);
        if (kind == 0) return {random.between(0, 86'400), random.between(0, ns_per_s - 1)};
        if (kind == 1) return {random.between(9'224'000'000, 64'060'588'800), random.between(0, ns_per_s - 1)};
        return t_value(&row::ts, [](zdr_timespec_t v) { return v.tv_sec != int64_null; });
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::int64_t at = start_ns - 86'400 * ns_per_s + static_cast<std::int64_t>(i) * 60 * ns_per_s;
        out[i].sec = at / ns_per_s;
        out[i].nsec = at % ns_per_s;
        if (i + 1 == out.size()) break; // the null row: no time, its span the epoch
        out[i].ts = time_value();
        out[i].tn = spans[random.below(std::size(spans))];
    }
    return out;
}

std::string csv_bytes(const bytes_value& b) { return b.null ? "\\N" : hex_of(b.bytes); }

std::string csv_time(const zdr_timespec_t& t)
{
    return t.tv_sec == int64_null ? "\\N" : int128_text(static_cast<__int128>(t.tv_sec) * ns_per_s + t.tv_nsec);
}

// The table as CSV for the reference engine: the time in nanoseconds, then
// the columns; \N is null, texts, symbols and blobs are written in hex.
void write_csv(const fs::path& path, const table_rows& table)
{
    const table_shape& shape = shape_of(table.name);
    std::ofstream out(path);
    out << "ns";
    for (const column_shape& c : shape.columns) out << ',' << c.name;
    out << '\n';
    const auto integer = [](std::int64_t v) { return v == int64_null ? std::string("\\N") : std::to_string(v); };
    const auto real = [](double v) { return std::isnan(v) ? std::string("\\N") : shortest(v); };
    for (const row& r : table.rows) {
        out << ns_of_row(r);
        for (const column_shape& c : shape.columns) {
            out << ',';
            switch (c.from) {
            case field::a: out << integer(r.a); break;
            case field::b: out << integer(r.b); break;
            case field::k: out << integer(r.k); break;
            case field::p: out << real(r.p); break;
            case field::x: out << real(r.x); break;
            case field::s: out << csv_bytes(r.s); break;
            case field::y: out << csv_bytes(r.y); break;
            case field::bl: out << csv_bytes(r.bl); break;
            case field::pt: out << csv_bytes(r.pt); break;
            case field::pb: out << csv_bytes(r.pb); break;
            case field::ts: out << csv_time(r.ts); break;
            case field::tn: out << csv_time(r.tn); break;
            }
        }
        out << '\n';
    }
}

// The joined rows of t and q (which share b, p and y) by the join's rule:
// an unqualified column both tables have is one column of both tables'
// rows, a qualified one is its table's; the kept side's own columns as
// read, every other column as of each joined row (the last non-null value
// at or before its time), FULL's own columns too. t and q share no time.
std::string shared_name_joins()
{
    const auto as_of = [](std::string_view alias, std::string_view source, std::string_view column,
                          std::string_view at) {
        return fmt::format(" ASOF LEFT JOIN (SELECT ns, {1} FROM {2} WHERE {1} IS NOT NULL) {0} ON {3}.ns >= {0}.ns",
                           alias, column, source, at);
    };
    std::string sql;
    for (const char* column : {"b", "p", "y"})
        sql += fmt::format("CREATE VIEW merged_{0} AS SELECT ns, {0} FROM t WHERE {0} IS NOT NULL UNION ALL "
                           "SELECT ns, {0} FROM q WHERE {0} IS NOT NULL;\n",
                           column);
    const auto merged = [&](std::string_view at) {
        return as_of("mb", "merged_b", "b", at) + as_of("mp", "merged_p", "p", at) + as_of("my", "merged_y", "y", at);
    };
    // Views: only the statements that read them pay for the joins.
    // LEFT: t's rows, t's own columns as read.
    sql += "CREATE VIEW j_left AS SELECT l.ns, l.a, l.s, l.b AS t_b, l.p AS t_p, l.y AS t_y, mb.b AS b, mp.p AS p, "
           "my.y AS y, qb.b AS q_b, qp.p AS q_p, qy.y AS q_y, qk.k AS k, qw.w AS w FROM t l" +
           merged("l") + as_of("qb", "q", "b", "l") + as_of("qp", "q", "p", "l") + as_of("qy", "q", "y", "l") +
           as_of("qk", "q", "k", "l") + as_of("qw", "q", "w", "l") + ";\n";
    // RIGHT: q's rows, q's own columns as read.
    sql += "CREATE VIEW j_right AS SELECT l.ns, ta.a, ts_.s, tb.b AS t_b, tp.p AS t_p, ty.y AS t_y, mb.b AS b, "
           "mp.p AS p, my.y AS y, l.b AS q_b, l.p AS q_p, l.y AS q_y, l.k, l.w FROM q l" +
           merged("l") + as_of("ta", "t", "a", "l") + as_of("ts_", "t", "s", "l") + as_of("tb", "t", "b", "l") +
           as_of("tp", "t", "p", "l") + as_of("ty", "t", "y", "l") + ";\n";
    // FULL: the rows of both, every column as of each.
    sql += "CREATE VIEW j_full AS SELECT l.ns, ta.a, ts_.s, tb.b AS t_b, tp.p AS t_p, ty.y AS t_y, mb.b AS b, "
           "mp.p AS p, my.y AS y, qb.b AS q_b, qp.p AS q_p, qy.y AS q_y, qk.k AS k, qw.w AS w FROM "
           "(SELECT ns FROM t UNION ALL SELECT ns FROM q) l" +
           merged("l") + as_of("ta", "t", "a", "l") + as_of("ts_", "t", "s", "l") + as_of("tb", "t", "b", "l") +
           as_of("tp", "t", "p", "l") + as_of("ty", "t", "y", "l") + as_of("qb", "q", "b", "l") +
           as_of("qp", "q", "p", "l") + as_of("qy", "q", "y", "l") + as_of("qk", "q", "k", "l") +
           as_of("qw", "q", "w", "l") + ";\n";
    return sql;
}

std::string create_statement(const table_shape& shape, std::string_view name)
{
    std::string out = fmt::format("CREATE TABLE {} ($timestamp TIMESTAMP", name);
    for (const column_shape& c : shape.columns) out += fmt::format(", {} {}", c.name, type_of(c.from, shape.symbols));
    // cal spans twelve years: a shard a day keeps its reads to a few
    // thousand shards.
    return out + (shape.name == std::string_view{"cal"} ? ") SHARD_SIZE = 1d" : ") SHARD_SIZE = 1h");
}

} // namespace

} // namespace test_differential_tables

namespace differential {

const table_shape& shape_of(std::string_view table)
{
    static const std::vector<column_shape> full{{"a", field::a}, {"b", field::b}, {"p", field::p},   {"x", field::x},
                                                {"s", field::s}, {"y", field::y}, {"bl", field::bl}, {"ts", field::ts}};
    static const std::vector<table_shape> shapes{
        {"t", full},
        {"u", full},
        {"r", {{"d", field::p}, {"k", field::b}, {"w", field::s}, {"z", field::y}}},
        {"m", {{"a", field::a}, {"b", field::b}, {"p", field::p}, {"y", field::y}}},
        {"ta",
         {{"a", field::a}, {"b", field::b}, {"k", field::k}, {"p", field::p}, {"y", field::y}, {"s", field::s}},
         "sy_a"},
        {"tb",
         {{"a", field::a}, {"b", field::b}, {"k", field::k}, {"p", field::p}, {"y", field::y}, {"s", field::s}},
         "sy_b"},
        {"q", {{"b", field::b}, {"p", field::p}, {"y", field::y}, {"k", field::k}, {"w", field::s}}, "sy_q"},
        {"cal", {{"a", field::a}, {"b", field::b}, {"p", field::p}, {"y", field::y}}},
        {"pre", {{"pw", field::p}}},
        {"ops",
         {{"a", field::a}, {"b", field::b}, {"d", field::p}, {"e", field::x}, {"tm", field::ts}, {"du", field::tn}}},
        {"f",
         {{"a", field::a},
          {"x", field::x},
          {"s", field::pt},
          {"g", field::s},
          {"y", field::y},
          {"bl", field::bl},
          {"pb", field::pb},
          {"ts", field::ts},
          {"tn", field::tn}},
         "sy_f"},
    };
    for (const table_shape& s : shapes)
        if (table == s.name) return s;
    throw std::logic_error("no table shape " + std::string(table));
}

std::string type_of(field f, const char* symbols)
{
    switch (f) {
    case field::a:
    case field::b:
    case field::k: return "INT64";
    case field::p:
    case field::x: return "DOUBLE";
    case field::s:
    case field::pt: return "STRING";
    case field::y: return fmt::format("SYMBOL({})", symbols);
    case field::bl:
    case field::pb: return "BLOB";
    case field::ts:
    case field::tn: return "TIMESTAMP";
    }
    return {};
}

const table_rows& dataset::table(std::string_view name) const
{
    for (const table_rows& t : tables)
        if (t.name == name) return t;
    throw std::logic_error("no table " + std::string(name));
}

std::int64_t dataset::time(std::string_view name) const
{
    for (const named_time& t : times)
        if (t.name == name) return t.ns;
    throw std::logic_error("no time " + std::string(name));
}

std::vector<std::size_t> ring_sizes(std::uint64_t seed)
{
    if (large_seed(seed) ? seed % 40 == 0 : seed % 3 == 1) return {1, 3, 5};
    return {1, 3};
}

dataset generate(std::uint64_t seed)
{
    using namespace test_differential_tables;
    random_stream random{seed};
    dataset d;
    d.seed = seed;
    d.tables.reserve(11); // `t` below refers into the first
    const std::size_t symbols = 3 + random.below(symbol_texts.size() - 2);
    row_maker maker{random, std::span(symbol_texts).first(symbols)};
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

    const std::int64_t begin_s = start_ns / ns_per_s / 86'400 * 86'400 - 86'400;
    const std::int64_t end_s = (end_ns / ns_per_s / 86'400 + 2) * 86'400;
    d.times = {{"lo", begin_s * ns_per_s},
               {"hi", end_s * ns_per_s},
               {"cut_lo", start_ns + (end_ns - start_ns) / 4 + static_cast<std::int64_t>(random.below(ns_per_s))},
               {"cut_hi", start_ns + (end_ns - start_ns) / 4 * 3 + static_cast<std::int64_t>(random.below(ns_per_s))}};
    {
        // m's month buckets: an origin on the 15th at 10:00 after its first
        // row and an end five months on; the first days of the months
        // around its rows.
        const std::vector<row>& m = d.tables[3].rows;
        const auto [fy, fm] = year_month_of(m.front().sec);
        const auto [ly, lm] = year_month_of(m.back().sec);
        d.times.push_back({"m_lo", month_start(fy, fm, 0) * ns_per_s});
        d.times.push_back({"m_hi", month_start(ly, lm, 1) * ns_per_s});
        d.times.push_back({"m_origin", (month_start(fy, fm, 1) + 14 * 86'400 + 10 * 3600) * ns_per_s});
        d.times.push_back({"m_end", month_start(fy, fm, 6) * ns_per_s});
    }
    for (std::size_t i = t.size() / 2; i < t.size(); ++i)
        if (!std::isnan(t[i].p) && t[i].p != 0) {
            d.p_value = t[i].p;
            break;
        }

    // The newer tables come from a stream of their own, so that t, u, r and
    // m stay what they were for every seed.
    random_stream more{seed * 0x9e3779b97f4a7c15u + 0x5eed};
    const std::size_t side_rows = std::max<std::size_t>(t_rows / 4, 400);
    const auto with_more = [&](row_maker& mk, std::vector<row> rows) {
        for (row& r : rows) mk.fill_more(r, false);
        return rows;
    };
    {
        row_maker a_maker{more, sy_a_texts}, b_maker{more, sy_b_texts};
        std::vector<row> ta =
            with_more(a_maker, rows_in_time(more, a_maker, side_rows, start_ns,
                                            (end_ns - start_ns) / static_cast<std::int64_t>(side_rows)));
        std::vector<row> tb =
            with_more(b_maker, rows_in_time(more, b_maker, side_rows, start_ns - 300 * ns_per_s,
                                            (end_ns - start_ns) / static_cast<std::int64_t>(side_rows)));
        drop_shared_times(tb, ta);
        d.tables.push_back({"ta", std::move(ta)});
        d.tables.push_back({"tb", std::move(tb)});
    }
    {
        row_maker q_maker{more, sy_q_texts};
        const std::size_t q_rows = std::max<std::size_t>(t_rows / 3, 500);
        std::vector<row> q = with_more(q_maker, rows_in_time(more, q_maker, q_rows, start_ns - 700 * ns_per_s,
                                                             (end_ns - start_ns) / static_cast<std::int64_t>(q_rows)));
        drop_shared_times(q, t);
        d.tables.push_back({"q", std::move(q)});
    }
    {
        // Twelve years from 2019 (2020, 2024 and 2028 are leap years), a
        // row every few days.
        row_maker cal_maker{more, std::span(symbol_texts).first(symbols)};
        const std::size_t cal_rows = 1'000 + more.below(800);
        const std::int64_t cal_lo = days_from_civil(2019, 1, 1) * 86'400 * ns_per_s;
        const std::int64_t cal_hi = days_from_civil(2031, 1, 1) * 86'400 * ns_per_s;
        d.tables.push_back(
            {"cal", rows_in_time(more, cal_maker, cal_rows, cal_lo,
                                 (cal_hi - cal_lo) / static_cast<std::int64_t>(cal_rows + cal_rows / 10))});
        d.times.push_back({"cal_lo", cal_lo});
        d.times.push_back({"cal_hi", cal_hi});
    }
    {
        row_maker f_maker{more, sy_f_texts};
        // Every other large seed makes more rows than one COPY batch.
        const bool many = seed % 20 == 0;
        d.tables.push_back({"f", file_rows(more, f_maker, many ? 105'000 + more.below(5'000) : 600 + more.below(900))});
    }
    {
        row before;
        before.sec = (start_ns - 3600 * ns_per_s) / ns_per_s;
        before.p = 1.0;
        d.tables.push_back({"pre", {before}});
    }
    {
        random_stream operands{seed ^ 0x0be7a9d5u};
        d.tables.push_back({"ops", operand_rows(operands, t, start_ns)});
    }
    {
        // The calendar buckets' origins. cm1 falls at a month's end: Feb 29
        // of a leap year, or the 31st, 30th or 29th of a month that has it,
        // by the seed (the CI seeds 1 to 4 take each once); cm2 on any day,
        // the seed's day of the month (31 seeds in a row take every one);
        // cy, of the yearly buckets, on Feb 29 for every third seed.
        random_stream cal{seed ^ 0xca1e0da7u};
        const unsigned kind = static_cast<unsigned>(seed % 4);
        const std::int64_t cm1 = calendar_origin(cal, kind == 0 ? 29 : 32 - kind, kind == 0, 2019, 2027);
        d.times.push_back({"cm1_origin", cm1});
        d.times.push_back({"cm1_end", calendar_end(cal, cm1, 14, 30)});
        const auto day_of_month = static_cast<unsigned>(1 + seed % 31);
        const std::int64_t cm2 = calendar_origin(cal, day_of_month, false, 2019, 2027);
        d.times.push_back({"cm2_origin", cm2});
        d.times.push_back({"cm2_end", calendar_end(cal, cm2, 10, 40)});
        const std::int64_t cy =
            seed % 3 == 0 ? calendar_origin(cal, 29, true, 2020, 2024)
                          : calendar_origin(cal, static_cast<unsigned>(cal.between(1, 31)), false, 2019, 2022);
        d.times.push_back({"cy_origin", cy});
        d.times.push_back({"cy_end", calendar_end(cal, cy, 60, 96)});
    }
    return d;
}

std::string push_table(zdr_handle_t h, const table_rows& table)
{
    using namespace test_differential_tables;
    const table_shape& shape = shape_of(table.name);
    zdr_query_result_t* result = nullptr;
    const std::string create = create_statement(shape, table.name);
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
    const auto text = [](const bytes_value& b) {
        return b.null ? zdr_string_t{nullptr, 0} : zdr_string_t{b.bytes.data(), b.bytes.size()};
    };
    const auto blob = [](const bytes_value& b) {
        return b.null ? zdr_blob_t{nullptr, 0} : zdr_blob_t{b.bytes.data(), b.bytes.size()};
    };
    for (std::size_t c = 0; c < shape.columns.size(); ++c) {
        column_values& v = values[c];
        const field f = shape.columns[c].from;
        for (const row& r : table.rows) {
            switch (f) {
            case field::a: v.ints.push_back(r.a); break;
            case field::b: v.ints.push_back(r.b); break;
            case field::k: v.ints.push_back(r.k); break;
            case field::p: v.doubles.push_back(r.p); break;
            case field::x: v.doubles.push_back(r.x); break;
            case field::s: v.strings.push_back(text(r.s)); break;
            case field::y: v.strings.push_back(text(r.y)); break;
            case field::pt: v.strings.push_back(text(r.pt)); break;
            case field::bl: v.blobs.push_back(blob(r.bl)); break;
            case field::pb: v.blobs.push_back(blob(r.pb)); break;
            case field::ts: v.times.push_back(r.ts); break;
            case field::tn: v.times.push_back(r.tn); break;
            }
        }
        const char* name = shape.columns[c].name;
        switch (f) {
        case field::a:
        case field::b:
        case field::k: records.push_back({name, zdr_column_type_int64, v.ints.data()}); break;
        case field::p:
        case field::x: records.push_back({name, zdr_column_type_double, v.doubles.data()}); break;
        case field::s:
        case field::y:
        case field::pt: records.push_back({name, zdr_column_type_string, v.strings.data()}); break;
        case field::bl:
        case field::pb: records.push_back({name, zdr_column_type_blob, v.blobs.data()}); break;
        case field::ts:
        case field::tn: records.push_back({name, zdr_column_type_timestamp, v.times.data()}); break;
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

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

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

std::string time_literal(std::int64_t ns)
{
    // Floored, so that a time before 1970 reads as its date and a positive
    // fraction.
    const std::int64_t sec = ns >= 0 ? ns / ns_per_s : -((-ns + ns_per_s - 1) / ns_per_s);
    const std::int64_t frac = ns - sec * ns_per_s;
    const std::int64_t days = sec >= 0 ? sec / 86'400 : -((-sec + 86'399) / 86'400);
    const std::int64_t rest = sec - days * 86'400;
    const civil_date c = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, rest / 3600,
                                  rest / 60 % 60, rest % 60);
    if (frac != 0) out += fmt::format(".{:09}", frac);
    return out;
}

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
// relative difference is at most one epsilon (near). Arithmetic: int64 + - *
// and negation wrap (iadd, isub, imul, ineg), an int64 divided by zero or its
// remainder by zero is null, a quotient truncated (idiv, irem); a double
// divided by a double zero is NaN, read as null (ddiv); the remainder of
// doubles is the IEEE one, the quotient rounded to the nearest integer, ties
// to even, a zero result with the dividend's sign, NaN for a zero divisor or
// an infinite dividend, the dividend for an infinite divisor (drem: 7.5 %
// 2.0 is -0.5, 5.0 % 3.0 is -1.0); a time minus a later one is the epoch
// (tsub, over nanoseconds). A double NaN is null, which no comparison
// selects (dnan: the reference engine's NaN is above every number).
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
CREATE MACRO floor_div(v, n) AS (CAST(v AS HUGEINT) - (CAST(v AS HUGEINT) % n + n) % n) // n;
CREATE MACRO iadd(x, y) AS iout(CAST(x AS HUGEINT) + y);
CREATE MACRO isub(x, y) AS iout(CAST(x AS HUGEINT) - y);
CREATE MACRO imul(x, y) AS iout(CAST(x AS HUGEINT) * y);
CREATE MACRO ineg(x) AS iout(-CAST(x AS HUGEINT));
CREATE MACRO idiv(x, y) AS CASE WHEN y <> 0 THEN iout(CAST(x AS HUGEINT) // y) END;
CREATE MACRO irem(x, y) AS CASE WHEN y <> 0 THEN CAST(x AS HUGEINT) % y END;
CREATE MACRO dnan(v) AS CASE WHEN NOT isnan(v) THEN v END;
CREATE MACRO ddiv(x, y) AS CASE WHEN y <> 0 THEN dnan(CAST(x AS DOUBLE) / y) END;
CREATE MACRO rem_signed(x, r) AS CASE WHEN r = 0 THEN x * CAST(0 AS DOUBLE) ELSE r END;
CREATE MACRO drem(x, y) AS CASE WHEN y = 0 OR isinf(x) THEN NULL WHEN isinf(y) THEN x
    ELSE rem_signed(x, x - y * round_even(x / y, 0)) END;
CREATE MACRO tsub(t, d) AS CASE WHEN d > t THEN 0 ELSE t - d END;
)";
}

std::string reference_double(double v)
{
    if (std::isinf(v)) return v > 0 ? "CAST('inf' AS DOUBLE)" : "CAST('-inf' AS DOUBLE)";
    return fmt::format("CAST('{}' AS DOUBLE)", shortest(v));
}

std::string reference_setup(const fs::path& dir, const dataset& d)
{
    using namespace test_differential_tables;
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
            case field::k:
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
            case field::pt:
                columns += fmt::format(", '{}': 'VARCHAR'", c.name);
                select += fmt::format(", decode(from_hex({0})) AS {0}", c.name);
                break;
            case field::bl:
            case field::pb:
                columns += fmt::format(", '{}': 'VARCHAR'", c.name);
                select += fmt::format(", from_hex({0}) AS {0}", c.name);
                break;
            case field::ts:
            case field::tn:
                columns += fmt::format(", '{}': 'HUGEINT'", c.name);
                select += fmt::format(", {}", c.name);
                break;
            }
        }
        sql += fmt::format("CREATE TABLE {} AS SELECT {} FROM read_csv('{}', header=true, nullstr='\\N', "
                           "columns={{{}}});\n",
                           table.name, select, csv.string(), columns);
    }
    return sql + reference_macros() + shared_name_joins();
}

} // namespace differential
