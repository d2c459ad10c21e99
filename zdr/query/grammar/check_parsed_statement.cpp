/*
 * Dispatches on the variant alternative a parsed statement holds and runs the check that belongs
 * to it. A check returns an empty error code to accept; to refuse, it writes the message and
 * returns a code of the query category, stopping at the first problem it meets. On success the
 * message is left as it was. The SELECT check may also rewrite the statement's time ranges.
 */
#include "zdr/query/grammar/check_parsed_statement.hpp"

#include <cstdint>
#include <limits>

#include "zdr/query/expression/makers.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::query::grammar {

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Whether a window extent given as a duration has a nanosecond length that
// fits in a signed 64-bit value. The calendar part counts in units of 54 s
// (an average Gregorian year is 584,388 of them, a month 48,699, a day
// 1,600); the arithmetic is exact, so no length wraps into range.
bool duration_fits(const zdr::time::duration& d) noexcept
{
    // Has to come before the arithmetic: int64_max seconds are about 9.2e27 ns, which the range
    // test below would refuse.
    if (d.years == 0 && d.months == 0 && d.days == 0 && d.exact.tv_sec == int64_max && d.exact.tv_nsec == 999'999'999)
        return true; // the infinite duration
    // Widening before the multiplication keeps large counts exact. One year is 584,388 * 54 =
    // 31,556,952 s, so 292 years (about 9.215e18 ns) fit and 293 (about 9.246e18 ns) do not.
    const __int128 units_of_54s = __int128{d.years} * 584'388 + __int128{d.months} * 48'699 + __int128{d.days} * 1'600;
    const __int128 ns = (units_of_54s * 54 + d.exact.tv_sec) * 1'000'000'000 + d.exact.tv_nsec;
    // The total alone is judged: a negative part passes when the others outweigh it, and so does a
    // length of zero.
    return ns >= 0 && ns <= int64_max;
}

bool extent_fits(const ast::window_extent& extent) noexcept
{
    const auto* d = std::get_if<zdr::time::duration>(&extent);
    return d == nullptr || duration_fits(*d);
}

} // namespace

boost::system::error_code make_query_error(int value) noexcept
{
    return boost::system::error_code(value, zdr::query::query_category());
}

boost::system::error_code check_shard_size(const ast::parsed_create_table& statement, std::string& message)
{
    const std::int64_t ms = statement.shard_size.count();
    // INFINITE is stored as the largest count; multiplied below, it would be taken for an
    // overflow.
    if (ms == int64_max) return {};
    std::int64_t ns = 0;
    // 9,223,372,036,854 ms is the largest count that passes; one more overflows. A small negative
    // count multiplies without overflow, hence the separate sign test.
    if (__builtin_mul_overflow(ms, std::int64_t{1'000'000}, &ns) || ns < 0) {
        message = "SHARD_SIZE overflow";
        return make_query_error(static_cast<int>(zdr::query::error::invalid_query));
    }
    return {};
}

boost::system::error_code check_window_overflow(const ast::parsed_create_aggregated_table& statement,
                                                std::string& message)
{
    if (!extent_fits(statement.window_size)) {
        message = "window size overflow";
        return make_query_error(static_cast<int>(zdr::query::error::invalid_query));
    }
    if (!extent_fits(statement.hop_size)) {
        message = "hop size overflow";
        return make_query_error(static_cast<int>(zdr::query::error::invalid_query));
    }
    return {};
}

boost::system::error_code check_select_clauses(ast::parsed_select& statement, std::string& message)
{
    if (statement.from.tables.empty()) {
        for (const client_function& item : statement.select_list) {
            if (!refers_only_to_constant_columns(item.expression)) {
                message = "expected FROM";
                return make_query_error(static_cast<int>(zdr::query::error::malformed));
            }
        }
    }
    if (statement.from.type == join_type::asof_time_ranges) {
        // An absent IN RANGE is recognised by its default value, so the comparison must precede
        // the assignment below. A second run over the same statement would find the join's range
        // here and refuse it, unless that range equals the default.
        if (!(statement.time_ranges == default_select_time_ranges())) {
            message = "Cannot specify IN RANGE with ASOF JOIN RANGE.";
            return make_query_error(static_cast<int>(zdr::query::error::invalid_query));
        }
        // Later stages read the join's range as the statement's range.
        statement.time_ranges = statement.from.time_ranges;
    }
    if (statement.interpolation && statement.group_by.empty()) {
        message = "Unexpected INTERPOLATE clause.";
        return make_query_error(static_cast<int>(zdr::query::error::malformed));
    }
    return {};
}

boost::system::error_code check_parsed_statement(ast::parsed_statement& statement, std::string& message)
{
    if (const auto* create = std::get_if<ast::parsed_create_table>(&statement))
        return check_shard_size(*create, message);
    if (const auto* aggregated = std::get_if<ast::parsed_create_aggregated_table>(&statement))
        return check_window_overflow(*aggregated, message);
    if (auto* insert = std::get_if<ast::parsed_insert_table>(&statement))
        return insert->select ? check_select_clauses(*insert->select, message) : boost::system::error_code{};
    if (auto* select = std::get_if<ast::parsed_select>(&statement)) return check_select_clauses(*select, message);
    return {};
}

} // namespace zdr::query::grammar
