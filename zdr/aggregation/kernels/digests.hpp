// The digest kernels: the quantile digest of approximate_median and qdigest
// (error 0.01), and the t-digest of tdigest (compression 100). Each row joins
// the digest as the digest of that row alone would be merged into it; the
// room this needs is kept from row to row.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "zdr/aggregation/kernels/typed_state.hpp"
#include "zdr/aggregation/state/qdigest.hpp"
#include "zdr/aggregation/state/tdigest.hpp"

namespace zdr::aggregation::kernels {

inline constexpr double row_qdigest_error = 0.01;

template <typename T>
struct qdigest_kernel : payload_kernel<by_type<T>(alt::qdigest_int64, alt::qdigest_double)> {
    using base = payload_kernel<by_type<T>(alt::qdigest_int64, alt::qdigest_double)>;
    using base::base;
    using base::state;

    void update(std::span<const zdr::timespec>, std::span<const T> values)
    {
        for (const T& v : values) {
            // An infinite double is not counted: its digest holds nothing,
            // so it only stands in while nothing else was counted.
            if constexpr (!is_int64<T>)
                if (!std::isfinite(v)) {
                    if (state.counter == 0) state = alone(v);
                    continue;
                }
            if (state.counter == 0) {
                state = alone(v);
            } else if (state.cells.empty()) {
                // A held digest without nodes joins the row's, not the reverse.
                qdigest<T> joined = alone(v);
                qdigest_merge(joined, state);
                state = std::move(joined);
            } else {
                qdigest_add_value(state, v, scratch());
            }
        }
    }

private:
    static qdigest<T> alone(T v)
    {
        if constexpr (is_int64<T>)
            return make_int64_qdigest(std::span<const T>(&v, 1), row_qdigest_error);
        else
            return make_qdigest(std::span<const T>(&v, 1), row_qdigest_error);
    }

    // One scratch per thread, kept from call to call: a grouped fold
    // resumes a kernel for every run of rows, often a single row.
    static qdigest_scratch<T>& scratch()
    {
        thread_local qdigest_scratch<T> kept;
        return kept;
    }
};

template <typename T>
struct tdigest_kernel : payload_kernel<alt::tdigest> {
    using payload_kernel::payload_kernel;

    void update(std::span<const zdr::timespec>, std::span<const T> values)
    {
        for (const T& v : values) {
            const double x = static_cast<double>(v);
            if (!weighted_) {
                weighted_ = tdigest_total_weight(state) != 0;
                if (!weighted_) {
                    state.compression = default_tdigest_compression;
                    state.centroids.assign(1, centroid{x, 1});
                    weighted_ = true;
                    continue;
                }
            }
            tdigest_add_value(state, x, scratch());
        }
    }

private:
    // As the quantile digest's: one scratch per thread.
    static std::vector<centroid>& scratch()
    {
        thread_local std::vector<centroid> kept;
        return kept;
    }

    bool weighted_ = false;
};

} // namespace zdr::aggregation::kernels
