/*
 * Takes a parsed ORDERBOOK or SLIPPAGE statement through its checks to a finished table.
 * run_orderbook_statement is the centre: it normalizes the offsets, counts the time points, lays
 * out the timeline, checks the engine and mode, prepares the sub-select and then starts one of two
 * engines. The statement is changed on the way, since its offsets and time list are sorted in
 * place or moved out. The two class methods wrap this function, and the slippage one feeds the
 * resulting book into a second computation.
 */
#include "zdr/finance/orderbook/orderbook_runner.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "zdr/finance/orderbook/coinbase_orderbook.hpp"
#include "zdr/finance/orderbook/currenex_orderbook.hpp"
#include "zdr/finance/orderbook/orderbook_subquery.hpp"
#include "zdr/finance/orderbook/slippage.hpp"
#include "zdr/log/log.hpp"
#include "zdr/time/arithmetic.hpp"

namespace zdr::finance {

namespace orderbook_runner_detail {

constexpr std::int64_t day_seconds = 86'400;
constexpr std::int64_t event_day_offset = 81'000; // 22:30:00

void sort_unique(std::vector<zdr::timespec>& points)
{
    // std::unique drops only neighbouring equals, so the sort has to come first.
    std::sort(points.begin(), points.end(), time_less);
    points.erase(std::unique(points.begin(), points.end(), same_time), points.end());
}

// Works on the number behind the mode: 1 to 3 run on either engine, 4 only on currenex; 0,
// negative and larger values are refused, as is any other engine.
bool builds_engine(execution_engine_type engine, execution_mode mode) noexcept
{
    const auto m = static_cast<std::int32_t>(mode);
    if (engine == execution_engine_type::coinbase) return m >= 1 && m <= 3;
    if (engine == execution_engine_type::currenex) return m >= 1 && m <= 4;
    return false;
}

zdr_error_t refuse(std::string& message, const char* text, zdr_error_t code)
{
    // The text is an argument of "{}", so braces in it would not be read as format fields.
    zdr::log::detail::log_message(zdr::log::level::error, "{}", text);
    message = text;
    return code;
}

} // namespace orderbook_runner_detail

void normalize_offsets(std::vector<std::chrono::nanoseconds>& offsets)
{
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // Zero goes because make_orderbook_timeline adds every point itself anyway, and a kept zero
    // would inflate the point count; {5, 0, 5, -3} ends as {-3, 5}.
    offsets.erase(std::remove(offsets.begin(), offsets.end(), std::chrono::nanoseconds{0}), offsets.end());
}

std::optional<orderbook_timeline> make_orderbook_timeline(query::ast::orderbook_time_definition& definition,
                                                          const std::vector<std::chrono::nanoseconds>& offsets)
{
    using namespace orderbook_runner_detail;
    orderbook_timeline timeline;
    if (const auto* range = std::get_if<query::grouped_time_interval>(&definition)) {
        timeline.start = range->range.begin;
        timeline.end = range->range.end;
        timeline.step = range->group_duration;
        return timeline;
    }
    auto* points = std::get_if<std::vector<zdr::timespec>>(&definition);
    if (points == nullptr) return std::nullopt;
    timeline.is_list = true;
    sort_unique(*points);
    if (offsets.empty()) {
        // Without offsets the list is moved into the timeline and the statement's own list is left
        // empty, so a second call with the same definition would give no points.
        timeline.points = std::move(*points);
        points->clear();
        return timeline;
    }
    timeline.points.reserve(points->size() * (offsets.size() + 1));
    for (const auto& t : *points) {
        timeline.points.push_back(t);
        for (const auto& o : offsets) {
            zdr::timespec shifted = t;
            timeline.points.push_back(zdr::time::add_nanoseconds(shifted, o.count()));
        }
    }
    // Shifted points can fall out of order or on one another: 10 s and 20 s with an offset of 10 s
    // give 10, 20, 20, 30 and end as 10, 20, 30.
    sort_unique(timeline.points);
    return timeline;
}

std::uint64_t orderbook_time_point_count(const query::ast::orderbook_time_definition& definition,
                                         const std::vector<std::chrono::nanoseconds>& offsets) noexcept
{
    constexpr unsigned __int128 top = std::numeric_limits<std::uint64_t>::max();
    if (const auto* points = std::get_if<std::vector<zdr::timespec>>(&definition)) {
        // Formed in 128 bits and capped, so a huge product cannot wrap to a small count that
        // passes the limit. Duplicates in the list still count here: 3 points with 2 offsets give
        // 9.
        const unsigned __int128 n = static_cast<unsigned __int128>(points->size()) * (offsets.size() + 1);
        return static_cast<std::uint64_t>(std::min(n, top));
    }
    const auto* range = std::get_if<query::grouped_time_interval>(&definition);
    if (range == nullptr) return 0;
    const std::int64_t step = zdr::time::is_zero(range->group_duration) ? 0 : step_nanoseconds(range->group_duration);
    // Also keeps a zero divisor out of the division below; a step with non-zero parts can still
    // come out as 0 or less.
    if (step <= 0) return 1;
    const auto ns = [](const zdr::timespec& t) { return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const __int128 span = ns(range->range.end) - ns(range->range.begin);
    if (span <= 0) return 1;
    // Rounds up, because the start counts and the end does not: a span of 10 ns with a step of 3
    // ns gives 9 / 3 + 1 = 4 points (0, 3, 6, 9), a span of 9 ns gives 3.
    const auto n = static_cast<unsigned __int128>((span - 1) / step + 1);
    return static_cast<std::uint64_t>(std::min(n, top));
}

std::pair<zdr::timespec, zdr::timespec> event_replay_range(const orderbook_timeline& timeline) noexcept
{
    using namespace orderbook_runner_detail;
    const auto [begin, end] = timeline.span();
    // Floor division, since plain division rounds toward zero: second -1 belongs to day -1, and
    // -((1 - 1) / 86,400) - 1 gives that.
    const std::int64_t d = begin.tv_sec >= 0 ? begin.tv_sec / day_seconds : -((-begin.tv_sec - 1) / day_seconds) - 1;
    zdr::timespec start{d * day_seconds + event_day_offset, 0};
    // The day's own 22:30 may lie after the begin, and then the one before is taken: for begin
    // 100,000 s, d is 1, 167,400 is too late and the start becomes 81,000.
    if (time_less(begin, start)) start = {(d - 1) * day_seconds + event_day_offset, 0};
    if (same_time(start, end)) start = {(d - 1) * day_seconds, 0};
    return {start, end};
}

zdr_error_t run_orderbook_statement(query::cluster_operations& cluster, coinbase::snapshot_store& snapshots,
                                    query::ast::parsed_orderbook& statement, query::query_result& result,
                                    std::string& message)
{
    using namespace orderbook_runner_detail;
    const level_limit limit =
        make_level_limit(statement.level.max_level, statement.level.level_abs_delta, statement.level.level_rel_delta);
    normalize_offsets(statement.offsets);
    // Before the points are laid out: a list with many offsets would take
    // its memory first.
    if (const std::uint64_t points = orderbook_time_point_count(statement.time_definition, statement.offsets);
        points > max_orderbook_time_points) {
        message = fmt::format("query too complex: the ORDERBOOK asks for {} time points, more than {}", points,
                              max_orderbook_time_points);
        zdr::log::detail::log_message(zdr::log::level::error, "{}", message);
        return zdr_e_query_too_complex;
    }
    const auto timeline = make_orderbook_timeline(statement.time_definition, statement.offsets);
    if (!timeline)
        return refuse(message, "the provided time definition is not supported for orderbook construction",
                      zdr_e_not_implemented);
    if (!builds_engine(statement.engine, statement.mode))
        return refuse(message, "could not build the orderbook engine with the provided parameters",
                      zdr_e_not_implemented);

    prepared_subquery subquery;
    if (const zdr_error_t prepared = prepare_subquery(statement.subquery, subquery); is_failure(prepared)) {
        message = "the provided subquery cannot be used to build an orderbook";
        return prepared;
    }

    // The engine writes into a local table, so a failed run leaves the caller's result as it was.
    query::query_result table;
    zdr_error_t code = zdr_e_ok;
    if (statement.engine == execution_engine_type::coinbase) {
        coinbase_orderbook book{snapshots, order_table_source{cluster, subquery.tables}};
        code = book.run(table, message, statement.mode, statement.product, *timeline, limit);
    } else {
        code = run_currenex_orderbook(cluster, subquery, statement.mode, *timeline, event_replay_range(*timeline),
                                      limit, table, message);
    }
    if (is_failure(code)) return code;
    result = std::move(table);
    return code;
}

zdr_error_t finance_orderbook_statements::run_orderbook(query::ast::parsed_orderbook& statement,
                                                        query::query_result& result, std::vector<std::string>& messages)
{
    std::string message;
    const zdr_error_t code = run_orderbook_statement(cluster_, snapshots_, statement, result, message);
    if (is_failure(code) && !message.empty()) messages.push_back(std::move(message));
    return code;
}

zdr_error_t finance_orderbook_statements::run_slippage(query::ast::parsed_slippage& statement,
                                                       query::query_result& result, std::vector<std::string>& messages)
{
    std::string message;
    query::query_result book;
    zdr_error_t code = run_orderbook_statement(cluster_, snapshots_, statement.orderbook, book, message);
    if (!is_failure(code)) {
        bool has_result = false;
        query::query_result fills;
        // The namespace is needed, as the method of the same name would hide the free function.
        code = finance::run_slippage(book, statement.side, statement.amount, fills, has_result, message);
        // A computation that succeeds without a result gives an empty message result instead of a
        // table.
        if (!is_failure(code)) result = has_result ? std::move(fills) : query::make_message_result({});
    }
    if (is_failure(code) && !message.empty()) messages.push_back(std::move(message));
    return code;
}

} // namespace zdr::finance
