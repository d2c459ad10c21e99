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
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/time/timespec.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::coinbase {

struct column_spec {
    const char* name;
    zdr_column_type_t type;
};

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

private:
    std::string name_;
    zdr::api::push_table_record record_{};
    std::vector<zdr::api::push_column_record> column_records_;
    std::vector<zdr::timespec> timestamps_;
};

// Rows of orders_buy and orders_sell.
class orders_batch final : public batch_table {
public:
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
    };

    // Pushes when more than the delay (whole milliseconds, truncated) has
    // passed since the last push, and logs the push with its rate; a failed
    // push logs "error zdr: {}\n" and is retried at the next call.
    outcome operator()(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode, clock::time_point now);

    [[nodiscard]] std::string_view kind() const noexcept { return kind_; }
    [[nodiscard]] batch_table& batch() const noexcept { return batch_; }

private:
    batch_table& batch_;
    std::string_view kind_;
    std::chrono::milliseconds delay_;
    clock::time_point last_push_;
};

} // namespace zdr::finance::coinbase
