// The rows of each row's window (frames over a partition's timestamps) and
// the order of a grouping's partitions, for the window kernels
// (window_kernels.hpp). Internal to the window kernels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "zdr/query_results/windows/window_kernels.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::query::windows::kernel_detail {

inline constexpr std::int64_t nanos = 1'000'000'000;

[[nodiscard]] inline __int128 to_nanoseconds(const zdr::timespec& t) noexcept
{
    return static_cast<__int128>(t.tv_sec) * nanos + t.tv_nsec;
}

// ---------------------------------------------------------------------------
// The rows of each row's window, as a range [lo, hi) of span positions.

struct row_window {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    bool none = false; // the frame's start lies after its end
};

// First position at or after `from` whose timestamp is above `bound`, over
// timestamps in any order: a max tree, walked right from the leaf `from`.
class later_row_finder {
public:
    explicit later_row_finder(std::span<const zdr::timespec> ts) : n_{ts.size()}
    {
        while (leaves_ < n_) leaves_ *= 2;
        tree_.assign(2 * leaves_, zdr::null_timespec);
        std::copy(ts.begin(), ts.end(), tree_.begin() + static_cast<std::ptrdiff_t>(leaves_));
        for (std::size_t v = leaves_ - 1; v > 0; --v) tree_[v] = std::max(tree_[2 * v], tree_[2 * v + 1]);
    }

    [[nodiscard]] std::uint64_t find(std::uint64_t from, const zdr::timespec& bound) const noexcept
    {
        if (from >= n_) return n_;
        std::size_t v = leaves_ + from;
        while (!(bound < tree_[v])) {
            while ((v & 1) != 0) v >>= 1; // climb while v is a right child
            if (v == 0) return n_;
            ++v;
        }
        while (v < leaves_) v = bound < tree_[2 * v] ? 2 * v : 2 * v + 1;
        return std::min<std::uint64_t>(v - leaves_, n_);
    }

private:
    std::size_t n_;
    std::size_t leaves_ = 1;
    std::vector<zdr::timespec> tree_;
};

class window_rows {
public:
    window_rows(const window_frame& frame, std::span<const zdr::timespec> ts, std::uint64_t n)
        : frame_{frame}, ts_{ts}, n_{n}
    {
        if (const auto* r = std::get_if<range_frame>(&frame_)) {
            bounds_.begin = r->begin;
            bounds_.end = r->end;
            sorted_ = std::is_sorted(ts_.begin(), ts_.end());
            if (!sorted_) {
                prefix_max_.resize(ts_.size());
                for (std::size_t i = 0; i < ts_.size(); ++i)
                    prefix_max_[i] = i == 0 ? ts_[0] : std::max(prefix_max_[i - 1], ts_[i]);
                later_ = std::make_unique<later_row_finder>(ts_);
            }
        }
    }

    // Rows in increasing order of i.
    [[nodiscard]] row_window at(std::uint64_t i)
    {
        if (const auto* f = std::get_if<rows_frame>(&frame_)) {
            const std::uint64_t before = std::min(f->preceding, i);
            const std::uint64_t after = std::min(f->following, n_ - 1 - i);
            return {i - before, i + 1 + after, false};
        }
        if (std::holds_alternative<range_frame>(frame_)) return range_at(i);
        if (const auto* trailing = std::get_if<trailing_frame>(&frame_)) {
            // (t - w, t]: the rows from the first one still within the length,
            // the way a queue of the past rows drops its oldest entries.
            const __int128 t = to_nanoseconds(ts_[i]);
            const __int128 w = to_nanoseconds(trailing->length);
            while (trailing_lo_ < i && to_nanoseconds(ts_[trailing_lo_]) + w <= t) ++trailing_lo_;
            return {trailing_lo_, i + 1, false};
        }
        throw std::bad_variant_access{};
    }

private:
    row_window range_at(std::uint64_t i)
    {
        // Rows with the timestamp of the row before share its window.
        if (have_window_ && ts_[i] == window_time_) return window_;
        window_time_ = ts_[i];
        window_ = range_of(i);
        have_window_ = true;
        return window_;
    }

    row_window range_of(std::uint64_t i)
    {
        const auto [start, end] = window_frame_bounds(bounds_, ts_[i]);
        if (end < start) return {0, 0, true};
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        if (sorted_) {
            // Bounds that move forward are followed by stepping; others search.
            if (have_last_ && !(start < last_start_)) {
                lo = last_lo_;
                while (lo < n_ && ts_[lo] < start) ++lo;
            } else {
                lo = static_cast<std::uint64_t>(std::lower_bound(ts_.begin(), ts_.end(), start) - ts_.begin());
            }
            if (have_last_ && !(end < last_end_) && last_hi_ >= lo) {
                hi = last_hi_;
                while (hi < n_ && !(end < ts_[hi])) ++hi;
            } else {
                hi = static_cast<std::uint64_t>(
                    std::upper_bound(ts_.begin() + static_cast<std::ptrdiff_t>(lo), ts_.end(), end) - ts_.begin());
            }
            have_last_ = true;
            last_start_ = start;
            last_end_ = end;
            last_lo_ = lo;
            last_hi_ = hi;
        } else {
            // The first row not below start is the first whose running
            // maximum is not below it.
            lo = static_cast<std::uint64_t>(std::partition_point(prefix_max_.begin(), prefix_max_.end(),
                                                                 [&](const zdr::timespec& m) { return m < start; }) -
                                            prefix_max_.begin());
            hi = later_->find(lo, end);
        }
        return {lo, hi, false};
    }

    const window_frame& frame_;
    std::span<const zdr::timespec> ts_;
    std::uint64_t n_;
    range_clause bounds_{};
    bool sorted_ = true;
    std::vector<zdr::timespec> prefix_max_;
    std::unique_ptr<later_row_finder> later_;
    bool have_last_ = false;
    zdr::timespec last_start_{};
    zdr::timespec last_end_{};
    std::uint64_t last_lo_ = 0;
    std::uint64_t last_hi_ = 0;
    std::uint64_t trailing_lo_ = 0;
    bool have_window_ = false;
    zdr::timespec window_time_{};
    row_window window_{};
};

// Partition order by streaming: the position of each input row in the
// permutation, taken in input order from one cursor per group. Checks that
// the permutation is the stable order of the groups.
class group_cursors {
public:
    group_cursors(std::span<const std::uint32_t> groups, std::span<const std::uint64_t> permutation)
        : groups_{groups}, permutation_{permutation}
    {
        std::uint32_t highest = 0;
        for (const std::uint32_t g : groups) highest = std::max(highest, g);
        // A grouping numbers at most one group per row.
        if (highest >= groups.size()) throw_internal_error("window: a group number beyond the rows");
        starts_.assign(groups.empty() ? 1 : std::size_t{highest} + 2, 0);
        for (const std::uint32_t g : groups) ++starts_[std::size_t{g} + 1];
        for (std::size_t g = 1; g < starts_.size(); ++g) starts_[g] += starts_[g - 1];
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (permutation_[at(i)] != i)
                throw_internal_error("window: the permutation is not the stable order of the groups");
    }

    // Calls f(input row, position) for every row, in input order.
    template <typename F>
    void each(F&& f)
    {
        cursor_ = starts_;
        for (std::size_t i = 0; i < groups_.size(); ++i) f(i, cursor_[groups_[i]]++);
    }

private:
    [[nodiscard]] std::uint64_t at(std::size_t i)
    {
        if (cursor_.empty()) cursor_ = starts_;
        return cursor_[groups_[i]]++;
    }

    std::span<const std::uint32_t> groups_;
    std::span<const std::uint64_t> permutation_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint64_t> cursor_;
};

// Throws an internal error unless `p` orders the n rows into partitions
// (see window_partitions).
void check_partitions(const window_partitions& p, std::uint64_t n);

} // namespace zdr::query::windows::kernel_detail
