// Blob writes against a ring of three node doubles on loopback: one
// update at a time through the attempt loop (synchronous), and 64 updates per
// operation grouped per node and sent in parallel (batched). Values of 100
// bytes and of 64 KiB; items per second are blob writes per second.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/client/bodies/entry_requests.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/routing/blob_requests.hpp"
#include "zdr/client/routing/node_batches.hpp"
#include "zdr/network/endpoint.hpp"

namespace bench_blob_requests {

namespace {

using namespace zdr;
using zdr::test::node::node_cluster;
using zdr::test::node::node_options;

// Holds the ring and the connected client that both benchmarks use. The constructor starts the
// cluster first, because connecting needs its URI. Members are destroyed in reverse order of
// declaration, so the handle goes before the nodes it is connected to; keep `h` declared after
// `cluster`.
struct setup {
    setup()
    {
        node_options o;
        o.count = 3;
        cluster = std::make_unique<node_cluster>(o);
        client::handle_options options;
        options.client_max_parallelism = 3;
        h = std::make_unique<client::handle>(options);
        const std::string uri = cluster->uri();
        if (h->connect(uri.c_str()) != zdr_e_ok) throw std::runtime_error("cannot connect to the node doubles");
    }

    std::unique_ptr<node_cluster> cluster;
    std::unique_ptr<client::handle> h;
};

// Built on the first call and then shared by both benchmarks at both value sizes, so blobs written
// by one run are still there for the next. If the constructor throws, the static stays
// uninitialised and the next call tries again.
setup& get()
{
    static setup s;
    return s;
}

std::vector<std::string> make_names(std::size_t n, const char* stem)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back(std::string{stem} + std::to_string(i));
    return names;
}

void BM_blob_update_synchronous(benchmark::State& state)
{
    setup& s = get();
    const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
    const std::vector<std::string> names = make_names(64, "bench/sync/");
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps after 64 names: iteration 64 writes "bench/sync/0" again, so later
        // iterations write to names already used.
        const zdr_error_t e = client::blob_update(*s.h, names[i++ % names.size()], value);
        if (is_failure(e)) state.SkipWithError(api_error_message(e));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Checks every reply of a node.
struct check_errors_policy {
    struct state_type {
        std::mutex lock;
    };
    static constexpr bool idempotent = false;
    // Returns the first failed reply's error in reply order, and a default-constructed code when
    // none failed or there are no replies.
    static client::routing::error_code consume(state_type&, const client::routing::carrier_batch&,
                                               const chord::carrier_replies& replies)
    {
        for (const auto& r : replies)
            if (r.result.error.failed()) return r.result.error;
        return {};
    }
};

void BM_blob_update_batched(benchmark::State& state)
{
    setup& s = get();
    constexpr std::size_t per_operation = 64;
    const std::string value(static_cast<std::size_t>(state.range(0)), 'v');
    std::vector<std::string> wire = make_names(per_operation, "bench/batch/");
    // The encoded request carries the name with a trailing zero byte, added once here, outside the
    // timed loop.
    for (std::string& n : wire) n.push_back('\0');
    for (auto _ : state) {
        // Copying the ring, encoding and grouping are repeated for each operation, so their cost
        // is part of the measured time.
        auto record = std::make_shared<client::routing::grouping_record>();
        record->ring = s.h->cluster().ring_copy();
        for (std::size_t i = 0; i < per_operation; ++i) {
            client::client_request m = client::encode_request_message(
                client::blob_write_body{client::request_blob_update, wire[i], value, {}});
            // Drops the trailing zero again, so the ID and the grouping use the bare name:
            // "bench/batch/0" is 14 bytes in `wire` and 13 here.
            const std::string_view name{wire[i].data(), wire[i].size() - 1};
            auto request = client::routing::make_carrier_request(zdr::id_of_name(name), i, {}, 0, m);
            // Must follow `make_carrier_request`, which reads `m`; the record then owns the
            // buffer.
            record->payloads.push_back(std::move(m.buffer));
            if (client::routing::group_by_entry(*record, std::string{name}, std::move(request)).failed())
                state.SkipWithError("grouping failed");
        }
        check_errors_policy::state_type policy;
        if (client::run_node_request_batch<check_errors_policy>(*s.h, record, policy).failed())
            state.SkipWithError("batch failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(per_operation));
    // One operation at 100 bytes counts 64 items and 6,400 bytes of values, names excluded.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(per_operation) * state.range(0));
}

BENCHMARK(BM_blob_update_synchronous)->Arg(100)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_blob_update_batched)->Arg(100)->Arg(64 * 1024)->UseRealTime();

} // namespace

} // namespace bench_blob_requests
