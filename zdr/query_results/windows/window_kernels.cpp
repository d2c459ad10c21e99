/*
 * Computes one output value per input row over a frame that moves with the row. run_window visits
 * the input column's value store and hands it to a store_run, which puts the rows in partition
 * order, picks an engine for the kernel code and sends them through run_engine, one partition at a
 * time. For each partition, sweep asks window_rows for each row's range, moves the engine there
 * and emits into a sink. The results then go back to input order. window_values drives the same
 * engines over bare spans, with no columns or partitions.
 */
#include "zdr/query_results/windows/window_kernels.hpp"

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/network/call_deadline.hpp"
#include "zdr/query_results/windows/window_engines.hpp"
#include "zdr/query_results/windows/window_frames.hpp"
#include "zdr/query_results/windows/window_values.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::windows::kernel_detail {

// Positions here count from the partition's first row. With rows_frame{2, 0} and n = 4 the windows
// are [0,1), [0,2), [0,3) and [1,4), so the engine advances four times. With both counts unbounded
// each window is [0,4): one advance, four emits.
template <typename Engine, typename Sink>
void sweep(Engine& engine, const window_frame& frame, std::span<const zdr::timespec> ts, std::uint64_t n, Sink& sink)
{
    // A plain sum or mean over a rows frame (the moving averages) slides
    // without finding each row's window.
    if constexpr (requires { engine.sweep_rows(std::uint64_t{}, std::uint64_t{}, n, sink); }) {
        // Returns before window_rows is built, so this path skips its sort check and its range
        // lookups. The requires test keeps engines without sweep_rows compiling.
        if (const auto* f = std::get_if<rows_frame>(&frame); f != nullptr && engine.slides_rows()) {
            engine.sweep_rows(f->preceding, f->following, n, sink);
            return;
        }
    }
    // Built anew for each partition, because it remembers the last bounds and the trailing start.
    // It relies on at() being called with increasing i, as the loop below does.
    window_rows rows(frame, ts, n);
    bool have = false;
    row_window held{};
    for (std::uint64_t i = 0; i < n; ++i) {
        const row_window w = rows.at(i);
        // An empty window leaves the engine and held untouched, so a later row whose window equals
        // held still needs no advance.
        if (w.none || w.lo >= w.hi) {
            engine.emit_empty(i, sink);
            continue;
        }
        if (!have || w.lo != held.lo || w.hi != held.hi) {
            engine.advance(w.lo, w.hi);
            held = w;
            have = true;
        }
        engine.emit(i, sink);
    }
}

// Runs `engine` over each partition span of (ts, values); make_sink(first
// row of the partition, its timestamps) gives the partition's sink.
template <typename V, typename Engine, typename MakeSink>
void run_engine(Engine& engine, const window_frame& frame, std::span<const zdr::timespec> ts, std::span<const V> values,
                std::span<const std::uint64_t> ends, MakeSink&& make_sink)
{
    // Start of the current partition, which is the end of the one before. Ends {3, 5} give the
    // spans [0,3) and [3,5), with m = 3 and then 2. With no ends the loop does not run and the
    // engine is not touched.
    std::uint64_t previous = 0;
    // A partition is a block of the call's work: the run ends past its
    // deadline between two partitions.
    network::deadline_check deadline;
    for (const std::uint64_t end : ends) {
        const std::uint64_t m = end - previous;
        deadline.step(static_cast<std::size_t>(m));
        // The timestamps may have been left out as an empty span. Taking a subspan of that at a
        // later offset would be out of range, so the empty span is passed on as it is.
        const auto ts_part = ts.empty() ? ts : ts.subspan(previous, m);
        auto sink = make_sink(previous, ts_part);
        // Engines that have a start method get the partition's rows before the sweep, since
        // advance and emit pass positions, not data.
        if constexpr (requires { engine.start(ts_part, values.subspan(previous, m)); })
            engine.start(ts_part, values.subspan(previous, m));
        sweep(engine, frame, ts_part, m, sink);
        previous = end;
    }
}

// One run of a kernel over a value store of the input column: the rows put
// in partition order (what the kernel reads of them), then the windows'
// values appended to the output column or written straight at their rows.
template <typename Values>
class store_run {
public:
    using V = typename Values::value_type;

    // The initial spans view the input itself, which is already the right order when there are no
    // partitions. The members are set in declaration order, so n_ must stay declared ahead of the
    // members built from it.
    store_run(const window_frame& frame, const window_partitions* partitions, const Values& input,
              timestamped_column& output)
        : frame_{frame},
          partitions_{partitions},
          input_{input},
          output_{output},
          n_{input.size()},
          all_ts_{input.timestamps.data(), n_},
          all_values_{input.values.data(), n_},
          ts_{all_ts_},
          values_{all_values_}
    {
        // With no rows ends_ stays empty, so there is no partition of length zero to run.
        if (n_ != 0) ends_ = std::span(one_end_);
        if (partitions_ != nullptr) {
            check_partitions(*partitions_, n_);
            ends_ = partitions_->ends;
            permutation_ = partitions_->permutation;
        }
        // Comes after check_partitions because the cursors index the permutation. The n_ > 0 test
        // matters: group_cursors starts its highest group at 0 and would reject an empty index, as
        // 0 >= 0.
        if (partitions_ != nullptr && !partitions_->group_of_row.empty() && n_ > 0)
            cursors_ = std::make_unique<group_cursors>(partitions_->group_of_row, permutation_);
    }

    // Chooses between two ways out. Appending works for each engine and needs timestamps; writing
    // straight into the output's store needs a direct engine and an empty output, since it
    // replaces the store's timestamps and values.
    void run(std::size_t code, bool blob)
    {
        constexpr bool arrays = !(std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> ||
                                  std::is_same_v<V, zdr::timespec> || std::is_same_v<V, buffer_handle>);
        if constexpr (arrays) {
            // No kernel folds arrays: each window that holds a row is invalid.
            constant_engine engine{true};
            gather(true);
            append(engine);
        } else {
            with_engine<V>(code, output_.aggregation, output_.values.index(), blob, [&](auto& engine) {
                if (!engine.direct() || output_.size() != 0) {
                    gather(true);
                    append(engine);
                    return;
                }
                // Index 0 is rows_frame, whose windows are found by position alone, so timestamps
                // are gathered only if the engine reads them. The other frames compare times.
                gather(frame_.index() != 0 || engine.reads_times());
                std::visit([&](auto& store) { write_plain(engine, store); }, output_.values);
            });
        }
    }

private:
    // The rows in partition order. The permutation reads the input at
    // random, so what the kernel does not read is not gathered.
    void gather(bool with_times)
    {
        if (partitions_ == nullptr) return;
        if (cursors_)
            gather_by_groups(with_times);
        else
            gather_by_permutation(with_times);
    }

    // Reads the input in sequence and writes at one cursor per group. For groups {1, 0, 1} the
    // cursors start at 1 for group 1 and 0 for group 0, so input rows 0, 1, 2 land at positions 1,
    // 0, 2.
    void gather_by_groups(bool with_times)
    {
        // Sized rather than reserved, because the positions are not filled in ascending order.
        gathered_values_.resize(n_);
        if (with_times) gathered_ts_.resize(n_);
        cursors_->each([&](std::size_t i, std::uint64_t p) {
            gathered_values_[p] = all_values_[i];
            if (with_times) gathered_ts_[p] = all_ts_[i];
        });
        values_ = gathered_values_;
        ts_ = with_times ? std::span<const zdr::timespec>(gathered_ts_) : std::span<const zdr::timespec>{};
    }

    void gather_by_permutation(bool with_times)
    {
        // How many positions ahead the next reads are prefetched. The test against n_ in both
        // loops keeps the lookup inside the permutation for the last 16 rows.
        constexpr std::size_t ahead = 16;
        gathered_values_.reserve(n_);
        for (std::size_t p = 0; p < n_; ++p) {
            if (p + ahead < n_) __builtin_prefetch(&all_values_[permutation_[p + ahead]]);
            gathered_values_.push_back(all_values_[permutation_[p]]);
        }
        values_ = gathered_values_;
        if (!with_times) {
            ts_ = {};
            return;
        }
        gathered_ts_.reserve(n_);
        for (std::size_t p = 0; p < n_; ++p) {
            if (p + ahead < n_) __builtin_prefetch(&all_ts_[permutation_[p + ahead]]);
            gathered_ts_.push_back(all_ts_[permutation_[p]]);
        }
        ts_ = gathered_ts_;
    }

    // Each window's value appended at its row's timestamp, then the rows put
    // back in input order.
    template <typename Engine>
    void append(Engine& engine)
    {
        output_.reserve(output_.size() + n_);
        run_engine<V>(engine, frame_, ts_, values_, ends_,
                      [&](std::uint64_t, std::span<const zdr::timespec> part) { return column_sink(output_, part); });
        // Reorders the column from its first row, which fits because run_window refuses a
        // partitioned run into an output that already has rows.
        if (partitions_ != nullptr) output_.permute_rows(permutation_);
    }

    // Plain values straight at their rows: the output's rows are the
    // input's timestamps, in input order, shared.
    template <typename Engine, typename Store>
    void write_plain(Engine& engine, Store& store)
    {
        using T = typename Store::value_type;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                      std::is_same_v<T, zdr::timespec>) {
            store.timestamps = input_.timestamps;
            store.values.resize(n_);
            // With the groups, the values are made in partition order and
            // streamed back to input order.
            std::vector<T> in_partition_order(cursors_ ? n_ : 0);
            // Without cursors the sink writes directly into the store, so the extra buffer stays
            // empty.
            T* out = cursors_ ? in_partition_order.data() : store.values.data();
            // The sink gets the permutation only when it must scatter the values itself. An empty
            // span means positions are used as they are: either there are no partitions, or the
            // cursors move the values afterwards.
            const auto rows = cursors_ ? std::span<const std::uint64_t>{} : permutation_;
            run_engine<V>(engine, frame_, ts_, values_, ends_,
                          [&](std::uint64_t first, std::span<const zdr::timespec>) {
                              return positioned_sink<T>(out, rows.empty() ? rows : rows.subspan(first), first,
                                                        output_.aggregation, output_.values.index());
                          });
            if (cursors_) {
                T* final_rows = store.values.data();
                // The same walk as in gathering, read the other way: input row i takes its value
                // from position p. each() resets its cursors first, so it can run again.
                cursors_->each([&](std::size_t i, std::uint64_t p) { final_rows[i] = in_partition_order[p]; });
            }
        } else {
            throw_internal_error("window: plain values of another storage");
        }
    }

    // The references and the input spans point at the caller's objects, which must outlive the
    // run.
    const window_frame& frame_;
    const window_partitions* partitions_;
    const Values& input_;
    timestamped_column& output_;
    std::uint64_t n_;
    // Backs ends_ when there are no partitions: the whole column is one partition ending at n_.
    // Since ends_ then points into this object, a copied or moved store_run would keep a span into
    // the old one.
    std::uint64_t one_end_[1] = {n_};
    std::span<const std::uint64_t> ends_;
    std::span<const std::uint64_t> permutation_;
    std::span<const zdr::timespec> all_ts_;
    std::span<const V> all_values_;
    // Own the reordered rows that ts_ and values_ view after a gather; they must not be resized
    // while those spans are in use.
    std::vector<zdr::timespec> gathered_ts_;
    std::vector<V> gathered_values_;
    std::span<const zdr::timespec> ts_;
    std::span<const V> values_;
    std::unique_ptr<group_cursors> cursors_;
};

} // namespace zdr::query::windows::kernel_detail

namespace zdr::query::windows {

namespace kd = kernel_detail;

// The code and the output are checked before the store is visited, so a failure here leaves the
// output unchanged. A given kernel_code replaces the one looked up from the output's aggregation
// kind.
void run_window(const window_frame& frame, const window_partitions* partitions, const timestamped_column& input,
                timestamped_column& output, std::optional<std::size_t> kernel_code)
{
    std::size_t code = 0;
    if (kernel_code) {
        code = *kernel_code;
    } else {
        const auto found = kernel_code_of(output.aggregation);
        if (!found) throw_internal_error("window: the output's aggregation kind has no kernel");
        code = *found;
    }
    if (code >= aggregation_kernel_count) throw std::bad_variant_access{};
    if (partitions != nullptr && output.size() != 0)
        throw_internal_error("window: a partitioned run needs an empty output column");
    // Taken from the column's type code, and passed on separately because the visit below selects
    // by the store's type alone.
    const bool blob = input.type == code_of(result_type::blob);
    std::visit(
        [&](const auto& store) {
            kd::store_run<std::decay_t<decltype(store)>>(frame, partitions, store, output).run(code, blob);
        },
        input.values);
}

// Runs one unpartitioned window pass from span to span. Timestamps may be empty for a rows frame,
// or when there is no input; otherwise they must match the input's length, as must out.
template <typename T>
void window_values(zdr::aggregation_type kind, const window_frame& frame, std::span<const zdr::timespec> timestamps,
                   std::span<const T> in, std::span<T> out)
{
    if (kind != kd::kind_t::arithmetic_mean && kind != kd::kind_t::sum && kind != kd::kind_t::min &&
        kind != kd::kind_t::max)
        throw_internal_error("window values: a kind without a plain value");
    if (out.size() != in.size() || (!timestamps.empty() && timestamps.size() != in.size()) ||
        (timestamps.empty() && frame.index() != 0 && !in.empty()))
        throw_internal_error("window values: spans of different lengths");
    // Dereferenced without a test, so a kind added to the guard above must have a kernel code.
    const std::size_t code = *kernel_code_of(kind);
    const std::uint64_t end[] = {in.size()};
    std::span<const std::uint64_t> ends = in.empty() ? std::span<const std::uint64_t>{} : std::span(end);
    const auto k = static_cast<std::uint8_t>(kind);
    const std::size_t storage = std::is_same_v<T, std::int64_t> ? int64_storage : double_storage;
    kd::with_engine<T>(code, k, storage, false, [&](auto& engine) {
        // The sink ignores the partition's first row because there is at most one partition,
        // starting at 0.
        kd::run_engine<T>(engine, frame, timestamps, in, ends,
                          [&](std::uint64_t, std::span<const zdr::timespec>) { return kd::span_sink<T>(out, k); });
    });
}

// The template's body lives in this source file, so a further value type needs its own
// instantiation here.
template void window_values(zdr::aggregation_type, const window_frame&, std::span<const zdr::timespec>,
                            std::span<const std::int64_t>, std::span<std::int64_t>);
template void window_values(zdr::aggregation_type, const window_frame&, std::span<const zdr::timespec>,
                            std::span<const double>, std::span<double>);

} // namespace zdr::query::windows
