/*
 * Replays the order events of one table into a bid book and an ask book and writes both out at
 * each time point of a timeline. run_currenex_orderbook checks the options, binds the columns and
 * reads the row times once; then a loop advances the reader to a time point, applies the rows up
 * to it, emits both sides and picks the next point. The two books carry over from point to point,
 * so time points have to go forward. A zero time stands for "no time point", and a failure returns
 * before the table reaches the caller.
 */
#include "zdr/finance/orderbook/currenex_orderbook.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "zdr/finance/orderbook/book_rows.hpp"
#include "zdr/log/log.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/table_reads.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/util/kernel_types.hpp"
#include "zdr/util/nearly_equal.hpp"

namespace zdr::finance {

namespace currenex_detail {

// The order counts: bind_event_columns places these behind "$timestamp" in this sequence and
// take_rows reads them back by position.
constexpr std::array<const char*, 5> required_names{"order_id", "price", "amount", "event", "side"};
// Optional. When it is read it comes last, which makes seven bound columns instead of six.
constexpr const char* account_name = "account_id";
// The span of event time one read asks for; advance_to stretches it to reach its limit and cuts it
// after the last row.
constexpr std::int64_t chunk_seconds = 3600;

// One event row as read.
struct event_row {
    zdr::timespec time{};
    std::int64_t order_id = 0;
    double price = 0;
    double amount = 0;
    std::string event;
    std::string side;
    std::string account;
};

// One order standing in the book. All its members take part in node_less, so a node is not altered
// inside the set: a change is an erase and a new insert.
struct book_node {
    std::string account;
    zdr::timespec time{};
    std::int64_t order_id = 0;
    double price = 0;
    double amount = 0;
};

// Book order, best first; prices compared exactly.
template <bool Bids>
struct node_less {
    // Price decides, then the earlier time; the remaining members keep different orders apart. Two
    // orders at price 10 with the same time and amount but ids 1 and 2 must both stay in the set.
    // A NaN price or amount would break the strict ordering std::set needs, which is why
    // apply_event refuses such rows before they get here.
    bool operator()(const book_node& a, const book_node& b) const noexcept
    {
        if (a.price != b.price) return Bids ? a.price > b.price : a.price < b.price;
        if (!same_time(a.time, b.time)) return time_less(a.time, b.time);
        if (a.amount != b.amount) return a.amount < b.amount;
        if (a.order_id != b.order_id) return a.order_id < b.order_id;
        return a.account < b.account;
    }
};

// The two sides are different template types; this base lets apply_event choose one at run time.
class side_book_base {
public:
    virtual ~side_book_base() = default;
    virtual void upsert(const event_row& row) = 0;
    virtual void remove(std::int64_t id) = 0;
};

// Keeps two structures in step: the set gives the walk from the best price on, the index finds an
// order by its id. The index holds set iterators, which stay valid while other nodes come and go,
// so each change to one structure has to be matched in the other.
template <bool Bids>
class side_book final : public side_book_base {
public:
    using set_type = std::set<book_node, node_less<Bids>>;

    explicit side_book(std::size_t reserve) { index_.reserve(reserve); }

    void upsert(const event_row& row) override
    {
        // The node takes this row's time, so an order changed at the same price is ranked by its
        // latest event and not by when it was first placed.
        book_node node{row.account, row.time, row.order_id, row.price, row.amount};
        if (const auto found = index_.find(row.order_id); found != index_.end()) {
            // The old node goes first. If the row repeats the order unchanged, inserting first
            // would return the old node's own iterator, and the erase would then remove the order
            // and leave the index dangling.
            orders_.erase(found->second);
            found->second = orders_.insert(std::move(node)).first;
            return;
        }
        index_.emplace(row.order_id, orders_.insert(std::move(node)).first);
    }

    void remove(std::int64_t id) override
    {
        const auto found = index_.find(id);
        // An unknown id is no error: the order may have been placed before the first row read.
        if (found == index_.end()) return;
        orders_.erase(found->second);
        index_.erase(found);
    }

    [[nodiscard]] const set_type& orders() const noexcept { return orders_; }

private:
    set_type orders_;
    std::unordered_map<std::int64_t, typename set_type::const_iterator> index_;
};

// One row of the result before it becomes cells.
struct out_row {
    zdr::timespec time{};
    zdr::timespec order_time{};
    std::string_view account; // pooled in the result table
    std::int64_t order_id = 0;
    double price = 0;
    double amount = 0;
    bool bid = false;
};

// Tells the buy side from the last letter, after dropping one trailing NUL: "BUY" and "buy" give
// true, "SELL" and an empty text give false.
bool text_ends_in_y(const std::string& s) noexcept
{
    std::string_view v(s);
    if (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return !v.empty() && (v.back() == 'Y' || v.back() == 'y');
}

// The bytes without one trailing NUL; a null or empty handle gives an empty text, and so does a
// buffer holding just a NUL.
std::string text_of(const query::buffer_handle& b)
{
    if (!b || b->empty()) return {};
    std::size_t n = b->size();
    if (b->data()[n - 1] == 0) --n;
    return std::string(reinterpret_cast<const char*>(b->data()), n);
}

// The reader of the event table: its row times within the replay range and
// one chunk of rows in memory at a time.
class event_reader {
public:
    // The cluster and the sub-query are kept by reference and must outlive the reader; the column
    // names are its own.
    event_reader(query::cluster_operations& cluster, const prepared_subquery& subquery,
                 std::vector<std::string> columns)
        : cluster_{cluster}, subquery_{subquery}, columns_{std::move(columns)}
    {}

    zdr_error_t open(std::pair<zdr::timespec, zdr::timespec> range, zdr::timespec cut)
    {
        query::table_read read;
        read.table = subquery_.tables.front();
        read.columns = {std::string{kernel::timestamp_column_name}};
        // The same filter as in load. The row times decide which rows are due and where chunks
        // begin, so they have to describe the same rows as the chunks do.
        read.where = subquery_.select.where;
        read.ranges.push_back({range.first, range.second});
        read.row_times_when_unfiltered = true;
        const zdr_error_t code = cluster_.read_table(read);
        if (is_failure(code)) return code;
        times_.assign(read.timestamps.begin(), read.timestamps.end());
        // The searches in advance_to and in the timeline are binary and need ascending times.
        // Duplicates stay, one entry per row.
        std::sort(times_.begin(), times_.end(), time_less);
        // The cut is exclusive: a row time equal to it is dropped as well.
        times_.erase(std::lower_bound(times_.begin(), times_.end(), cut, time_less), times_.end());
        position_ = 0;
        return zdr_e_ok;
    }

    // Counts row times passed by advance_to, not rows applied; it ends the replay loop once the
    // last row time is consumed.
    [[nodiscard]] bool has_unread() const noexcept { return position_ < times_.size(); }
    [[nodiscard]] const std::vector<zdr::timespec>& times() const noexcept { return times_; }

    // Consumes the row times up to t, loads the rows up to the next one and
    // returns it (the last row time + 1 ns when none remains).
    zdr_error_t advance_to(zdr::timespec t, zdr::timespec& limit)
    {
        if (times_.empty()) {
            limit = {0, 0};
            return zdr_e_ok;
        }
        // The first row time not yet consumed, and so the earliest row the next apply_until can
        // need.
        const std::size_t c0 = position_;
        // upper_bound passes all entries equal to t, so a row at the very instant of a time point
        // belongs to that point's book and rows of one instant are never split between two points.
        position_ = static_cast<std::size_t>(
            std::upper_bound(times_.begin() + static_cast<std::ptrdiff_t>(position_), times_.end(), t, time_less) -
            times_.begin());
        const zdr::timespec end_of_rows = plus_ns(times_.back(), 1);
        limit = position_ < times_.size() ? times_[position_] : end_of_rows;
        // Nothing was left before this call, and times_[c0] below would be out of range.
        if (c0 >= times_.size()) return zdr_e_ok;
        const zdr::timespec from = times_[c0];
        // The loaded chunk serves as long as it covers [from, limit). With 09:00 to 10:00 loaded,
        // a call with from 09:50 and limit 10:05 does not fit and loads again from 09:50. The rows
        // before 09:50 were applied by earlier calls, so starting the new chunk at its first row
        // repeats none.
        if (loaded_ && !time_less(from, chunk_begin_) && !time_less(chunk_end_, limit)) return zdr_e_ok;
        zdr::timespec stop = from;
        zdr::time::add_duration(stop, zdr::timespec{chunk_seconds, 0});
        // A gap longer than a chunk, or a distant time point, widens the read: the chunk has to
        // reach the limit, since apply_until does not load any further rows.
        if (time_less(stop, limit)) stop = limit;
        if (time_less(end_of_rows, stop)) stop = end_of_rows;
        return load(from, stop);
    }

    // The loaded rows before `limit`, from the cursor on.
    template <typename Apply>
    zdr_error_t apply_until(zdr::timespec limit, Apply apply)
    {
        // Relies on the time order take_rows sets up. The cursor stays between calls, so each call
        // goes on where the last one stopped, and a row that fails is not passed.
        while (cursor_ < rows_.size() && time_less(rows_[cursor_].time, limit)) {
            const zdr_error_t code = apply(rows_[cursor_]);
            if (is_failure(code)) return code;
            ++cursor_;
        }
        return zdr_e_ok;
    }

private:
    zdr_error_t load(zdr::timespec from, zdr::timespec to)
    {
        query::table_read read;
        read.table = subquery_.tables.front();
        read.columns = columns_;
        read.where = subquery_.select.where;
        read.ranges.push_back({from, to});
        read.by_range_length = true;
        zdr_error_t code = cluster_.read_table(read);
        if (!is_failure(code)) code = take_rows(read);
        if (is_failure(code)) {
            zdr::log::detail::log_message(zdr::log::level::error, "failed to fetch data for interval {}: {}",
                                          fmt::format("[{}, {})", time_text(from), time_text(to)),
                                          zdr::api_error_message(code));
            return code;
        }
        // Set only after the rows were taken, so a failed read is not mistaken for a loaded chunk.
        chunk_begin_ = from;
        chunk_end_ = to;
        loaded_ = true;
        cursor_ = 0;
        return zdr_e_ok;
    }

    // Positions in the read: 0 "$timestamp", 1 order_id, 2 price, 3 amount,
    // 4 event, 5 side, 6 account_id.
    zdr_error_t take_rows(query::table_read& read)
    {
        const std::size_t n = read.timestamps.size();
        // Has to hold before the positions below are used; bind_event_columns gives six columns,
        // or seven with the account.
        if (read.results.size() != columns_.size()) return zdr_e_invalid_reply;
        const std::array<std::size_t, 7> storage{query::timestamp_storage, query::int64_storage,  query::double_storage,
                                                 query::double_storage,    query::handle_storage, query::handle_storage,
                                                 query::handle_storage};
        // Checks each column's type and length up front: std::get throws on another alternative,
        // and the loop below indexes all columns by the same row number. Column 0 is left out
        // because the times come from read.timestamps.
        for (std::size_t i = 1; i < columns_.size(); ++i) {
            const auto& c = read.results[i];
            if (!c || c->values.index() != storage[i]) return zdr_e_incompatible_type;
            if (c->size() != n) return zdr_e_invalid_reply;
        }
        const auto& ids = std::get<query::int64_storage>(read.results[1]->values).values;
        const auto& prices = std::get<query::double_storage>(read.results[2]->values).values;
        const auto& amounts = std::get<query::double_storage>(read.results[3]->values).values;
        const auto& events = std::get<query::handle_storage>(read.results[4]->values).values;
        const auto& sides = std::get<query::handle_storage>(read.results[5]->values).values;
        rows_.clear();
        rows_.reserve(n);
        for (std::size_t r = 0; r < n; ++r) {
            event_row row{read.timestamps[r], ids[r], prices[r], amounts[r], text_of(events[r]), text_of(sides[r]), {}};
            if (columns_.size() == 7)
                row.account = text_of(std::get<query::handle_storage>(read.results[6]->values).values[r]);
            rows_.push_back(std::move(row));
        }
        // Time order; rows of one instant keep the order they were read in,
        // so a replay is deterministic.
        if (!std::is_sorted(rows_.begin(), rows_.end(),
                            [](const event_row& a, const event_row& b) { return time_less(a.time, b.time); }))
            std::stable_sort(rows_.begin(), rows_.end(),
                             [](const event_row& a, const event_row& b) { return time_less(a.time, b.time); });
        return zdr_e_ok;
    }

    query::cluster_operations& cluster_;
    const prepared_subquery& subquery_;
    std::vector<std::string> columns_;
    std::vector<zdr::timespec> times_;
    // Index into times_ of the first row time not consumed.
    std::size_t position_ = 0;
    std::vector<event_row> rows_;
    // Index into rows_ of the next row to apply; load sets it back to 0.
    std::size_t cursor_ = 0;
    // The half-open range [begin, end) that rows_ covers, valid once loaded_ is set.
    zdr::timespec chunk_begin_{}, chunk_end_{};
    bool loaded_ = false;
};

// The time points of the replay: a list from its first point at or after the
// first row on; a stepped range from the first grid point at or after the
// first row (or its start when the rows begin earlier); a range without a
// step at its start, then at every row time.
struct event_timeline {
    const orderbook_timeline& timeline;
    std::vector<zdr::timespec> points;
    // In nanoseconds; 0 for a range without a step.
    std::int64_t step = 0;

    // Fills `points` for a list, so it has to run before next. Gives zero when there are no rows
    // or when every list point lies before the first row, and the caller then writes no rows.
    zdr::timespec first(const std::vector<zdr::timespec>& times)
    {
        if (times.empty()) return {0, 0};
        const zdr::timespec first_row = times.front();
        if (timeline.is_list) {
            const auto at = std::lower_bound(timeline.points.begin(), timeline.points.end(), first_row, time_less);
            points.assign(at, timeline.points.end());
            return points.empty() ? zdr::timespec{0, 0} : points.front();
        }
        zdr::timespec start = timeline.start;
        if (step > 0 && time_less(start, first_row)) {
            // (first_row - start) in nanoseconds, rounded up to the step.
            const auto d = static_cast<unsigned __int128>(first_row.tv_sec - start.tv_sec) * 1'000'000'000u +
                           static_cast<unsigned __int128>(first_row.tv_nsec) -
                           static_cast<unsigned __int128>(start.tv_nsec);
            const auto s = static_cast<unsigned __int128>(step);
            // Integer division rounds up after adding s - 1. With a start of 0 s, a first row at
            // 25 s and a step of 10 s, (25 + 10 - 1) / 10 is 3 in whole seconds, so the first
            // point is 30 s. A row exactly on the grid keeps its own grid point: 20 s gives 2
            // steps.
            const unsigned __int128 moved = (d + s - 1) / s * s;
            zdr::time::add_duration(start, zdr::timespec{static_cast<std::int64_t>(moved / 1'000'000'000u),
                                                         static_cast<std::int64_t>(moved % 1'000'000'000u)});
        }
        return start;
    }

    // Expects the t last given to advance_to and the number of time points handled so far. Once
    // all row times are consumed the book can no longer change, so the replay ends there: with
    // rows at 5 s and 25 s and points at 10, 20, 30 and 40 s, the book is written at 10, 20 and 30
    // s.
    zdr::timespec next(zdr::timespec t, std::size_t count, const event_reader& reader) const
    {
        if (!reader.has_unread()) return {0, 0};
        if (timeline.is_list) return count < points.size() ? points[count] : zdr::timespec{0, 0};
        if (step > 0) return plus_ns(t, step);
        // The first row time after t. It exists because advance_to(t) stopped at the first time
        // after t and has_unread was just checked.
        return reader.times()[static_cast<std::size_t>(
            std::upper_bound(reader.times().begin(), reader.times().end(), t, time_less) - reader.times().begin())];
    }
};

// Appends one side's rows for time point t, best price first. The collapsed modes give one summed
// row per price level, the others one row per order.
template <bool Bids>
void emit_side(const side_book<Bids>& book, zdr::timespec t, execution_mode mode, const level_limit& limit,
               query::query_result& table, std::vector<out_row>& rows)
{
    if (book.orders().empty()) return;
    // Counts price levels, not orders: top gives every order at the best price. 0 means no limit,
    // also when max_level itself is 0.
    const std::uint64_t n =
        mode == execution_mode::top ? 1 : (limit.kind == level_limit_kind::max_level ? limit.max_level : 0);
    if (mode == execution_mode::collapsed || mode == execution_mode::collapsed_diff_only) {
        // NaN marks that no level is open yet; the isnan checks keep this placeholder out of the
        // result.
        double price = std::numeric_limits<double>::quiet_NaN();
        double amount = 0;
        std::uint64_t count = 0;
        for (const auto& o : book.orders()) {
            // Compared with the price of the level's first order, which also becomes the price
            // written. The uncollapsed walk below compares each order with the one just before it.
            if (nearly_equal(o.price, price)) {
                amount += o.amount;
                continue;
            }
            ++count;
            // A level is written when the next one opens, so the last one wanted is still pending
            // here and is written after the loop. With n = 1 and bids of 1 and 2 at price 10 and 4
            // at price 9, the third order breaks out and the row is price 10, amount 3.
            if (n != 0 && count > n) break;
            if (!std::isnan(price)) rows.push_back({t, {}, {}, 0, price, amount, Bids});
            price = o.price;
            amount = o.amount;
        }
        if (!std::isnan(price)) rows.push_back({t, {}, {}, 0, price, amount, Bids});
        return;
    }
    std::uint64_t count = 0;
    double previous = 0;
    for (const auto& o : book.orders()) {
        // The test for count 0 makes the first order open a level even when its price is close to
        // the initial 0 of `previous`.
        if (count == 0 || !nearly_equal(o.price, previous)) ++count;
        previous = o.price;
        if (n != 0 && count > n) break;
        // The book changes after this time point: the account text goes to
        // the result's pool now.
        const auto* pooled = static_cast<const char*>(table.payloads.intern(o.account.data(), o.account.size()));
        rows.push_back(
            {t, o.time, {pooled == nullptr ? "" : pooled, o.account.size()}, o.order_id, o.price, o.amount, Bids});
    }
}

// Drops every time point whose levels all appear among the previous time
// point's levels (nearly equal price and amount, same side).
void keep_changed_time_points(std::vector<out_row>& rows)
{
    // Copies instead of erasing in place, because a dropped time point is still what the next one
    // is compared with.
    std::vector<out_row> kept;
    kept.reserve(rows.size());
    std::size_t prev_begin = 0, prev_end = 0;
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t j = i;
        while (j < rows.size() && same_time(rows[j].time, rows[i].time)) ++j;
        // The first time point has nothing before it and is kept. After that one level without a
        // match is enough to keep all rows of its time point: if a bid of 1 at price 10 becomes 2,
        // the unchanged levels are written again too.
        bool changed = i == 0;
        for (std::size_t r = i; r < j && !changed; ++r) {
            bool found = false;
            for (std::size_t q = prev_begin; q < prev_end && !found; ++q)
                found = rows[q].bid == rows[r].bid && nearly_equal(rows[q].price, rows[r].price) &&
                        nearly_equal(rows[q].amount, rows[r].amount);
            changed = !found;
        }
        if (changed)
            kept.insert(kept.end(), rows.begin() + static_cast<std::ptrdiff_t>(i),
                        rows.begin() + static_cast<std::ptrdiff_t>(j));
        // Moves on whether or not the group was kept, so the comparison is with the last time
        // point that had rows, not with the last one kept.
        prev_begin = i;
        prev_end = j;
        i = j;
    }
    rows = std::move(kept);
}

void write_rows(query::query_result& table, const std::vector<out_row>& rows, execution_mode mode, bool account,
                const std::string& table_name)
{
    const bool collapsed = mode == execution_mode::collapsed || mode == execution_mode::collapsed_diff_only;
    // Must equal the number of names result_names gives for the same mode and account flag, and
    // the cells below must follow their order.
    const std::size_t width = collapsed ? 4 : (account ? 8 : 7);
    if (rows.empty()) return;
    table.reserve_rows(rows.size());
    // One block for all rows; each row is handed its own slice of `width` cells.
    zdr_query_cell_t* cells = table.append_block(rows.size() * width);
    const auto* name = static_cast<const char*>(table.payloads.intern(table_name.data(), table_name.size()));
    for (const auto& r : rows) {
        zdr_query_cell_t* c = cells;
        *c++ = time_cell(r.time);
        if (!collapsed) {
            *c++ = time_cell(r.order_time);
            *c++ = text_cell({name, table_name.size()});
            if (account) *c++ = text_cell(r.account);
            *c++ = int64_cell(r.order_id);
        }
        *c++ = double_cell(r.price);
        *c++ = double_cell(r.amount);
        *c++ = text_cell(r.bid ? buy_text : sell_text);
        table.append_row(cells);
        cells += width;
    }
}

// The account flag has no effect in the collapsed modes, where a row sums several orders and has
// no single account, id or order time.
std::vector<std::string> result_names(execution_mode mode, bool account)
{
    const std::string timestamp{kernel::timestamp_column_name};
    if (mode == execution_mode::collapsed || mode == execution_mode::collapsed_diff_only)
        return {timestamp, "price", "amount", "side"};
    if (account) return {timestamp, "order_timestamp", "$table", "account_id", "order_id", "price", "amount", "side"};
    return {timestamp, "order_timestamp", "$table", "order_id", "price", "amount", "side"};
}

// The ORDERBOOK options this engine refuses, with the user's text.
zdr_error_t refuse_options(const prepared_subquery& subquery, const level_limit& limit, std::string& message)
{
    if (limit.kind == level_limit_kind::abs_delta || limit.kind == level_limit_kind::rel_delta) {
        message = "LEVEL_ABS_DELTA and LEVEL_REL_DELTA are not available with ENGINE=CURRENEX";
        return zdr_e_not_implemented;
    }
    // The rest of the replay takes tables.front() as the one table, so this has to run first.
    if (subquery.tables.size() != 1) {
        zdr::log::detail::log_message(zdr::log::level::error,
                                      "invalid ORDERBOOK sub query, expected exactly one table, got: {}",
                                      subquery.tables.size());
        message =
            fmt::format("invalid ORDERBOOK sub query, expected exactly one table, got: {}", subquery.tables.size());
        return zdr_e_invalid_argument;
    }
    return zdr_e_ok;
}

// The columns of the sub-select's one table that the replay reads, checked
// and bound (`account`: whether it reads account_id).
zdr_error_t bind_table_columns(query::cluster_operations& cluster, const prepared_subquery& subquery, bool& account,
                               std::vector<std::string>& columns, std::string& message)
{
    query::table_column_listing listing;
    listing.tables.push_back({subquery.tables.front(), std::nullopt});
    zdr_error_t code = cluster.list_table_columns(listing);
    // A listing can succeed and still give no columns for the table; that case becomes
    // zdr_e_alias_not_found.
    if (is_failure(code) || !listing.tables.front().columns) {
        message = listing.messages.empty()
                      ? fmt::format("could not read the columns of {}", subquery.tables.front().name)
                      : listing.messages.front();
        return is_failure(code) ? code : zdr_e_alias_not_found;
    }
    std::vector<std::string> table_columns{std::string{kernel::timestamp_column_name}};
    for (const auto& [name, info] : listing.tables.front().columns->columns) table_columns.push_back(name);
    // The check comes before the binding so that a missing column gets its own text; the binding's
    // failure is then told as one column used twice.
    code = check_event_columns(subquery, table_columns, account);
    if (is_failure(code)) {
        message = code == zdr_e_column_not_found
                      ? "the ORDERBOOK sub query selects a column its table does not have"
                      : "the ORDERBOOK sub query lacks one of order_id, price, amount, event, side";
        return code;
    }
    code = bind_event_columns(subquery, account, columns);
    if (is_failure(code)) message = "the ORDERBOOK sub query selects one column under two order column names";
    return code;
}

// One event row applied to its side of the book: a new order or a change of
// one placed, or its removal.
zdr_error_t apply_event(const event_row& row, side_book_base& bids, side_book_base& asks, std::string& message)
{
    side_book_base& book = text_ends_in_y(row.side) ? bids : asks;
    std::string_view event(row.event);
    if (!event.empty() && event.back() == '\0') event.remove_suffix(1);
    // Only an event starting with "n" or "N" and carrying an amount places an order. Any other
    // event text removes it, and so does an amount of about zero, even with an empty event. This
    // precedes the NaN check, so a removal may have a NaN price.
    if ((!event.empty() && event.front() != 'n' && event.front() != 'N') || nearly_equal(row.amount, 0)) {
        book.remove(row.order_id);
        return zdr_e_ok;
    }
    // A row with an amount but no event text is passed over and changes nothing.
    if (event.empty()) return zdr_e_ok;
    if (std::isnan(row.price) || std::isnan(row.amount)) {
        message = fmt::format("the order event of order {} at {} has a NaN price or amount", row.order_id,
                              time_text(row.time));
        return zdr_e_invalid_argument;
    }
    book.upsert(row);
    return zdr_e_ok;
}

// The book's rows at each time point from `t` on, replayed from the event
// rows.
zdr_error_t replay_events(event_reader& reader, const event_timeline& times, zdr::timespec t, execution_mode mode,
                          const level_limit& limit, const std::string& table_name, query::query_result& table,
                          std::vector<out_row>& rows, std::string& message)
{
    // The numbers only reserve index buckets; the books can grow past them.
    side_book<true> bids{100'000};
    side_book<false> asks{10'000};
    const auto apply = [&](const event_row& row) { return apply_event(row, bids, asks, message); };
    std::size_t count = 0;
    while (reader.has_unread()) {
        zdr::timespec limit_time{};
        zdr_error_t code = reader.advance_to(t, limit_time);
        if (is_failure(code)) {
            message = fmt::format("could not read the rows of {}: {}", table_name, zdr::api_error_message(code));
            return code;
        }
        code = reader.apply_until(limit_time, apply);
        // The message was already set by apply_event, through the reference the lambda holds.
        if (is_failure(code)) return code;
        // Bids before asks at each time point. All rows of one time point end up next to each
        // other, which keep_changed_time_points depends on.
        emit_side(bids, t, mode, limit, table, rows);
        emit_side(asks, t, mode, limit, table, rows);
        ++count;
        t = times.next(t, count, reader);
        if (is_zero_time(t)) break;
    }
    return zdr_e_ok;
}

} // namespace currenex_detail

// `names` maps the name a select gives to the table's column. For px selected as price, px must
// exist in the table and price counts as supplied. Under a select of everything the table must
// have the required names itself. An absent source column and an unsupplied required name give
// different codes, which the caller turns into different texts.
zdr_error_t check_event_columns(const prepared_subquery& subquery, const std::vector<std::string>& table_columns,
                                bool& account)
{
    using namespace currenex_detail;
    account = false;
    const std::set<std::string> present(table_columns.begin(), table_columns.end());
    std::set<std::string> missing(required_names.begin(), required_names.end());
    if (subquery.selects_all()) {
        for (const auto& c : present) missing.erase(c);
        account = present.count(account_name) != 0;
    } else {
        for (const auto& [selected, column] : subquery.names) {
            if (column != kernel::timestamp_column_name && present.count(column) == 0) return zdr_e_column_not_found;
            missing.erase(selected);
        }
        account = subquery.names.count(account_name) != 0;
    }
    return missing.empty() ? zdr_e_ok : zdr_e_invalid_argument;
}

// Gives the table's columns in the fixed order take_rows expects. With an explicit select each
// wanted name, "$timestamp" included, must be a key of `names`.
zdr_error_t bind_event_columns(const prepared_subquery& subquery, bool account, std::vector<std::string>& columns)
{
    using namespace currenex_detail;
    std::vector<std::string> wanted{std::string{kernel::timestamp_column_name}};
    wanted.insert(wanted.end(), required_names.begin(), required_names.end());
    if (account) wanted.emplace_back(account_name);
    columns.clear();
    for (const auto& name : wanted) {
        std::string column = name;
        if (!subquery.selects_all()) {
            const auto found = subquery.names.find(name);
            if (found == subquery.names.end()) return zdr_e_internal_local;
            column = found->second;
        }
        // Two order names bound to one column are refused, so each position of the read has a
        // column of its own.
        if (std::find(columns.begin(), columns.end(), column) != columns.end()) return zdr_e_internal_local;
        columns.push_back(std::move(column));
    }
    return zdr_e_ok;
}

zdr_error_t run_currenex_orderbook(query::cluster_operations& cluster, const prepared_subquery& subquery,
                                   execution_mode mode, const orderbook_timeline& timeline,
                                   std::pair<zdr::timespec, zdr::timespec> replay_range, const level_limit& limit,
                                   query::query_result& out, std::string& message)
{
    using namespace currenex_detail;
    out = query::query_result{};
    if (const zdr_error_t refused = refuse_options(subquery, limit, message); is_failure(refused)) return refused;
    const std::int64_t step = timeline.has_step() ? step_nanoseconds(timeline.step) : 0;
    if (timeline.has_step() && step <= 0) {
        message = "the ORDERBOOK step must be a positive duration";
        return zdr_e_invalid_argument;
    }
    bool account = false;
    std::vector<std::string> columns;
    zdr_error_t code = bind_table_columns(cluster, subquery, account, columns, message);
    if (is_failure(code)) return code;

    const std::string& table_name = subquery.tables.front().name;
    // A zero bound counts as no range at all and is refused before any rows are read.
    if (is_zero_time(replay_range.first) || is_zero_time(replay_range.second)) {
        const auto text = fmt::format("[{}, {})", time_text(replay_range.first), time_text(replay_range.second));
        zdr::log::detail::log_message(zdr::log::level::error, "invalid time range specified: {}", text);
        message = fmt::format("invalid time range specified: {}", text);
        return zdr_e_invalid_argument;
    }

    zdr::timespec cut = timeline.end;
    // Rows at the last list point belong to its book, so the exclusive cut lies one nanosecond
    // after it. An empty list cuts at the epoch.
    if (timeline.is_list) cut = timeline.points.empty() ? zdr::timespec{0, 0} : plus_ns(timeline.points.back(), 1);

    event_reader reader{cluster, subquery, columns};
    code = reader.open(replay_range, cut);
    if (is_failure(code)) {
        message = fmt::format("could not read the row times of {}", table_name);
        return code;
    }

    query::query_result table;
    table.assign_column_names(result_names(mode, account));
    event_timeline times{timeline, {}, step};
    const zdr::timespec t = times.first(reader.times());
    // Without a first time point the result keeps its column names and has no rows, which is a
    // success.
    if (!is_zero_time(t)) {
        std::vector<out_row> rows;
        code = replay_events(reader, times, t, mode, limit, table_name, table, rows, message);
        if (is_failure(code)) return code;
        // Has to wait until the replay is complete, since it compares whole time points with each
        // other.
        if (mode == execution_mode::collapsed_diff_only) keep_changed_time_points(rows);
        write_rows(table, rows, mode, account, table_name);
    }
    out = std::move(table);
    return zdr_e_ok;
}

} // namespace zdr::finance
