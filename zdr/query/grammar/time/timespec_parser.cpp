/*
 * Reads a time point from raw characters into a UTC timespec and supplies the values of the
 * relative keywords. The constructor builds the rules from the smallest up, digits to calendar
 * date to date with time, and ends in one ordered choice whose actions do the conversions.
 * parse_time_point wraps this for plain character pointers and constructs the whole grammar on
 * each call.
 */
#include "zdr/query/grammar/time/timespec_parser.hpp"

#include <chrono>
#include <optional>

#include "zdr/query/grammar/rule_unit.hpp"
#include "zdr/query/grammar/semantic_actions.hpp"
#include "zdr/query/grammar/time/parse_time_point.hpp"
#include "zdr/query/grammar/time/time_point_conversions.hpp"
#include "zdr/query/grammar/typed_parser.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::query {

// Inside the grammar class, "grammar" names Qi's base class.
namespace zqg = ::zdr::query::grammar;

namespace {

// A token written exactly like a date (four digits, "-", two digits, "-",
// two digits, no further digit) that names no day of the calendar is a
// syntax error at its first digit: read as its year followed by "-02-30" it
// would silently become a different time point or a subtraction. Any other
// text is a quiet mismatch.
struct impossible_date_parser : ::zdr::query::grammar::typed_parser<impossible_date_parser, zdr::timespec> {
    // Never returns true: it acts purely as a guard in the choice, either declining without moving
    // first or throwing. For "2021-02-30" the digits give 2021, 2 and 30, which is no valid date,
    // so it throws.
    template <typename Iterator, typename Context, typename Skipper, typename Attribute>
    bool parse(Iterator& first, const Iterator& last, Context& context, const Skipper&, Attribute&) const
    {
        if (!date_shaped(first, last)) return false;
        const auto digits = [&first](int from, int count) {
            unsigned value = 0;
            // Indexing stays in bounds because date_shaped has already seen ten characters.
            for (int i = from; i < from + count; ++i) value = value * 10 + static_cast<unsigned>(first[i] - '0');
            return value;
        };
        const zdr::time::civil_date date = zqg::make_civil_date(digits(0, 4), digits(5, 2), digits(8, 2));
        if (zdr::time::is_valid(date)) return false;
        // The exception leaves the whole choice, so year_point is not tried; first is unmoved and
        // marks the error position.
        boost::throw_exception(qi::expectation_failure<Iterator>(first, last, what(context)));
    }

    template <typename Context>
    boost::spirit::info what(Context&) const
    {
        return boost::spirit::info("valid date");
    }

    // A following digit declines the token: "2021-02-301" is not date-shaped and falls through to
    // its year, while "2021-02-30T10" still counts.
    template <typename Iterator>
    static bool date_shaped(const Iterator& first, const Iterator& last)
    {
        constexpr char shape[] = "dddd-dd-dd";
        Iterator it = first;
        for (const char* s = shape; *s != '\0'; ++s, ++it) {
            if (it == last) return false;
            const bool digit = *it >= '0' && *it <= '9';
            if (*s == 'd' ? !digit : *it != *s) return false;
        }
        return it == last || *it < '0' || *it > '9';
    }
};

} // namespace

timespec_parser::timespec_parser() : timespec_parser::base_type(time_point, "timespec")
{
    using zqg::assign;
    using zqg::assign_if;

    zqg::relative_time_symbols(keywords);

    // Exactly four digits are taken: "202" fails, and "20210101" yields 2021 and leaves "0101".
    const qi::uint_parser<unsigned, 10, 4, 4> four_digit_year;
    const qi::uint_parser<unsigned, 10, 1, 2> one_or_two_digits;

    // The table yields a function, called when the keyword matches, so "now" is the clock at parse
    // time. The parentheses carry no attribute.
    keyword_point = (keywords >> -qi::lit("()"))[assign([](lazy_timespec f) { return f(); })];

    year_point = four_digit_year[assign([](unsigned year) { return zqg::year_start(year); })];

    calendar_date = (four_digit_year >> qi::lit('-') >> one_or_two_digits >> qi::lit('-') >> one_or_two_digits)[assign(
        [](const auto& a) { return zqg::make_civil_date(at_c<0>(a), at_c<1>(a), at_c<2>(a)); })];

    // An empty optional fails the rule and lets time_point try its next alternative. "2021-2-30"
    // ends this way as the year 2021, since its one-digit month is not date-shaped.
    date_point = calendar_date[assign_if([](const zdr::time::civil_date& date) -> std::optional<zdr::timespec> {
        if (!zdr::time::is_valid(date)) return std::nullopt;
        return zqg::civil_date_to_timespec(date);
    })];

    // A trailing Z adds no attribute and changes nothing, as the point is UTC either way.
    date_time_point = (date_point >> (qi::lit('t') | qi::lit('T')) >> time >>
                       -(qi::lit('z') | qi::lit('Z')))[assign([](const auto& a) {
        zdr::timespec point = at_c<0>(a);
        return zdr::time::add_nanoseconds(point, at_c<1>(a).count());
    })];

    // Order matters because the first match wins: date_point before date_time_point would leave
    // the time unread, and year_point before the guard would hide impossible dates.
    time_point %= keyword_point | date_time_point | date_point | impossible_date_parser() | year_point;
}

timespec_parser::~timespec_parser() = default;

bool timespec_parser::parse(grammar_iterator& first, grammar_iterator last, zdr::timespec& out) const
{
    return qi::parse(first, last, time_point, out);
}

} // namespace zdr::query

namespace zdr::query::grammar {

// Floor division keeps instants before 1970 in their own day: second -1 belongs to day -1 and
// gives -86400, where truncation would give 0.
zdr::timespec day_start(const zdr::timespec& now, std::int64_t offset_days) noexcept
{
    const std::int64_t day = zdr::time::floor_div(now.tv_sec, zdr::time::seconds_per_day);
    return zdr::timespec{(day + offset_days) * zdr::time::seconds_per_day, 0};
}

bool parse_time_point(const char*& first, const char* last, zdr::timespec& out)
{
    const timespec_parser parser;
    return parser.parse(first, last, out);
}

zdr::timespec relative_time_epoch() { return zdr::timespec{0, 0}; }

// Each of these keywords reads the clock anew, so two of them evaluated around midnight can refer
// to different current days.
zdr::timespec relative_time_yesterday() { return day_start(relative_time_now(), -1); }

zdr::timespec relative_time_today() { return day_start(relative_time_now(), 0); }

zdr::timespec relative_time_tomorrow() { return day_start(relative_time_now(), 1); }

zdr::timespec relative_time_now()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Flooring keeps the nanoseconds in 0 to 999999999 even before the epoch: -0.25 s becomes -1 s
    // and 750000000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return zdr::timespec{seconds.count(), nanoseconds.count()};
}

zdr::timespec relative_time_end_of_time() { return civil_date_to_timespec(make_civil_date(5000, 1, 1)); }

void relative_time_symbols(relative_time_table& table)
{
    table.add("epoch", &relative_time_epoch)("yesterday", &relative_time_yesterday)("today", &relative_time_today)(
        "tomorrow", &relative_time_tomorrow)("now", &relative_time_now)("end_of_time", &relative_time_end_of_time);
}

} // namespace zdr::query::grammar
