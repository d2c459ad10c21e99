// The kernel's own fold of a window's rows, the reference form every
// faster window engine falls back to (window_engines.hpp). Internal to the
// window kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/grouped/grouped_states.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/query_results/windows/window_sinks.hpp"

namespace zdr::query::windows::kernel_detail {

template <typename V>
constexpr ag::value_kind value_kind_of() noexcept
{
    if constexpr (std::is_same_v<V, std::int64_t>)
        return ag::value_kind::int64;
    else if constexpr (std::is_same_v<V, double>)
        return ag::value_kind::double_value;
    else if constexpr (std::is_same_v<V, zdr::timespec>)
        return ag::value_kind::timestamp;
    else
        return ag::value_kind::bytes;
}

// The state of rows [lo, hi) folded anew by the kernel: the reference form
// every faster path falls back to.
template <typename V>
class refold {
public:
    refold(std::size_t code, bool blob) : code_{code}, blob_{blob} {}

    [[nodiscard]] partial_result fold(std::span<const zdr::timespec> ts, std::span<const V> values, std::uint64_t lo,
                                      std::uint64_t hi)
    {
        if (!store_) store_ = ag::make_grouped_states(code_, value_kind_of<V>(), blob_);
        constexpr std::uint64_t chunk = 4096;
        if (zeros_.empty()) zeros_.assign(chunk, 0);
        // Callers whose kernel reads no times may have left them out.
        if (ts.empty() && no_times_.empty()) no_times_.assign(chunk, zdr::null_timespec);
        for (std::uint64_t at = lo; at < hi; at += chunk) {
            const std::uint64_t m = std::min(chunk, hi - at);
            store_->update(std::span<const ag::group_index>(zeros_.data(), m),
                           ts.empty() ? std::span<const zdr::timespec>(no_times_.data(), m) : ts.subspan(at, m),
                           values.subspan(at, m));
        }
        return store_->take(0);
    }

    // A store the caller folds into itself.
    [[nodiscard]] ag::grouped_states& store()
    {
        if (!store_) store_ = ag::make_grouped_states(code_, value_kind_of<V>(), blob_);
        return *store_;
    }

    [[nodiscard]] std::span<const ag::group_index> zeros(std::uint64_t m)
    {
        if (zeros_.size() < m) zeros_.assign(std::max<std::uint64_t>(m, 4096), 0);
        return {zeros_.data(), m};
    }

private:
    std::size_t code_;
    bool blob_;
    std::unique_ptr<ag::grouped_states> store_;
    std::vector<ag::group_index> zeros_;
    std::vector<zdr::timespec> no_times_;
};

} // namespace zdr::query::windows::kernel_detail
