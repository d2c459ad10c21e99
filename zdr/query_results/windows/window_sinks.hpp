// Sinks of the window kernels: where the value of each row's window goes (a
// result column, a value array, or values placed straight at their rows).
// Internal to the window kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/aggregation/state/partial_result.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::windows::kernel_detail {

namespace ag = zdr::aggregation;
using ag::partial_result;
using kind_t = zdr::aggregation_type;

inline bool kind_without_value(std::uint8_t kind) noexcept
{
    return kind == static_cast<std::uint8_t>(kind_t::histogram) || kind == static_cast<std::uint8_t>(kind_t::qdigest) ||
           kind == static_cast<std::uint8_t>(kind_t::tdigest);
}

// Appends to a result column at the row's timestamp.
class column_sink {
public:
    column_sink(timestamped_column& out, std::span<const zdr::timespec> ts) : out_{out}, ts_{ts}
    {
        kind_ = out.aggregation;
        without_value_ = kind_without_value(kind_);
    }

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept { return out_.values.index(); }

    void put_state(std::uint64_t i, partial_result& state)
    {
        if (without_value_) {
            out_.push_value_indexed(state, ts_[i], 1, 0);
            return;
        }
        // The rows of this window could not be folded together (a storage
        // kind the kernel has no fold for): the window has no value.
        if (state.index() == ag::alt::invalid)
            throw zdr::api_exception(zdr_e_internal_remote, "A remote internal error occurred.");
        out_.push_value(state, ts_[i], 0);
    }

    void put_empty(std::uint64_t i)
    {
        partial_result empty;
        put_state(i, empty);
    }

    // A finished value of the output's own storage.
    template <typename T>
    void put_value(std::uint64_t i, const T& v)
    {
        if constexpr (std::is_same_v<T, std::int64_t>)
            std::get<int64_values>(out_.values).push_back(ts_[i], v);
        else if constexpr (std::is_same_v<T, double>)
            std::get<double_values>(out_.values).push_back(ts_[i], v);
        else
            std::get<timestamp_values>(out_.values).push_back(ts_[i], v);
    }

private:
    timestamped_column& out_;
    std::span<const zdr::timespec> ts_;
    std::uint8_t kind_ = no_aggregation;
    bool without_value_ = false;
};

// Writes into a value array of type T.
template <typename T>
class span_sink {
public:
    span_sink(std::span<T> out, std::uint8_t kind) : out_{out}, kind_{kind} {}

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept
    {
        return std::is_same_v<T, std::int64_t> ? int64_storage : double_storage;
    }
    void put_state(std::uint64_t, partial_result&) { throw_internal_error("window: no finished value"); }
    void put_empty(std::uint64_t i) { out_[i] = null_storage_value<T>(); }
    template <typename V>
    void put_value(std::uint64_t i, const V& v)
    {
        if constexpr (std::is_same_v<V, T>)
            out_[i] = v;
        else
            throw_internal_error("window: value of another type");
    }

private:
    std::span<T> out_;
    std::uint8_t kind_;
};

// Writes plain values of type T straight at their output rows: row i of a
// partition goes to rows[i] (or base + i without a permutation).
template <typename T>
class positioned_sink {
public:
    positioned_sink(T* values, std::span<const std::uint64_t> rows, std::uint64_t base, std::uint8_t kind,
                    std::size_t storage)
        : values_{values}, rows_{rows}, base_{base}, kind_{kind}, storage_{storage}
    {}

    [[nodiscard]] std::uint8_t kind() const noexcept { return kind_; }
    [[nodiscard]] std::size_t storage() const noexcept { return storage_; }
    void put_state(std::uint64_t, partial_result&) { throw_internal_error("window: no finished value"); }
    void put_empty(std::uint64_t i) { values_[at(i)] = null_storage_value<T>(); }
    template <typename V>
    void put_value(std::uint64_t i, const V& v)
    {
        if constexpr (std::is_same_v<V, T>) {
            // Rows of a partition lie scattered over the output.
            constexpr std::uint64_t ahead = 16;
            if (i + ahead < rows_.size()) __builtin_prefetch(&values_[rows_[i + ahead]], 1);
            values_[at(i)] = v;
        } else {
            throw_internal_error("window: value of another type");
        }
    }

private:
    [[nodiscard]] std::uint64_t at(std::uint64_t i) const noexcept { return rows_.empty() ? base_ + i : rows_[i]; }

    T* values_;
    std::span<const std::uint64_t> rows_;
    std::uint64_t base_;
    std::uint8_t kind_;
    std::size_t storage_;
};

template <typename V>
constexpr std::size_t storage_of_value() noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>)
        return int64_storage;
    else if constexpr (std::is_same_v<V, double>)
        return double_storage;
    else if constexpr (std::is_same_v<V, zdr::timespec>)
        return timestamp_storage;
    else
        return handle_storage;
}

} // namespace zdr::query::windows::kernel_detail
