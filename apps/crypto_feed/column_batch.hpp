// Column batches: the rows of one table kept in the layout that the C API's
// batch push reads without copying.
//
//   table record   name, row count, column count, time stamps, column records
//                  (every other field 0: the C API's defaults)
//   column record  name (static text), type code (0 double, 2 int64, 4 text),
//                  data pointer (set at push time)
//   texts          copied into one growing byte buffer per column; the
//                  (pointer, length) views the push reads are rebuilt from it
//                  at every push, when the buffer no longer moves
//   side texts     views of static texts, stored directly
//
// A batch is used by one thread at a time (the writing thread while the
// writer runs). The C API reads the buffers only during the push call.
//
// Rows are checked before they are appended (check): one value the push
// refuses makes it refuse the whole batch, so such a row must never enter
// one. The rules are the push's own (zdr::client::timestamp_fault and
// text_fault). A push refused all the same for its data drops its rows and
// counts them as lost, so that it cannot block the rows that follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/crypto_feed/repeated_log.hpp"
#include "zdr/client/push/batch_validation.hpp"
#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::coinbase {

struct column_spec {
    const char* name;
    zdr_column_type_t type;
    bool symbol = false; // a SYMBOL column of the table: its texts become symbols
};

// Why the push would refuse a row: the fault and the column ("$timestamp"
// for the time stamp); no fault when it would take it.
struct row_fault {
    zdr::client::value_fault fault = zdr::client::value_fault::none;
    std::string_view column;

    explicit operator bool() const noexcept { return fault != zdr::client::value_fault::none; }
};

// True when a failed push was refused for what it carried (the caller's
// input), not for the cluster's state: retrying it cannot succeed.
[[nodiscard]] bool refused_for_its_data(zdr_error_t result) noexcept;

// A text column: the copies of the texts back to back, the end offset of
// each, and the views handed to the push.
struct text_column {
    std::string bytes;
    std::vector<std::uint64_t> ends;
    std::vector<zdr_string_t> views;

    void append(std::string_view text);
    void reserve(std::size_t rows);
    void clear() noexcept;
    const zdr_string_t* build_views();
};

class batch_table {
public:
    batch_table() = default;
    batch_table(const batch_table&) = delete;
    batch_table& operator=(const batch_table&) = delete;
    virtual ~batch_table() = default;

    // Copies the name, zeroes the table record and writes one column record
    // per column (name, type, no data); row count 0.
    void set_columns(std::string_view table_name, std::span<const column_spec> columns);

    // set_columns with the batch's own columns, then room for `rows` rows in every buffer.
    void reserve(std::string_view table_name, std::size_t rows);

    // Pushes every row in one call (none when empty). On failure the rows stay;
    // otherwise the batch is emptied. 0 when there was nothing to push.
    zdr_error_t push(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode);

    // Empties every buffer; the reserved room stays.
    void clear() noexcept;

    [[nodiscard]] std::uint64_t row_count() const noexcept { return record_.data.row_count; }
    // Rows that were in the batch but could not be stored (dropped after a
    // refusal, or left at stop); counted by the writer, never reset by clear.
    [[nodiscard]] std::uint64_t lost() const noexcept { return lost_; }
    void count_lost(std::uint64_t rows) noexcept { lost_ += rows; }
    [[nodiscard]] const std::string& table_name() const noexcept { return name_; }
    [[nodiscard]] const zdr::api::push_table_record& record() const noexcept { return record_; }

protected:
    [[nodiscard]] virtual std::span<const column_spec> columns() const noexcept = 0;
    virtual void reserve_columns(std::size_t rows) = 0;
    virtual void clear_columns() noexcept = 0;
    // Points column record i at the data of column i (building text views).
    virtual void bind_columns(zdr::api::push_column_record* records) = 0;

    void append_timestamp(zdr::timespec t) { timestamps_.push_back(t); }
    void count_row() noexcept { ++record_.data.row_count; }
    // The push's verdict on a time stamp and on the text of column `index`.
    [[nodiscard]] static row_fault check_time(zdr::timespec t) noexcept;
    [[nodiscard]] row_fault check_text(std::size_t index, std::string_view text) const noexcept;

private:
    std::string name_;
    zdr::api::push_table_record record_{};
    std::vector<zdr::api::push_column_record> column_records_;
    std::vector<zdr::timespec> timestamps_;
    std::uint64_t lost_ = 0;
};

// Rows of orders_buy and orders_sell.
class orders_batch final : public batch_table {
public:
    [[nodiscard]] row_fault check(zdr::timespec t, std::string_view type, std::string_view order_id,
                                  std::string_view reason, std::string_view stop) const noexcept;
    void append(zdr::timespec t, std::string_view type, std::string_view order_id, std::int64_t sequence,
                std::string_view reason, std::string_view stop, double price, double funds, double size,
                double old_size);

protected:
    std::span<const column_spec> columns() const noexcept override;
    void reserve_columns(std::size_t rows) override;
    void clear_columns() noexcept override;
    void bind_columns(zdr::api::push_column_record* records) override;

private:
    text_column type_, order_id_, reason_, stop_;
    std::vector<std::int64_t> sequence_;
    std::vector<double> price_, funds_, size_, old_size_;
};

// Rows of trades.
class trades_batch final : public batch_table {
public:
    // The side is one of the static side texts, which pass.
    [[nodiscard]] row_fault check(zdr::timespec t, std::string_view maker_order_id,
                                  std::string_view taker_order_id) const noexcept;
    // `side` must be a static text (side_text()).
    void append(zdr::timespec t, std::int64_t trade_id, std::string_view maker_order_id,
                std::string_view taker_order_id, std::int64_t sequence, std::string_view side, double price,
                double size);

protected:
    std::span<const column_spec> columns() const noexcept override;
    void reserve_columns(std::size_t rows) override;
    void clear_columns() noexcept override;
    void bind_columns(zdr::api::push_column_record* records) override;

private:
    std::vector<std::int64_t> trade_id_, sequence_;
    text_column maker_, taker_;
    std::vector<zdr_string_t> side_;
    std::vector<double> price_, size_;
};

// Rows of ticker.
class ticker_batch final : public batch_table {
public:
    [[nodiscard]] row_fault check(zdr::timespec t) const noexcept { return check_time(t); }
    // `side` must be a static text.
    void append(zdr::timespec t, std::int64_t trade_id, std::int64_t sequence, std::string_view side, double price,
                double last_size, double best_bid, double best_ask);

protected:
    std::span<const column_spec> columns() const noexcept override;
    void reserve_columns(std::size_t rows) override;
    void clear_columns() noexcept override;
    void bind_columns(zdr::api::push_column_record* records) override;

private:
    std::vector<std::int64_t> trade_id_, sequence_;
    std::vector<zdr_string_t> side_;
    std::vector<double> price_, last_size_, best_bid_, best_ask_;
};

// The push of one table once `delay` has passed since its last push.
class timed_push {
public:
    using clock = std::chrono::steady_clock;

    timed_push(batch_table& batch, std::string_view kind, std::chrono::milliseconds delay, clock::time_point start)
        : batch_{batch}, kind_{kind}, delay_{delay}, last_push_{start}
    {}

    struct outcome {
        bool pushed = false;
        zdr_error_t error = zdr_e_ok; // a failure leaves the rows and the last push time as they were
        std::uint64_t dropped = 0;    // rows dropped after a refusal of their data
    };

    // Pushes when more than the delay (whole milliseconds, truncated) has
    // passed since the last push, and logs the push with its rate.
    //
    // A push refused for its data (refused_for_its_data) drops its rows,
    // counts them as lost and logs "{} - {:L} rows of {} refused and dropped:
    // {}"; the delay restarts. Any other failure keeps the rows for the next
    // call and logs "error zdr: {}\n": at once the first time, then at most
    // once per interval while the same failure repeats, with the count of the
    // failures held back ("error zdr: {} ({:L} more failed pushes since the
    // last line)\n").
    outcome operator()(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode, clock::time_point now);

    [[nodiscard]] std::string_view kind() const noexcept { return kind_; }
    [[nodiscard]] batch_table& batch() const noexcept { return batch_; }

private:
    batch_table& batch_;
    std::string_view kind_;
    std::chrono::milliseconds delay_;
    clock::time_point last_push_;
    repeated_log failures_;
};

} // namespace zdr::finance::coinbase
