/*
 * Collects order, trade and ticker rows column by column and hands each table to the batch push in
 * one call. Rows are checked, then appended; timed_push later calls batch_table::push and decides
 * from the error whether they stay for another try or are dropped. The base class holds the table
 * record, time stamps and row count, the derived classes the column buffers they bind at push
 * time. Column position ties these together: the spec arrays and the indexes in check and
 * bind_columns must agree.
 */
#include "apps/crypto_feed/column_batch.hpp"

#include <array>
#include <cmath>

#include "zdr/log/log.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::finance::coinbase {

namespace {

constexpr zdr_column_type_t str = zdr_column_type_string;
constexpr zdr_column_type_t int64 = zdr_column_type_int64;
constexpr zdr_column_type_t dbl = zdr_column_type_double;

// The symbol flags follow the tables' CREATE TABLE texts.
constexpr std::array<column_spec, 9> orders_columns{{
    {"type", str, true},
    {"order_id", str},
    {"sequence", int64},
    {"reason", str, true},
    {"stop", str, true},
    {"price", dbl},
    {"funds", dbl},
    {"size", dbl},
    {"old_size", dbl},
}};

constexpr std::array<column_spec, 7> trades_columns{{
    {"trade_id", int64},
    {"maker_order_id", str},
    {"taker_order_id", str},
    {"sequence", int64},
    {"side", str, true},
    {"price", dbl},
    {"size", dbl},
}};

constexpr std::array<column_spec, 7> ticker_columns{{
    {"trade_id", int64},
    {"sequence", int64},
    {"side", str, true},
    {"price", dbl},
    {"last_size", dbl},
    {"best_bid", dbl},
    {"best_ask", dbl},
}};

// Keeps pointer and length without copying, so the text must stay alive and unchanged until the
// batch is pushed or cleared. Static texts meet this.
zdr_string_t view_of(std::string_view s) noexcept { return zdr_string_t{s.data(), s.size()}; }

} // namespace

// A true result makes timed_push drop the batch. Success gives false, as does a failure whose rows
// are kept for the next call.
bool refused_for_its_data(zdr_error_t result) noexcept
{
    // The caller's input (origin 0xc): an argument, a name, a value. An
    // invalid handle is the writer's state, not the rows'.
    return zdr::is_failure(result) && zdr::error_origin(result) == zdr_e_origin_input && result != zdr_e_invalid_handle;
}

row_fault batch_table::check_time(zdr::timespec t) noexcept { return {zdr::client::timestamp_fault(t), "$timestamp"}; }

row_fault batch_table::check_text(std::size_t index, std::string_view text) const noexcept
{
    // The index is a position in columns(), and the symbol flag found there selects the rule the
    // text is held to.
    const column_spec& c = columns()[index];
    return {zdr::client::text_fault(text, c.symbol), c.name};
}

// Stores only the end offset, since each text begins where the previous one ended. Appending "ab",
// "" and "cde" gives the bytes abcde and the ends 2, 2, 5. No pointer is taken here because the
// byte buffer may still move as it grows.
void text_column::append(std::string_view text)
{
    bytes.append(text);
    ends.push_back(bytes.size());
}

void text_column::reserve(std::size_t rows)
{
    ends.reserve(rows);
    views.reserve(rows);
    // Sixteen bytes per text is a starting size, not a limit: longer texts just make the buffer
    // grow.
    bytes.reserve(rows * 16);
}

void text_column::clear() noexcept
{
    bytes.clear();
    ends.clear();
    views.clear();
}

// With ends 2, 2, 5 the views become (0, 2), (2, 0) and (2, 3) as offset and length, so an empty
// text keeps its place as a view of length 0. The result is valid until the next append, clear or
// rebuild.
const zdr_string_t* text_column::build_views()
{
    // A push that failed leaves its views behind; without this the next build would add a second
    // set after them.
    views.clear();
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
        views.push_back(zdr_string_t{bytes.data() + begin, end - begin});
        begin = end;
    }
    return views.data();
}

// The record points into name_ and column_records_, which is why both are filled before their
// addresses are taken. The row count returns to 0 but the buffers are not emptied, so this belongs
// before the first append or after clear.
void batch_table::set_columns(std::string_view table_name, std::span<const column_spec> cols)
{
    name_.assign(table_name);
    record_ = zdr::api::push_table_record{};
    record_.name = name_.c_str();
    column_records_.assign(cols.size(), zdr::api::push_column_record{});
    for (std::size_t i = 0; i < cols.size(); ++i) {
        column_records_[i].name = cols[i].name;
        column_records_[i].data_type = cols[i].type;
        column_records_[i].data = nullptr;
    }
    record_.data.row_count = 0;
    record_.data.column_count = cols.size();
    record_.data.columns = column_records_.data();
}

void batch_table::reserve(std::string_view table_name, std::size_t rows)
{
    set_columns(table_name, columns());
    timestamps_.reserve(rows);
    reserve_columns(rows);
}

zdr_error_t batch_table::push(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode)
{
    // The data addresses are taken anew for each push, because the vectors may have reallocated
    // since the last one.
    record_.data.timestamps = timestamps_.data();
    record_.data.columns = column_records_.data();
    bind_columns(column_records_.data());
    zdr_error_t result = zdr_e_ok;
    if (record_.data.row_count != 0) {
        // One table record carries all the rows. Its row_count applies to every column, so each
        // append must add exactly one value per column for each row it counts.
        result = zdr_exp_batch_push_with_options(handle, mode, &record_, nullptr, 1);
        // Returning before clear keeps rows and count for the caller, who can push again or drop
        // them; timed_push depends on this.
        if (zdr::is_failure(result)) return result;
    }
    clear();
    return result;
}

void batch_table::clear() noexcept
{
    timestamps_.clear();
    clear_columns();
    record_.data.row_count = 0;
}

// orders

std::span<const column_spec> orders_batch::columns() const noexcept { return orders_columns; }

// Stops at the first fault, so one column is reported even if several are bad. The numbers are
// positions in orders_columns: 2 is the integer sequence, which has no text to check, and the
// doubles from 5 on are not checked either.
row_fault orders_batch::check(zdr::timespec t, std::string_view type, std::string_view order_id,
                              std::string_view reason, std::string_view stop) const noexcept
{
    if (row_fault f = check_time(t)) return f;
    if (row_fault f = check_text(0, type)) return f;
    if (row_fault f = check_text(1, order_id)) return f;
    if (row_fault f = check_text(3, reason)) return f;
    return check_text(4, stop);
}

void orders_batch::append(zdr::timespec t, std::string_view type, std::string_view order_id, std::int64_t sequence,
                          std::string_view reason, std::string_view stop, double price, double funds, double size,
                          double old_size)
{
    append_timestamp(t);
    type_.append(type);
    order_id_.append(order_id);
    sequence_.push_back(sequence);
    reason_.append(reason);
    stop_.append(stop);
    price_.push_back(price);
    funds_.push_back(funds);
    size_.push_back(size);
    old_size_.push_back(old_size);
    count_row();
}

void orders_batch::reserve_columns(std::size_t rows)
{
    for (text_column* c : {&type_, &order_id_, &reason_, &stop_}) c->reserve(rows);
    sequence_.reserve(rows);
    for (std::vector<double>* c : {&price_, &funds_, &size_, &old_size_}) c->reserve(rows);
}

void orders_batch::clear_columns() noexcept
{
    for (text_column* c : {&type_, &order_id_, &reason_, &stop_}) c->clear();
    sequence_.clear();
    for (std::vector<double>* c : {&price_, &funds_, &size_, &old_size_}) c->clear();
}

// Needs nine records in the order of orders_columns, as set_columns creates them. Text views are
// built here, just before the push, so nothing may be appended between this and the push call.
void orders_batch::bind_columns(zdr::api::push_column_record* r)
{
    r[0].data = type_.build_views();
    r[1].data = order_id_.build_views();
    r[2].data = sequence_.data();
    r[3].data = reason_.build_views();
    r[4].data = stop_.build_views();
    r[5].data = price_.data();
    r[6].data = funds_.data();
    r[7].data = size_.data();
    r[8].data = old_size_.data();
}

// trades

std::span<const column_spec> trades_batch::columns() const noexcept { return trades_columns; }

row_fault trades_batch::check(zdr::timespec t, std::string_view maker_order_id,
                              std::string_view taker_order_id) const noexcept
{
    if (row_fault f = check_time(t)) return f;
    if (row_fault f = check_text(1, maker_order_id)) return f;
    return check_text(2, taker_order_id);
}

void trades_batch::append(zdr::timespec t, std::int64_t trade_id, std::string_view maker_order_id,
                          std::string_view taker_order_id, std::int64_t sequence, std::string_view side, double price,
                          double size)
{
    append_timestamp(t);
    trade_id_.push_back(trade_id);
    maker_.append(maker_order_id);
    taker_.append(taker_order_id);
    sequence_.push_back(sequence);
    side_.push_back(view_of(side));
    price_.push_back(price);
    size_.push_back(size);
    count_row();
}

void trades_batch::reserve_columns(std::size_t rows)
{
    trade_id_.reserve(rows);
    maker_.reserve(rows);
    taker_.reserve(rows);
    sequence_.reserve(rows);
    side_.reserve(rows);
    price_.reserve(rows);
    size_.reserve(rows);
}

void trades_batch::clear_columns() noexcept
{
    trade_id_.clear();
    maker_.clear();
    taker_.clear();
    sequence_.clear();
    side_.clear();
    price_.clear();
    size_.clear();
}

// The positions are those of trades_columns. side_ already holds finished views, so it needs no
// build step.
void trades_batch::bind_columns(zdr::api::push_column_record* r)
{
    r[0].data = trade_id_.data();
    r[1].data = maker_.build_views();
    r[2].data = taker_.build_views();
    r[3].data = sequence_.data();
    r[4].data = side_.data();
    r[5].data = price_.data();
    r[6].data = size_.data();
}

// ticker

std::span<const column_spec> ticker_batch::columns() const noexcept { return ticker_columns; }

void ticker_batch::append(zdr::timespec t, std::int64_t trade_id, std::int64_t sequence, std::string_view side,
                          double price, double last_size, double best_bid, double best_ask)
{
    append_timestamp(t);
    trade_id_.push_back(trade_id);
    sequence_.push_back(sequence);
    side_.push_back(view_of(side));
    price_.push_back(price);
    last_size_.push_back(last_size);
    best_bid_.push_back(best_bid);
    best_ask_.push_back(best_ask);
    count_row();
}

void ticker_batch::reserve_columns(std::size_t rows)
{
    trade_id_.reserve(rows);
    sequence_.reserve(rows);
    side_.reserve(rows);
    for (std::vector<double>* c : {&price_, &last_size_, &best_bid_, &best_ask_}) c->reserve(rows);
}

void ticker_batch::clear_columns() noexcept
{
    trade_id_.clear();
    sequence_.clear();
    side_.clear();
    for (std::vector<double>* c : {&price_, &last_size_, &best_bid_, &best_ask_}) c->clear();
}

// The seven entries follow ticker_columns; a new column means changing the spec array, append,
// reserve_columns, clear_columns and this function together.
void ticker_batch::bind_columns(zdr::api::push_column_record* r)
{
    r[0].data = trade_id_.data();
    r[1].data = sequence_.data();
    r[2].data = side_.data();
    r[3].data = price_.data();
    r[4].data = last_size_.data();
    r[5].data = best_bid_.data();
    r[6].data = best_ask_.data();
}

// timed push

timed_push::outcome timed_push::operator()(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode, clock::time_point now)
{
    // Read before the push, because a successful push resets the count to 0.
    const std::uint64_t rows = batch_.row_count();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_push_);
    // With a delay of 1000 ms, 1000.9 ms truncates to 1000 and waits, while 1001 ms pushes. For a
    // delay of 0 or more, this also keeps elapsed above 0 for the division further down.
    if (elapsed <= delay_) return {};

    const zdr_error_t result = batch_.push(handle, mode);
    if (zdr::is_failure(result)) {
        if (refused_for_its_data(result)) {
            // Kept, these rows would make every later push of the table fail.
            batch_.clear();
            batch_.count_lost(rows);
            zdr::log::detail::log_message(zdr::log::level::error, "{} - {:L} rows of {} refused and dropped: {}", kind_,
                                          rows, batch_.table_name(), zdr::api_error_message(result));
            last_push_ = now;
            return {false, result, rows};
        }
        const std::string_view message = zdr::api_error_message(result);
        const auto v = failures_.occur(message, now);
        if (v.log && v.held_back == 0)
            zdr::log::detail::log_message(zdr::log::level::error, "error zdr: {}\n", message);
        else if (v.log)
            zdr::log::detail::log_message(zdr::log::level::error,
                                          "error zdr: {} ({:L} more failed pushes since the last line)\n", message,
                                          v.held_back);
        // last_push_ stays as it was, so the next call tries again at once instead of waiting
        // another delay, and the elapsed time logged by the push that gets through spans the
        // failures too.
        return {false, result};
    }
    if (const std::uint64_t held = failures_.clear(); held != 0)
        zdr::log::detail::log_message(zdr::log::level::info,
                                      "{} - pushes of {} go through again ({:L} more failed "
                                      "pushes since the last line)",
                                      kind_, batch_.table_name(), held);
    const std::int64_t ms = elapsed.count();
    // Rows per second, rounded: 10 rows in 1500 ms give 6.67 and are logged as 7. An empty batch
    // also reaches this point and logs 0 rows.
    const auto rate =
        static_cast<std::uint64_t>(std::round(static_cast<double>(rows) * 1000.0 / static_cast<double>(ms)));
    zdr::log::detail::log_message(zdr::log::level::info,
                                  "{} - pushed {:L} rows - {:L} ms elapsed since last push ({:L} msg/s)", kind_, rows,
                                  ms, rate);
    last_push_ = now;
    return {true, result};
}

} // namespace zdr::finance::coinbase
