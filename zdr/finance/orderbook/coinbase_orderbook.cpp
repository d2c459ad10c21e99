#include "zdr/finance/orderbook/coinbase_orderbook.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "zdr/finance/orderbook/book_rows.hpp"
#include "zdr/log/log.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::finance {

namespace coinbase_orderbook_detail {

constexpr std::int64_t overlap_seconds = 10;
constexpr std::int64_t day_seconds = 86'400;

zdr::timespec minus_seconds(zdr::timespec t, std::int64_t s) noexcept
{
    return zdr::time::sub_duration(t, zdr::timespec{s, 0});
}

// What a row the book cannot take holds, after "the order row with sequence N".
const char* unsound_row_text(coinbase::unsound_value why) noexcept
{
    switch (why) {
    case coinbase::unsound_value::infinite: return "has an infinite price or size";
    case coinbase::unsound_value::negative: return "has a negative price or size";
    case coinbase::unsound_value::overflow: return "makes the sizes of its side of the book sum to infinity";
    default: return "has a NaN price or size";
    }
}

} // namespace coinbase_orderbook_detail

zdr::timespec next_time_point(zdr::timespec cursor, zdr::timespec event_time, std::size_t count,
                              const orderbook_timeline& timeline) noexcept
{
    using namespace coinbase_orderbook_detail;
    if (timeline.is_list) {
        if (count < timeline.points.size()) return plus_ns(timeline.points[count], 1);
        return plus_ns(event_time, 1);
    }
    if (timeline.has_step()) return plus_ns(cursor, step_nanoseconds(timeline.step));
    // Without a step the book is written once, at the range's start: the
    // next target is the range's end.
    return timeline.end;
}

zdr_error_t coinbase_orderbook::restore(const coinbase::snapshot_ref& snapshot, std::string& message)
{
    const auto restored = coinbase::restore_snapshot(snapshots_, engine_, snapshot);
    if (!restored.failed()) return zdr_e_ok;
    zdr::log::detail::log_message(zdr::log::level::error, "could not restore snapshot {}: {}", snapshot.name,
                                  restored.message());
    message = fmt::format("could not restore the order book snapshot {}: {}", snapshot.name, restored.message());
    return zdr::to_api_error(restored, zdr_e_origin_system_local);
}

zdr_error_t coinbase_orderbook::replay_window(zdr::timespec from, zdr::timespec to, zdr::timespec& latest,
                                              std::string& message)
{
    using namespace coinbase_orderbook_detail;
    order_columns rows;
    const zdr_error_t pulled = source_.pull({from, to}, rows);
    if (is_failure(pulled)) {
        message = fmt::format("could not read the order tables: {}", zdr::api_error_message(pulled));
        return pulled;
    }
    coinbase::replay_summary summary;
    try {
        summary = engine_.replay(rows);
    } catch (const std::runtime_error& e) { // an order id that is not UUID text
        message = fmt::format("an order row could not be applied: {}", e.what());
        return zdr_e_invalid_argument;
    }
    if (summary.bad_id_sequence != 0) { // the same words as for a text read here
        message = fmt::format("the order row with sequence {} could not be applied: {}", summary.bad_id_sequence,
                              coinbase::invalid_order_id_message);
        return zdr_e_invalid_argument;
    }
    if (summary.unsound_sequence != 0) {
        message = fmt::format("the order row with sequence {} {}", summary.unsound_sequence,
                              unsound_row_text(summary.unsound));
        return zdr_e_invalid_argument;
    }
    rows.clear();
    latest = summary.latest;
    return zdr_e_ok;
}

void coinbase_orderbook::store_checkpoint(run_state& state, const std::string& product, zdr::timespec latest)
{
    // Only a book that grew from a stored snapshot is stored as one: a
    // replay that started a day early without one may lack orders placed
    // before it, and a snapshot of it would make every later ORDERBOOK of
    // that time start from that book without a warning.
    if (!state.from_snapshot || is_zero_time(latest)) return;
    const zdr::timespec cp = coinbase::snapshot_period_start(latest);
    if (!time_less(state.checkpoint, cp)) return;
    if (state.list.find(latest) == state.list.end()) {
        const auto stored = coinbase::store_snapshot(snapshots_, engine_, product, latest, false);
        if (stored.failed() && stored != zdr::kernel::error::entry_already_exists)
            zdr::log::detail::log_message(zdr::log::level::error, "could not store snapshot for {} at {}: {}", product,
                                          time_text(latest), stored.message());
    }
    state.checkpoint = cp;
}

zdr_error_t coinbase_orderbook::step(run_state& state, execution_mode mode, const std::string& product,
                                     const level_limit& limit, zdr::timespec from, zdr::timespec to,
                                     query::query_result& table, zdr::timespec& event_time, std::string& message)
{
    using namespace coinbase_orderbook_detail;
    event_time = zdr::timespec{0, 0};

    // A newer snapshot replaces replaying up to it.
    const auto newer = coinbase::floor_snapshot_from(state.list, state.current, to);
    if (newer != state.list.end() && (state.current == state.list.end() || newer > state.current)) {
        state.current = newer;
        if (const zdr_error_t restored = restore(newer->second, message); is_failure(restored)) return restored;
        from = newer->second.time;
        state.from_snapshot = true;
    }
    from = minus_seconds(from, overlap_seconds);

    zdr::timespec latest{};
    if (const zdr_error_t replayed = replay_window(from, to, latest, message); is_failure(replayed)) return replayed;
    if (engine_.sequence == 0) return zdr_e_ok; // nothing restored, nothing applied: no rows
    store_checkpoint(state, product, latest);

    zdr::timespec p = to;
    zdr::time::sub_nanoseconds(p, 1);
    switch (mode) {
    case execution_mode::top: emit_top_book(engine_, p, table); break;
    case execution_mode::full: emit_full_book(engine_, p, limit, table); break;
    case execution_mode::collapsed: emit_collapsed_book(engine_, p, limit, table); break;
    case execution_mode::collapsed_diff_only:
        zdr::log::detail::log_message(zdr::log::level::error, "execution mode COLLAPSED_DIFF_ONLY is not implemented");
        break;
    }
    event_time = latest;
    return zdr_e_ok;
}

void coinbase_orderbook::narrow_to_stored_rows(zdr::timespec& start, zdr::timespec& end)
{
    // The range starts no earlier than the first row (before it there is no
    // book to write beyond the one at that row; a list's points up to it are
    // covered by it) and ends one nanosecond after the last row before its
    // end (later books would all be that one). The rows are looked for from
    // the epoch (or the range's start when earlier) up to the range's end:
    // rows before the start do not move it, so a book asked for after the
    // first row is written when asked.
    if (!time_less(start, end)) return;
    zdr::timespec first{}, last{};
    const zdr::timespec from = time_less(start, zdr::timespec{0, 0}) ? start : zdr::timespec{0, 0};
    std::string refusal;
    const zdr_error_t span = source_.sequence_time_span({from, end}, first, last, refusal);
    if (is_failure(span)) {
        // Not just a range without rows: a node's refusal says which read it
        // refused and why, any other failure its code's text.
        if (span != zdr_e_invalid_reply)
            zdr::log::detail::log_message(zdr::log::level::error,
                                          "could not update the orderbook query range, potential performance hit: {}",
                                          refusal.empty() ? std::string{zdr::api_error_message(span)} : refusal);
        return;
    }
    if (time_less(start, first)) start = first;
    if (time_less(plus_ns(last, 1), end)) end = plus_ns(last, 1);
    if (time_less(end, plus_ns(start, 1))) end = plus_ns(start, 1);
}

zdr_error_t coinbase_orderbook::start_replay(const std::string& product, zdr::timespec start, zdr::timespec end,
                                             run_state& state, zdr::timespec& replay_from, std::string& message)
{
    using namespace coinbase_orderbook_detail;
    // Only "no snapshot" starts the replay a day early: a listing or a
    // restore that failed (a time-out, a lost connection, a node's error, a
    // body that does not read) fails the statement, since the book it would
    // give without its snapshot is not the book asked for.
    zdr_error_t listed = zdr_e_ok;
    state.list = coinbase::list_snapshots(snapshots_, product, {start, end}, &listed);
    if (is_failure(listed)) {
        message =
            fmt::format("could not list the order book snapshots of {}: {}", product, zdr::api_error_message(listed));
        return listed;
    }
    state.current = coinbase::floor_snapshot(state.list, start);
    replay_from = zdr::timespec{0, 0};
    if (state.current != state.list.end()) {
        if (const zdr_error_t restored = restore(state.current->second, message); is_failure(restored)) return restored;
        if (!is_zero_time(state.current->second.time)) {
            replay_from = state.current->second.time;
            state.from_snapshot = true;
        }
    }
    if (!state.from_snapshot) {
        zdr::log::detail::log_message(zdr::log::level::warning,
                                      "can't find a valid snapshot for {} at {} - results may be inaccurate", product,
                                      time_text(start));
        replay_from = minus_seconds(start, day_seconds);
    }
    return zdr_e_ok;
}

zdr_error_t coinbase_orderbook::run(query::query_result& out, std::string& message, execution_mode mode,
                                    const std::string& product, const orderbook_timeline& timeline,
                                    const level_limit& limit)
{
    out = query::query_result{};

    if (timeline.has_step() && step_nanoseconds(timeline.step) <= 0) {
        message = "the ORDERBOOK step must be a positive duration";
        return zdr_e_invalid_argument;
    }

    // The range of the time points, narrowed to the stored rows.
    auto [start, end] = timeline.span();
    const auto [asks, bids] = engine_.order_counts();
    narrow_to_stored_rows(start, end);

    // Room for one million orders per started day of the range.
    zdr::timespec duration = end;
    zdr::time::sub_duration(duration, start);
    const auto hours = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(duration.tv_sec * 1000 + duration.tv_nsec / 1'000'000) / 3'600'000u);
    const std::size_t estimate = std::min<std::size_t>((hours / 24 + 1) * std::size_t{1'000'000}, 100'000'000);
    engine_.reserve(bids + estimate, asks + estimate);

    // The snapshots of the range, and the one to start from.
    run_state state;
    zdr::timespec replay_from{0, 0};
    if (const zdr_error_t started = start_replay(product, start, end, state, replay_from, message); is_failure(started))
        return started;

    // One step per time point.
    query::query_result table;
    make_book_result(table, timeline);
    state.checkpoint = coinbase::snapshot_period_start(replay_from);
    zdr::timespec cursor = replay_from;
    zdr::timespec target = plus_ns(start, 1);
    std::size_t count = 0;
    while (time_less(cursor, end)) {
        zdr::timespec event_time{};
        const zdr_error_t code = step(state, mode, product, limit, cursor, target, table, event_time, message);
        if (is_failure(code)) return code;
        cursor = target;
        ++count;
        target = next_time_point(cursor, event_time, count, timeline);
        // List points at or before the narrowed start were covered by the
        // first time point (the book did not exist before the data did).
        while (!time_less(cursor, target) && timeline.is_list && count < timeline.points.size()) {
            ++count;
            target = next_time_point(cursor, event_time, count, timeline);
        }
        if (!time_less(cursor, target)) break;
    }
    out = std::move(table);
    return zdr_e_ok;
}

} // namespace zdr::finance
