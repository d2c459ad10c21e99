// Merging the partial aggregation results of several nodes: group maps of
// running sums keyed by bucket and int64 value, reduced pairwise as the
// SELECT executor does; and reading a node's list of partial results.
//
// The answer of a node to a GROUP BY of a million keys (five aggregations of
// an int64 key) is read as the client reads it: a check pass over the whole
// answer, then the states of every column read again in place, a block of
// rows at a time, as the merge reads them.
//
// The reduction reports its time against a copy of the same groups in the
// same run (x_baseline) and the heap allocations it made per merged group
// (operator new is counted; a map that allocated per group shows about 1),
// and the time of a first, untimed round that starts from fresh maps.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/counting_new.hpp"
#include "bench/support/same_run_baseline.hpp"
#include "tests/query/distributed/aggregated_body.hpp"
#include "zdr/aggregation/merge/group_maps.hpp"
#include "zdr/aggregation/state/partial_result_wire.hpp"
#include "zdr/query/distributed/aggregated_select.hpp"
#include "zdr/query/distributed/aggregated_select_merge.hpp"
#include "zdr/query/distributed/partial_aggregates.hpp"
#include "zdr/util/kernel_types.hpp"

namespace bench_aggregation_merge {

namespace {

using namespace zdr::aggregation;
using namespace zdr::query;

// `nodes` maps of `groups` groups each, half of the keys shared by all nodes.
std::vector<group_map_variant> node_maps(std::size_t nodes, std::size_t groups)
{
    std::mt19937_64 rng(7);
    std::vector<group_map_variant> maps;
    for (std::size_t n = 0; n < nodes; ++n) {
        std::vector<std::pair<int64_group_key, partial_result>> m;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::int64_t value =
                g % 2 == 0 ? static_cast<std::int64_t>(g) : static_cast<std::int64_t>(rng() >> 1);
            m.emplace_back(int64_group_key{{static_cast<std::int64_t>(g % 24) * 3600, 0}, value},
                           make_partial<alt::count_double>(count_value<double>{1, 1.5}));
        }
        maps.emplace_back(int64_group_map(m.begin(), m.end()));
    }
    return maps;
}

void BM_ReduceGroupMaps(benchmark::State& state)
{
    const auto groups = static_cast<std::size_t>(state.range(0));
    const auto tag = make_kernel_tag(20);
    const auto source = node_maps(8, groups);
    std::vector<group_map_variant> maps;
    const auto reduce = [&] {
        for (std::size_t stride = 1; stride < maps.size(); stride *= 2)
            for (std::size_t i = 0; i + stride < maps.size(); i += 2 * stride)
                merge_group_maps(tag, maps[i], maps[i + stride]);
    };
    // One untimed round first: its maps grow from fresh memory, whose page
    // faults cost far more than the merge on a virtual machine and would be
    // the whole figure of a run of one iteration. Later rounds merge into the
    // storage the maps kept, as the maps of one query keep theirs between
    // the merges of its replies. The first round's time is reported apart.
    const auto warm_start = std::chrono::steady_clock::now();
    maps = source;
    reduce();
    const double first_round = std::chrono::duration<double>(std::chrono::steady_clock::now() - warm_start).count();
    std::uint64_t merge_allocations = 0;
    zdr::bench::run_against_baseline(
        state, [&] { maps = source; },
        [&] {
            const auto before = zdr::bench::allocations.load(std::memory_order_relaxed);
            reduce();
            merge_allocations += zdr::bench::allocations.load(std::memory_order_relaxed) - before;
            benchmark::DoNotOptimize(maps.front());
        });
    const auto merged = static_cast<double>(state.iterations() * 8 * groups);
    state.SetItemsProcessed(static_cast<std::int64_t>(merged));
    state.counters["allocs_per_group"] = static_cast<double>(merge_allocations) / merged;
    state.counters["first_round_ms"] = first_round * 1e3;
}
BENCHMARK(BM_ReduceGroupMaps)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ReadPartialResults(benchmark::State& state)
{
    std::vector<std::uint8_t> wire;
    wire.push_back(100);
    for (int i = 0; i < 100; ++i)
        zdr::serialization::write_partial_result(wire, make_partial<alt::variance>(power_sums<2>{5, {9.0, 19.0}}));
    for (auto _ : state) {
        zdr::serialization::input_span in{wire.data() + 1, wire.size() - 1};
        partial_result r;
        for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(zdr::serialization::read_partial_result(in, r));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ReadPartialResults);

// SELECT k, count(price), sum(size), min(price), max(price), avg(price)
// GROUP BY k as one node answers it: five columns over the same int64 keys
// in one order, a few rows a group.
// With `in_order`, the keys come in the order nodes send them in (by the
// value's bytes from the lowest), each once, which the merge can tell.
std::vector<std::uint8_t> flat_reply(std::size_t groups, std::uint64_t seed = 11, bool in_order = false)
{
    zdr::test::aggregated_body w;
    std::mt19937_64 rng(11);
    // The keys are one node's as another's; the rows under them differ.
    std::mt19937_64 values(seed * 31 + 7);
    std::vector<std::int64_t> keys(groups);
    std::vector<std::int64_t> counts(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        keys[g] = static_cast<std::int64_t>(rng()) >> 20;
        counts[g] = 1 + static_cast<std::int64_t>(values() % 6);
    }
    if (in_order) {
        const auto node_order = [](std::int64_t a, std::int64_t b) {
            return std::byteswap(static_cast<std::uint64_t>(a)) < std::byteswap(static_cast<std::uint64_t>(b));
        };
        std::sort(keys.begin(), keys.end(), node_order);
        // A repeated key becomes one no other key is.
        for (std::size_t g = 1; g < groups; ++g)
            if (keys[g] == keys[g - 1]) keys[g] = (std::int64_t{1} << 50) + static_cast<std::int64_t>(g);
        std::sort(keys.begin(), keys.end(), node_order);
    }
    const std::pair<zdr::aggregation_type, const char*> columns[] = {
        {zdr::aggregation_type::count, "price"},
        {zdr::aggregation_type::sum, "size"},
        {zdr::aggregation_type::min, "price"},
        {zdr::aggregation_type::max, "price"},
        {zdr::aggregation_type::arithmetic_mean, "price"},
    };
    w.varint(10 * groups).varint(std::size(columns));
    for (const auto& [aggregation, column] : columns) {
        w.column(aggregation, column, groups);
        std::vector<std::uint8_t>& b = w.b;
        for (std::size_t g = 0; g < groups; ++g) {
            // Without time buckets, every key's time is where the read's
            // range begins.
            w.varint(1'700'000'000).varint(0).le(static_cast<std::uint64_t>(keys[g]));
            const double value = static_cast<double>(values() % 1'000'000) / 100.0;
            const zdr::timespec at{1'700'000'000 + static_cast<std::int64_t>(values() % 86'400),
                                   static_cast<std::int64_t>(values() % 1'000'000'000)};
            switch (aggregation) {
            case zdr::aggregation_type::count:
                zdr::serialization::write_partial_result(b, make_partial<alt::count>(count_state{counts[g]}));
                break;
            case zdr::aggregation_type::min:
            case zdr::aggregation_type::max:
                zdr::serialization::write_partial_result(
                    b, make_partial<alt::double_point>(data_point<double>{at, value, counts[g]}));
                break;
            default:
                zdr::serialization::write_partial_result(
                    b, make_partial<alt::count_double>(count_value<double>{counts[g], value * 3}));
                break;
            }
        }
    }
    return w.b;
}

// The client's checks of a reply of double columns.
class reply_checks final : public aggregate_map_checks {
public:
    verdict column(const aggregated_column_key&, std::uint8_t) override
    {
        passed_ = partial_result_alternatives;
        return verdict::keep;
    }
    bool state(const aggregated_column_key& key, const partial_result& s) override
    {
        return check_reply_state(key.aggregation, s, double_column).empty();
    }
    bool flat_state(const aggregated_column_key& key, const group_state& s) override
    {
        std::int64_t count = 0;
        if (s.index() == passed_ && count_of(s, count) && count >= 0) return true;
        if (!check_reply_state(key.aggregation, s, double_column).empty()) return false;
        if (count_of(s, count)) passed_ = s.index();
        return true;
    }
    std::size_t passes_on_count() const noexcept override { return passed_; }

private:
    static constexpr auto double_column = static_cast<std::int8_t>(zdr::kernel::column_type::double_);
    static bool count_of(const group_state& s, std::int64_t& count) noexcept
    {
        switch (s.index()) {
        case alt::count: count = s.get_if<alt::count>()->count; return true;
        case alt::double_point: count = s.get_if<alt::double_point>()->count; return true;
        case alt::count_double: count = s.get_if<alt::count_double>()->count; return true;
        default: return false;
        }
    }
    std::size_t passed_ = partial_result_alternatives;
};

constexpr std::size_t reply_groups = 1'000'000;

// The check pass: keys read, states judged, nothing kept but the keys of
// the first column.
void BM_CheckFlatReply(benchmark::State& state)
{
    const std::vector<std::uint8_t> wire = flat_reply(reply_groups);
    for (auto _ : state) {
        zdr::serialization::input_span in{wire.data(), wire.size()};
        std::uint64_t points = 0;
        std::vector<flat_reply_column> columns;
        std::deque<std::string> storage;
        reply_checks checks;
        const auto ec = read_counted_flat_aggregates(in, points, columns, storage, checks, flat_states::in_place);
        if (ec || columns.size() != 5 || !columns[4].shares_keys) state.SkipWithError("the reply was refused");
        benchmark::DoNotOptimize(columns.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reply_groups));
}
BENCHMARK(BM_CheckFlatReply)->Unit(benchmark::kMillisecond);

// The merge's read of the checked reply: a block of rows at a time, every
// column's state of a row beside the others'.
void BM_ReadFlatStatesInPlace(benchmark::State& state)
{
    const std::vector<std::uint8_t> wire = flat_reply(reply_groups);
    zdr::serialization::input_span in{wire.data(), wire.size()};
    std::uint64_t points = 0;
    std::vector<flat_reply_column> columns;
    std::deque<std::string> storage;
    reply_checks checks;
    if (read_counted_flat_aggregates(in, points, columns, storage, checks, flat_states::in_place)) {
        state.SkipWithError("the reply was refused");
        return;
    }
    constexpr std::size_t block_rows = 2048;
    std::vector<group_state> block(block_rows * columns.size());
    for (auto _ : state) {
        std::vector<flat_state_cursor> cursors;
        for (const flat_reply_column& c : columns) cursors.emplace_back(c, 3);
        for (std::size_t begin = 0; begin < reply_groups; begin += block_rows) {
            const std::size_t rows = std::min(block_rows, reply_groups - begin);
            for (std::size_t i = 0; i < rows; ++i)
                for (std::size_t c = 0; c < cursors.size(); ++c)
                    if (cursors[c].next(block[i * cursors.size() + c])) state.SkipWithError("a state was refused");
            benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reply_groups));
}
BENCHMARK(BM_ReadFlatStatesInPlace)->Unit(benchmark::kMillisecond);

// The merge of three nodes' checked replies into one table on one thread
// (no jobs), each reply's states read from its bytes a block at a time and
// merged by group, as the statement merges a reply whose keys come in no
// order it can tell apart; the table's arrays are those the round before
// gave back, as in a process that ran the statement before.
// Argument 1: the replies' keys in the nodes' order, each once (as the
// statement's own replies come), which the merge marks nothing for.
void BM_MergeFlatReplies(benchmark::State& state)
{
    using namespace zdr::query::aggregated_select_detail;
    constexpr std::size_t nodes = 3;
    std::vector<std::vector<std::uint8_t>> wires;
    for (std::size_t n = 0; n < nodes; ++n) wires.push_back(flat_reply(reply_groups, 11 + n, state.range(0) != 0));
    std::vector<merged_aggregate> results;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<node_reply> replies(nodes);
        for (std::size_t n = 0; n < nodes; ++n) {
            zdr::serialization::input_span in{wires[n].data(), wires[n].size()};
            reply_checks checks;
            if (read_counted_flat_aggregates(in, replies[n].points, replies[n].flat, *replies[n].key_storage, checks,
                                             flat_states::in_place)) {
                state.SkipWithError("the reply was refused");
                return;
            }
        }
        if (results.empty())
            for (const flat_reply_column& c : replies.front().flat) {
                merged_aggregate& r = results.emplace_back();
                r.key = c.key;
                r.column_type = static_cast<std::int8_t>(zdr::kernel::column_type::double_);
            }
        std::optional<flat_reply_merge> merge{std::in_place, results, 3, nodes};
        state.ResumeTiming();
        for (node_reply& r : replies) merge->add(r);
        state.PauseTiming();
        // The table's arrays go back for the next round's, as a statement's
        // go back for the next statement's.
        merge.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * nodes * reply_groups));
}
BENCHMARK(BM_MergeFlatReplies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

} // namespace bench_aggregation_merge
