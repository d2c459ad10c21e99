// Rows per second through zdr_exp_batch_push_with_options into node doubles
// on loopback: the feed handler's orders table (three symbol columns, a
// string, an int64 and four doubles), 100,000 rows per push in the fast
// mode, to one and to three nodes, with the sealed channel and LZ4 body
// compression each on or off. Each iteration pushes the same batch into
// nodes that only decode and acknowledge the rows (the client's own
// ceiling) and into nodes that store them. BM_batch_push_one_chunk does the
// same with LZ4 for 60,000 rows, fewer shard requests than a chunk: the
// batch a push sends at once.
//
// Each cluster takes a few untimed pushes before the timed ones, so the
// figures leave out what only a handle's first pushes pay (opening
// connections, creating symbols, growing the heap).
//
// Counters: rows/s (storing nodes) and "ack rows/s" (acknowledging nodes),
// x_ack (storing time over acknowledging time), the calling thread's CPU
// milliseconds per push for each, the whole process's CPU milliseconds per
// acknowledged push and those over its time ("ack busy cores": the nodes'
// threads run in the same process, on the client's cores unless
// ZDR_BENCH_NODE_CPUS moves them), and socket
// bytes/s: the bytes of the
// frames the storing nodes read (headers included, after compression and
// sealing), over the storing pushes' time.
//
// Same-run baselines, timed in every iteration beside the pushes:
// - "x_tcp": raw loopback TCP time over the acknowledged push's time, for
//   the bytes the acknowledging nodes read in that push, moved over one
//   connection per node in parallel to a reader that acknowledges (1 is the
//   wire's speed; the goal is 0.7 or more);
// - with LZ4, "x_lz4_core": the time one core takes to LZ4-compress the
//   push's rows laid out as its requests carry them (values as the payload
//   writes them, cut into one block per shard request), over the
//   acknowledged push's time (the loop threads compress in parallel: more
//   than 1 is faster than one core).
//
// The node doubles run in this process. With ZDR_BENCH_NODE_CPUS set to a
// CPU list ("4-7"), their threads (acceptors, connections, the decoding
// helpers) and the raw TCP baseline's readers pin themselves to those CPUs,
// so that the client's loop threads and the doubles do not share cores (run
// the program itself with `taskset -c` on other CPUs: the writers of the TCP
// baseline stay with the client). Unset or empty, every thread runs where
// the process may. Each figure's label names the CPUs of both sides
// ("client 11-14 nodes 4-7"); "ack process cpu ms/push" and "ack busy cores"
// count the doubles' CPU time either way.
//
// BM_small_push_rate pushes ten batches of 10,000 rows and one of 100,000
// into acknowledging nodes, alternately, and reports "x_small_rate", the
// small pushes' rows per second over the large push's: what a push's fixed
// cost leaves of the rate (1 would be none). "x_small_rate median" is the
// same ratio from the median small push and the median large push: one
// push slowed by a neighbour on the machine moves the sums, not the medians.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/loopback_tcp.hpp"
#include "bench/support/test_keys.hpp"
#include "tests/support/cpu_list.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/network/endpoint.hpp"
#include "zdr/protocol/compression.hpp"
#include "zdr/zdr_api.h"

namespace bench_batch_push {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t rows_per_push = 100'000;
constexpr std::size_t small_rows_per_push = 10'000;
constexpr std::size_t one_chunk_rows = 60'000;
constexpr std::size_t small_pushes = rows_per_push / small_rows_per_push;
constexpr std::int64_t five_minutes = 300000;
constexpr int warm_up_pushes = 4;

// The CPUs of the node doubles and the TCP baseline's readers, from
// ZDR_BENCH_NODE_CPUS; `error` is set when the text is no CPU list.
struct node_cpus {
    std::vector<int> cpus;
    std::string error;
    std::string label;

    static const node_cpus& get()
    {
        static const node_cpus shared = [] {
            node_cpus n;
            const char* text = std::getenv("ZDR_BENCH_NODE_CPUS");
            try {
                n.cpus = zdr::test::parse_cpu_list(text != nullptr ? text : "");
            } catch (const std::invalid_argument& e) {
                n.error = e.what();
            }
            std::sort(n.cpus.begin(), n.cpus.end());
            n.cpus.erase(std::unique(n.cpus.begin(), n.cpus.end()), n.cpus.end());
            n.label = "client " + zdr::test::format_cpu_list(zdr::test::this_thread_cpus()) + " nodes " +
                      (n.cpus.empty() ? std::string{"shared"} : zdr::test::format_cpu_list(n.cpus));
            return n;
        }();
        return shared;
    }
};

struct orders {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::string> ids;
    std::vector<zdr_string_t> type, order_id, reason, stop;
    std::vector<std::int64_t> sequence;
    std::vector<double> price, funds, size, old_size;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};

    orders(const char* name, std::int64_t day, std::size_t row_count = rows_per_push)
    {
        static const char* types[] = {"received", "open", "done", "change", "match"};
        static const char* reasons[] = {"", "filled", "canceled"};
        std::mt19937_64 random{static_cast<std::uint64_t>(day) + 1};
        std::int64_t ns = (1709251200LL + day * 86400) * 1'000'000'000;
        ids.reserve(row_count);
        for (std::size_t i = 0; i < row_count; ++i) {
            ns += 1 + static_cast<std::int64_t>(random() % 1'700'000'000);
            ts.push_back({ns / 1'000'000'000, ns % 1'000'000'000});
            ids.push_back(fmt::format("{:016x}-{:08x}-{}", random(), random() & 0xffffffff, i));
            sequence.push_back(static_cast<std::int64_t>(i));
            price.push_back(60000.0 + static_cast<double>(random() % 100000) / 100.0);
            funds.push_back(static_cast<double>(random() % 1000));
            size.push_back(static_cast<double>(random() % 1000) / 1000.0);
            old_size.push_back(0.0);
        }
        for (std::size_t i = 0; i < row_count; ++i) {
            const char* t = types[random() % 5];
            const char* r = reasons[random() % 3];
            type.push_back({t, std::strlen(t)});
            reason.push_back({r, std::strlen(r)});
            stop.push_back({"", 0});
            order_id.push_back({ids[i].data(), ids[i].size()});
        }
        columns = {
            {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
            {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
            {"stop", zdr_column_type_string, stop.data()},        {"price", zdr_column_type_double, price.data()},
            {"funds", zdr_column_type_double, funds.data()},      {"size", zdr_column_type_double, size.data()},
            {"old_size", zdr_column_type_double, old_size.data()}};
        table.name = name;
        table.data = {row_count, columns.size(), ts.data(), columns.data()};
    }

    // The rows as the push's requests carry them, for the LZ4 baseline: per
    // column its values as the payload writes them (the symbol columns as
    // 8-byte codes, the null code for the empty symbol; strings as a varint
    // length and the bytes), the timestamps as 16-byte time points, cut
    // into one span per 5-minute shard's share of the bytes.
    [[nodiscard]] std::vector<std::uint8_t> request_image(std::size_t& shards) const
    {
        std::vector<std::uint8_t> out;
        auto raw = [&out](const void* p, std::size_t n) {
            const auto* b = static_cast<const std::uint8_t*>(p);
            out.insert(out.end(), b, b + n);
        };
        auto codes = [&](const std::vector<zdr_string_t>& column) {
            std::vector<std::string_view> seen;
            for (const auto& v : column) {
                std::int64_t code = std::numeric_limits<std::int64_t>::min();
                if (v.length != 0) {
                    const std::string_view text{v.data, v.length};
                    auto it = std::find(seen.begin(), seen.end(), text);
                    if (it == seen.end()) it = seen.insert(seen.end(), text);
                    code = static_cast<std::int64_t>(it - seen.begin());
                }
                raw(&code, 8);
            }
        };
        auto strings = [&](const std::vector<zdr_string_t>& column) {
            for (const auto& v : column) {
                std::uint8_t varint[10];
                raw(varint, serialization::encode_varint(varint, v.length));
                raw(v.data, v.length);
            }
        };
        std::set<std::int64_t> buckets;
        for (const auto& t : ts) {
            const std::int64_t at[2] = {t.tv_sec, t.tv_nsec};
            raw(at, 16);
            buckets.insert(t.tv_sec / (five_minutes / 1000));
        }
        codes(type);
        strings(order_id);
        raw(sequence.data(), sequence.size() * 8);
        codes(reason);
        codes(stop);
        for (const auto* v : {&price, &funds, &size, &old_size}) raw(v->data(), v->size() * 8);
        shards = std::max<std::size_t>(buckets.size(), 1);
        return out;
    }
};

// One core's LZ4 compression of an image cut into `spans` blocks, the frame
// builder's compression call; returns its seconds.
double lz4_seconds(const std::vector<std::uint8_t>& image, std::size_t spans, zdr::buffer& out)
{
    std::vector<serialization::byte_span> message;
    const std::size_t step = (image.size() + spans - 1) / spans;
    for (std::size_t at = 0; at < image.size(); at += step)
        message.emplace_back(image.data() + at, std::min(step, image.size() - at));
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (protocol::compress_body(2, message, out, kind, size)) throw std::runtime_error{"LZ4 baseline failed"};
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One cluster of node doubles and a handle connected to it, with the
// benchmark's orders table created.
class pushing_client {
public:
    pushing_client(std::size_t nodes, bool sealed, bool lz4, bool kept)
        : creds_{node::test_credentials::generate()}, cluster_{options(nodes, sealed, creds_)}
    {
        if (!kept) {
            node::node_parameters acknowledge_only;
            acknowledge_only.keep_pushed_rows = false;
            for (std::size_t i = 0; i < nodes; ++i) cluster_.node(i).set_parameters(acknowledge_only);
        }
        if (zdr_open(&h_, 0) != zdr_e_ok) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, 120000);
        (void)zdr_option_set_compression(h_, lz4 ? 1 : 0);
        (void)zdr_option_set_encryption(h_, sealed ? 2 : 0);
        if (sealed) zdr::bench::use_test_keys(h_, creds_);
        const std::string uri = cluster_.uri();
        if (zdr_connect(h_, uri.c_str()) != zdr_e_ok) {
            error_ = h_->last_error().second;
            return;
        }
        const client::column_info_text columns[] = {{"$timestamp", 3, nullptr},
                                                    {"type", 5, "coinbase_orders"},
                                                    {"order_id", 4, nullptr},
                                                    {"sequence", 2, nullptr},
                                                    {"reason", 5, "coinbase_reasons"},
                                                    {"stop", 5, "coinbase_stop"},
                                                    {"price", 0, nullptr},
                                                    {"funds", 0, nullptr},
                                                    {"size", 0, nullptr},
                                                    {"old_size", 0, nullptr}};
        (void)client::create_table(*h_, zdr::make_entry_id(table_name), five_minutes, 0, columns, false);
    }
    pushing_client(const pushing_client&) = delete;
    pushing_client& operator=(const pushing_client&) = delete;
    ~pushing_client() { (void)zdr_close(h_); }

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Bytes of the frames the nodes read so far, and their requests.
    [[nodiscard]] std::uint64_t received_bytes()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster_.size(); ++i) n += cluster_.node(i).received_bytes();
        return n;
    }
    [[nodiscard]] std::uint64_t node_requests()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster_.size(); ++i) n += cluster_.node(i).requests();
        return n;
    }

    // Pushes the batch; adds the calling thread's CPU time to `cpu_seconds`.
    [[nodiscard]] bool push(const orders& batch, double& cpu_seconds)
    {
        const double before = thread_cpu_seconds();
        const zdr_error_t r = zdr_exp_batch_push_with_options(h_, zdr_exp_batch_push_fast, &batch.table, nullptr, 1);
        cpu_seconds += thread_cpu_seconds() - before;
        if (r != zdr_e_ok) error_ = h_->last_error().second;
        return r == zdr_e_ok;
    }

    static constexpr const char* table_name = "coinbase/BTC-USD/orders_buy";

private:
    static node::node_options options(std::size_t nodes, bool sealed, const node::test_credentials& creds)
    {
        node::node_options o;
        o.count = nodes;
        o.cpus = node_cpus::get().cpus;
        if (sealed) o.security = creds.node_side();
        return o;
    }
    static double thread_cpu_seconds()
    {
        ::timespec t{};
        (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }

    node::test_credentials creds_;
    node::node_cluster cluster_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
};

// CPU time of every thread of the process so far.
double process_cpu_seconds()
{
    ::timespec t{};
    (void)clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each iteration pushes one batch into nodes that only acknowledge it (the
// client's own ceiling), moves the same bytes over raw loopback TCP,
// compresses the rows on this core (LZ4 runs), and pushes the batch into
// nodes that store it, back to back, so that all see the same processor
// speed. The iteration time is the storing push's.
void push_batches(benchmark::State& state, std::size_t rows_per_batch)
{
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    const bool sealed = state.range(1) != 0;
    const bool lz4 = state.range(2) != 0;

    if (!node_cpus::get().error.empty()) return state.SkipWithError(node_cpus::get().error.c_str());
    state.SetLabel(node_cpus::get().label);
    pushing_client acknowledging{nodes, sealed, lz4, false};
    pushing_client storing{nodes, sealed, lz4, true};
    if (!acknowledging.error().empty()) return state.SkipWithError(acknowledging.error().c_str());
    if (!storing.error().empty()) return state.SkipWithError(storing.error().c_str());
    zdr::bench::tcp_sink tcp{nodes, node_cpus::get().cpus};
    zdr::buffer compressed;

    std::int64_t day = 0;
    std::uint64_t bytes = 0;
    double ack_seconds = 0, ack_cpu = 0, store_seconds = 0, store_cpu = 0, tcp_seconds = 0, lz4_total = 0;
    double ack_process_cpu = 0; // every thread's, the nodes' included
    using clock = std::chrono::steady_clock;
    // Untimed pushes into each cluster first: a handle's first pushes open
    // its pool's connections to the nodes (one per wave in flight) and create
    // the symbols, and the process's allocator grows its heap to the size of
    // a push; the pushes of a running feed (the figures) pay none of that.
    for (int i = 0; i < warm_up_pushes; ++i) {
        const orders warm_up{pushing_client::table_name, day++, rows_per_batch};
        double ignored = 0;
        if (!acknowledging.push(warm_up, ignored)) return state.SkipWithError(acknowledging.error().c_str());
        if (!storing.push(warm_up, ignored)) return state.SkipWithError(storing.error().c_str());
    }
    for (auto _ : state) {
        const orders batch{pushing_client::table_name, day++, rows_per_batch};
        std::size_t shards = 1;
        const std::vector<std::uint8_t> image = lz4 ? batch.request_image(shards) : std::vector<std::uint8_t>{};
        const std::uint64_t ack_before = acknowledging.received_bytes();
        const double process_before = process_cpu_seconds();
        const auto t0 = clock::now();
        const bool acknowledged = acknowledging.push(batch, ack_cpu);
        const auto t1 = clock::now();
        ack_process_cpu += process_cpu_seconds() - process_before;
        const std::uint64_t ack_bytes = acknowledging.received_bytes() - ack_before;
        tcp.send(ack_bytes);
        const auto t2 = clock::now();
        if (lz4) lz4_total += lz4_seconds(image, shards, compressed);
        const std::uint64_t before = storing.received_bytes();
        const auto t3 = clock::now();
        const bool stored = storing.push(batch, store_cpu);
        const auto t4 = clock::now();
        bytes += storing.received_bytes() - before;
        if (!acknowledged) return state.SkipWithError(acknowledging.error().c_str());
        if (!stored) return state.SkipWithError(storing.error().c_str());
        ack_seconds += std::chrono::duration<double>(t1 - t0).count();
        tcp_seconds += std::chrono::duration<double>(t2 - t1).count();
        const double s = std::chrono::duration<double>(t4 - t3).count();
        store_seconds += s;
        state.SetIterationTime(s);
    }
    const double rows = static_cast<double>(state.iterations() * rows_per_batch);
    const double pushes = static_cast<double>(state.iterations());
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["ack rows/s"] = ack_seconds > 0 ? rows / ack_seconds : 0.0;
    state.counters["x_ack"] = ack_seconds > 0 ? store_seconds / ack_seconds : 0.0;
    state.counters["x_tcp"] = ack_seconds > 0 ? tcp_seconds / ack_seconds : 0.0;
    if (lz4) state.counters["x_lz4_core"] = ack_seconds > 0 ? lz4_total / ack_seconds : 0.0;
    state.counters["cpu ms/push"] = store_cpu * 1e3 / pushes;
    state.counters["ack cpu ms/push"] = ack_cpu * 1e3 / pushes;
    // The whole process's CPU time per acknowledged push (client threads and
    // node doubles), and that over the push's time: how many of the cores
    // the push kept busy.
    state.counters["ack process cpu ms/push"] = ack_process_cpu * 1e3 / pushes;
    state.counters["ack busy cores"] = ack_seconds > 0 ? ack_process_cpu / ack_seconds : 0.0;
    state.counters["socket bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}

// A baseline or a cluster that cannot start (a CPU list the kernel refuses,
// a failed TCP stream) skips the figure rather than ending the program.
template <class Run>
void skipping_failures(benchmark::State& state, Run run)
{
    try {
        run();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_batch_push(benchmark::State& state)
{
    skipping_failures(state, [&] { push_batches(state, rows_per_push); });
}

// A batch of fewer shard requests than a chunk (some 170 five-minute shards
// of 60,000 rows): the batch a push sends at once, one message per node
// unless its compression is spread over waves.
void BM_batch_push_one_chunk(benchmark::State& state)
{
    skipping_failures(state, [&] { push_batches(state, one_chunk_rows); });
}

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 != 0) return upper;
    return (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid)) + upper) / 2;
}

// Ten pushes of 10,000 rows, then one of 100,000, into acknowledging nodes;
// the iteration time is the small pushes'. "x_small_rate" is their rows per
// second over the large push's, "small cpu ms/push" the calling thread's
// CPU time per small push; "small push us" and "large push us/10k rows" are
// the medians of each kind, "x_small_rate median" their ratio.
void small_push_rate(benchmark::State& state)
{
    const std::size_t nodes = static_cast<std::size_t>(state.range(0));
    const bool sealed = state.range(1) != 0;
    const bool lz4 = state.range(2) != 0;
    if (!node_cpus::get().error.empty()) return state.SkipWithError(node_cpus::get().error.c_str());
    state.SetLabel(node_cpus::get().label);
    pushing_client acknowledging{nodes, sealed, lz4, false};
    if (!acknowledging.error().empty()) return state.SkipWithError(acknowledging.error().c_str());

    std::int64_t day = 0;
    double small_seconds = 0, large_seconds = 0, small_cpu = 0, ignored = 0;
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < warm_up_pushes; ++i) {
        const orders warm_up{pushing_client::table_name, day++};
        if (!acknowledging.push(warm_up, ignored)) return state.SkipWithError(acknowledging.error().c_str());
        const orders small{pushing_client::table_name, day++, small_rows_per_push};
        if (!acknowledging.push(small, ignored)) return state.SkipWithError(acknowledging.error().c_str());
    }
    std::uint64_t small_requests = 0;
    std::vector<double> small_each, large_each; // seconds of every timed push
    for (auto _ : state) {
        std::vector<std::unique_ptr<orders>> smalls;
        for (std::size_t i = 0; i < small_pushes; ++i)
            smalls.push_back(std::make_unique<orders>(pushing_client::table_name, day++, small_rows_per_push));
        const orders large{pushing_client::table_name, day++};
        double s = 0;
        const std::uint64_t requests_before = acknowledging.node_requests();
        for (const auto& small : smalls) {
            const auto t0 = clock::now();
            const bool pushed = acknowledging.push(*small, small_cpu);
            const double one = std::chrono::duration<double>(clock::now() - t0).count();
            s += one;
            small_each.push_back(one);
            if (!pushed) return state.SkipWithError(acknowledging.error().c_str());
        }
        small_requests += acknowledging.node_requests() - requests_before;
        const auto t0 = clock::now();
        const bool pushed = acknowledging.push(large, ignored);
        const double one = std::chrono::duration<double>(clock::now() - t0).count();
        large_seconds += one;
        large_each.push_back(one);
        if (!pushed) return state.SkipWithError(acknowledging.error().c_str());
        small_seconds += s;
        state.SetIterationTime(s);
    }
    const double rows = static_cast<double>(state.iterations() * rows_per_push); // of either size
    state.counters["small rows/s"] = small_seconds > 0 ? rows / small_seconds : 0.0;
    state.counters["large rows/s"] = large_seconds > 0 ? rows / large_seconds : 0.0;
    state.counters["x_small_rate"] = small_seconds > 0 ? large_seconds / small_seconds : 0.0;
    const double small_count = static_cast<double>(state.iterations() * small_pushes);
    state.counters["small cpu ms/push"] = small_cpu * 1e3 / small_count;
    const double small_median = median(small_each), large_median = median(large_each);
    state.counters["small push us"] = small_median * 1e6;
    state.counters["large push us/10k rows"] = large_median * 1e6 / static_cast<double>(small_pushes);
    state.counters["x_small_rate median"] =
        small_median > 0 ? large_median / (static_cast<double>(small_pushes) * small_median) : 0.0;
    // Frames the nodes answered per small push: the data and whatever else
    // a push asks of the cluster.
    state.counters["small frames/push"] = static_cast<double>(small_requests) / small_count;
}

void BM_small_push_rate(benchmark::State& state)
{
    skipping_failures(state, [&] { small_push_rate(state); });
}

} // namespace

// nodes, sealed, LZ4
BENCHMARK(BM_batch_push)
    ->ArgNames({"nodes", "sealed", "lz4"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(BM_batch_push_one_chunk)
    ->ArgNames({"nodes", "sealed", "lz4"})
    ->ArgsProduct({{1, 3}, {0}, {1}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(BM_small_push_rate)
    ->ArgNames({"nodes", "sealed", "lz4"})
    ->ArgsProduct({{1, 3}, {0, 1}, {0, 1}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace bench_batch_push
