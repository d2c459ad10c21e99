#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/result/result_cells.hpp"

namespace zdr::query {

namespace {

// Writes one cell per row of one storage kind. `make` turns a value into a
// cell, or into a none cell for a value that is null by the rows' one rule
// (zdr/serialization/null_values.hpp).
struct cell_writer {
    zdr_query_cell_t* first_row;
    std::size_t stride;
    std::size_t column;
    std::size_t rows;
    std::int32_t type;
    payload_pool& pool;
    // The pooled copies of the buffers met so far in this column. A buffer
    // is read-only while the result is filled, so its address names its
    // bytes; the memo is bounded for columns of a buffer per row.
    static constexpr std::size_t max_seen = 1 << 16;
    boost::unordered_flat_map<const buffer*, payload_pool::interned>& seen;
    // The buffer of the previous row: runs of one symbol skip the search.
    struct previous_buffer {
        const buffer* key = nullptr;
        payload_pool::interned copy;
    };
    previous_buffer& previous;

    zdr_query_cell_t& cell(std::size_t row) const noexcept { return first_row[row * stride + column]; }

    zdr_query_cell_t typed(std::uint64_t word0, std::uint64_t word1) const noexcept
    {
        return typed_cell(type, word0, word1);
    }

    template <typename Value>
    zdr_query_cell_t make(const column_array<Value>& array) const
    {
        if (is_null_value(array)) return none_cell();
        zdr_query_cell_t c = typed(pointer_word(array->data()), array->size());
        pool.intern_cell(c);
        return c;
    }

    zdr_query_cell_t make(std::int64_t value) const noexcept { return scalar_cell(type, value); }

    zdr_query_cell_t make(double value) const noexcept { return scalar_cell(type, value); }

    zdr_query_cell_t make(const std::shared_ptr<const buffer>& bytes) const
    {
        if (is_null_value(bytes)) return none_cell();
        // Rows often share one read-only buffer (a symbol's text): its
        // pooled copy is found once, later rows only count a use. Pooled
        // copies never move, so the previous row's stays valid when the
        // memo is cleared.
        if (bytes.get() == previous.key) {
            ++*previous.copy.uses;
            return typed(pointer_word(previous.copy.data), bytes->size());
        }
        if (seen.size() >= max_seen) seen.clear();
        const auto [at, fresh] = seen.try_emplace(bytes.get());
        if (fresh)
            at->second = pool.intern_counted(bytes->data(), bytes->size());
        else
            ++*at->second.uses;
        previous = {bytes.get(), at->second};
        return typed(pointer_word(at->second.data), bytes->size());
    }

    zdr_query_cell_t make(const zdr::timespec& value) const noexcept { return scalar_cell(type, value); }

    template <typename Store>
    void operator()(const Store& store) const
    {
        // Rows a short column lacks would be read past its end: the caller
        // checked the sizes, this only keeps the loop in bounds.
        const std::size_t present = std::min(rows, store.values.size());
        for (std::size_t row = 0; row < present; ++row) cell(row) = make(store.values[row]);
        for (std::size_t row = present; row < rows; ++row) cell(row) = none_cell();
    }
};

// The cells of cell_writer, their payloads left where the column holds them.
struct view_cell_maker {
    std::int32_t type;

    zdr_query_cell_t typed(std::uint64_t word0, std::uint64_t word1) const noexcept
    {
        return typed_cell(type, word0, word1);
    }
    template <typename Value>
    zdr_query_cell_t make(const column_array<Value>& array) const noexcept
    {
        if (is_null_value(array)) return none_cell();
        return typed(pointer_word(array->data()), array->size());
    }
    zdr_query_cell_t make(std::int64_t value) const noexcept { return scalar_cell(type, value); }
    zdr_query_cell_t make(double value) const noexcept { return scalar_cell(type, value); }
    zdr_query_cell_t make(const std::shared_ptr<const buffer>& bytes) const noexcept
    {
        if (is_null_value(bytes)) return none_cell();
        return typed(pointer_word(bytes->data()), bytes->size());
    }
    zdr_query_cell_t make(const zdr::timespec& value) const noexcept { return scalar_cell(type, value); }
};

// The pooled copies of the byte strings one job of a threaded fill meets.
// A buffer is looked up in the shared pool once, under its lock; each later
// use is counted here and added to the pool's count when the memo is full
// or the job ends, so that the rows themselves take no lock and write no
// shared counter.
class job_payloads {
public:
    job_payloads(payload_pool& pool, std::mutex& lock) noexcept : pool_{pool}, lock_{lock} {}
    job_payloads(const job_payloads&) = delete;
    job_payloads& operator=(const job_payloads&) = delete;

    const void* copy_of(const buffer* bytes)
    {
        if (bytes == previous_key_) {
            ++previous_->uses;
            return previous_->copy.data;
        }
        if (seen_.size() >= cell_writer::max_seen) flush();
        const auto [at, fresh] = seen_.try_emplace(bytes);
        if (fresh) {
            // The pool counts this first use itself.
            const std::lock_guard guard{lock_};
            at->second.copy = pool_.intern_counted(bytes->data(), bytes->size());
        } else {
            ++at->second.uses;
        }
        // Valid until the next insertion, which sets it anew.
        previous_key_ = bytes;
        previous_ = &at->second;
        return at->second.copy.data;
    }

    // Adds the uses counted here to the pool's and forgets the memo.
    void flush()
    {
        {
            const std::lock_guard guard{lock_};
            for (const auto& [key, entry] : seen_) *entry.copy.uses += entry.uses;
        }
        seen_.clear();
        previous_key_ = nullptr;
        previous_ = nullptr;
    }

private:
    struct counted {
        payload_pool::interned copy;
        std::uint64_t uses = 0; // beyond the one the pool counted
    };
    payload_pool& pool_;
    std::mutex& lock_;
    boost::unordered_flat_map<const buffer*, counted> seen_;
    const buffer* previous_key_ = nullptr;
    counted* previous_ = nullptr;
};

// Rows [begin, end) of one scalar or byte-string column, as cell_writer
// writes them.
template <typename Store>
void write_rows(const Store& store, std::int32_t type, zdr_query_cell_t* first_row, std::size_t stride,
                std::size_t column, std::size_t begin, std::size_t end, job_payloads& payloads)
{
    using value_type = typename Store::value_type;
    const std::size_t present = std::clamp(store.values.size(), begin, end);
    zdr_query_cell_t* cell = first_row + begin * stride + column;
    for (std::size_t row = begin; row < present; ++row, cell += stride) {
        const value_type& v = store.values[row];
        if constexpr (std::is_same_v<value_type, std::shared_ptr<const buffer>>) {
            if (is_null_value(v))
                *cell = none_cell();
            else
                *cell = typed_cell(type, pointer_word(payloads.copy_of(v.get())), v->size());
        } else {
            *cell = scalar_cell(type, v);
        }
    }
    for (std::size_t row = present; row < end; ++row, cell += stride) *cell = none_cell();
}

bool written_in_jobs(const timestamped_column* source) noexcept
{
    if (source == nullptr) return true;
    switch (source->values.index()) {
    case int64_storage:
    case double_storage:
    case handle_storage:
    case timestamp_storage: return true;
    default: return false;
    }
}

// A threaded fill cuts the rows into at most this many runs of at least
// min_run_rows rows, and writes each run's columns a block of block_rows
// rows at a time, so that a row's cells are written while its cache lines
// are still near.
constexpr std::size_t min_run_rows = 1 << 16;
constexpr std::size_t max_runs = 64;
constexpr std::size_t block_rows = 2048;

} // namespace

void fill_result_columns(zdr_query_cell_t* first_row, std::span<const timestamped_column* const> sources,
                         std::size_t rows, payload_pool& pool, const cell_job_runner* run_jobs)
{
    const std::size_t stride = sources.size();
    if (run_jobs == nullptr || rows < 2 * min_run_rows ||
        !std::all_of(sources.begin(), sources.end(), written_in_jobs)) {
        for (std::size_t i = 0; i < stride; ++i) {
            // A column's cells are a block of the call's work.
            network::check_call_deadline();
            if (sources[i] != nullptr) {
                fill_result_column(first_row, stride, i, rows, *sources[i], pool);
            } else {
                for (std::size_t row = 0; row < rows; ++row) first_row[row * stride + i] = none_cell();
            }
        }
        return;
    }
    const std::size_t runs = std::min(max_runs, rows / min_run_rows);
    std::mutex lock;
    (*run_jobs)(runs, [&](std::size_t r) {
        const std::size_t begin = rows / runs * r + std::min(r, rows % runs);
        const std::size_t end = begin + rows / runs + (r < rows % runs ? 1 : 0);
        job_payloads payloads{pool, lock};
        network::deadline_check deadline;
        for (std::size_t b = begin; b < end; b += block_rows) {
            deadline.step(block_rows * stride);
            const std::size_t e = std::min(end, b + block_rows);
            for (std::size_t i = 0; i < stride; ++i) {
                if (sources[i] == nullptr) {
                    for (std::size_t row = b; row < e; ++row) first_row[row * stride + i] = none_cell();
                    continue;
                }
                const timestamped_column& column = *sources[i];
                std::visit(
                    [&](const auto& store) {
                        using store_type = std::remove_cvref_t<decltype(store)>;
                        if constexpr (std::is_same_v<store_type, int64_values> ||
                                      std::is_same_v<store_type, double_values> ||
                                      std::is_same_v<store_type, buffer_values> ||
                                      std::is_same_v<store_type, timestamp_values>)
                            write_rows(store, column.type, first_row, stride, i, b, e, payloads);
                    },
                    column.values);
            }
        }
        payloads.flush();
    });
}

void column_cells(const timestamped_column& values, std::size_t first, std::size_t count, zdr_query_cell_t* out)
{
    const view_cell_maker maker{values.type};
    std::visit(
        [&](const auto& store) {
            const std::size_t present = store.values.size() > first ? std::min(count, store.values.size() - first) : 0;
            for (std::size_t i = 0; i < present; ++i) out[i] = maker.make(store.values[first + i]);
            for (std::size_t i = present; i < count; ++i) out[i] = none_cell();
        },
        values.values);
}

zdr_query_cell_t appended_cell(std::int32_t type, const value_cell& value, payload_pool& pool)
{
    // As the column would store the value (cell_value of
    // timestamped_column.cpp), then as cell_writer makes its cell.
    switch (storage_index_of(type)) {
    case int64_storage:
        return scalar_cell(type, value.is_null() ? int64_null : std::bit_cast<std::int64_t>(value.first));
    case double_storage:
        return scalar_cell(type, value.is_null() ? null_storage_value<double>() : std::bit_cast<double>(value.first));
    case timestamp_storage:
        return scalar_cell(type, value.is_null() ? zdr::null_timespec
                                                 : zdr::timespec{std::bit_cast<std::int64_t>(value.first),
                                                                 std::bit_cast<std::int64_t>(value.second)});
    case handle_storage: {
        // The column would copy the bytes into a buffer of their own, and a
        // buffer without bytes is null.
        const auto size = static_cast<std::size_t>(value.second);
        if (value.is_null() || size == 0) return none_cell();
        const payload_pool::interned copy =
            pool.intern_counted(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value.first)), size);
        return typed_cell(type, pointer_word(copy.data), size);
    }
    default: break;
    }
    // Arrays through a column of one row: their elements are copied
    // and pooled as any row's.
    timestamped_column one(type);
    one.append_value_at_end(zdr::null_timespec, value);
    zdr_query_cell_t cell = none_cell();
    fill_result_column(&cell, 1, 0, 1, one, pool);
    return cell;
}

void fill_result_column(zdr_query_cell_t* first_row, std::size_t stride, std::size_t column, std::size_t rows,
                        const timestamped_column& values, payload_pool& pool)
{
    boost::unordered_flat_map<const buffer*, payload_pool::interned> seen;
    cell_writer::previous_buffer previous;
    std::visit(cell_writer{first_row, stride, column, rows, values.type, pool, seen, previous}, values.values);
}

} // namespace zdr::query
