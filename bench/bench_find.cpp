// FIND against three node doubles on loopback (in this process, so that
// their request counters can be read):
//
//   BM_find_tagged_entries   over 100,000 entries tagged all, every 100th
//                            one also tagged rare, written straight into
//                            the nodes:
//                            /0  FIND(TAG='all'): the 100,000 links of all
//                                drive and the kinds of their entries are
//                                read (100,000 entries found)
//                            /1  FIND(TAG='rare' AND TAG='all'): the 1,000
//                                links of rare drive, and the tags of the
//                                1,000 candidates are fetched to test all
//                            (The node double answers a listing by suffix
//                            by scanning every entry it holds, so the tags
//                            of all 100,000 entries would measure the
//                            double, not the client.)
//   BM_select_from_find      SELECT $table, v FROM FIND(TAG='small') over
//                            1,000 tables created through CREATE TABLE ...
//                            WITH TAGS, without rows: what is measured is the
//                            FIND, the column listing and the read requests
//                            of 1,000 tables
//
// Counters (per statement):
//   requests/node    requests that reached each node, on average
//   batches/node     batched messages that carried them, on average (goal:
//                    a handful, not one per entry)
//   entries          entries found (rows for the SELECT)
// The time per iteration is the time per statement.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/api/run_query.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/distributed/find_resolution.hpp"
#include "zdr/zdr_api.h"

namespace bench_find {

namespace {

using namespace zdr;
using zdr::test::node::node_cluster;
namespace node = zdr::test::node;

struct ring {
    ring()
    {
        node::node_options o;
        o.count = 3;
        cluster = std::make_unique<node_cluster>(o);
        client::handle_options options;
        options.client_max_parallelism = 3;
        options.timeout_ms = 60000;
        h = std::make_unique<client::handle>(options);
        const std::string uri = cluster->uri();
        if (h->connect(uri.c_str()) != zdr_e_ok) throw std::runtime_error("cannot connect to the node doubles");
    }

    void store(const std::string& name, std::uint8_t type)
    {
        node::entry e;
        e.name = name;
        e.type = type;
        cluster->owner_core(name).state<node::entry_store>().put(std::move(e));
    }

    void tag(const std::string& entry, const std::string& tag)
    {
        store(tag, node::entry_type::tag);
        store("..tag.'" + tag + "'.'" + entry + "'.tag", node::entry_type::tag_link);
    }

    void reset_counts()
    {
        for (std::size_t i = 0; i < cluster->size(); ++i) cluster->node(i).core().reset_operation_counts();
    }

    // Requests and batches of every operation, summed over the nodes.
    std::pair<std::uint64_t, std::uint64_t> counts()
    {
        std::uint64_t requests = 0, batches = 0;
        for (std::size_t i = 0; i < cluster->size(); ++i) {
            for (const auto& [op, n] : cluster->node(i).core().operation_counts()) {
                requests += n;
                batches += cluster->node(i).core().batch_count(op);
            }
        }
        return {requests, batches};
    }

    zdr_error_t query(const std::string& text, std::uint64_t& rows)
    {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = query::run_query(*h, text.data(), text.data() + text.size(), &result);
        rows = result != nullptr ? result->row_count : 0;
        if (result != nullptr) (void)query::release_query_result(*h, result);
        return code;
    }

    std::unique_ptr<node_cluster> cluster;
    std::unique_ptr<client::handle> h;
};

void report(benchmark::State& state, ring& r, std::uint64_t entries)
{
    const auto [requests, batches] = r.counts();
    const double per = static_cast<double>(state.iterations()) * static_cast<double>(r.cluster->size());
    state.counters["requests/node"] = static_cast<double>(requests) / per;
    state.counters["batches/node"] = static_cast<double>(batches) / per;
    state.counters["entries"] = static_cast<double>(entries);
}

void BM_find_tagged_entries(benchmark::State& state)
{
    static ring r;
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < 100000; ++i) {
            const std::string name = fmt::format("bench/entry/{}", i);
            r.store(name, node::entry_type::blob);
            r.tag(name, "all");
            if (i % 100 == 0) r.tag(name, "rare");
        }
        filled = true;
    }
    query::find_request request;
    if (state.range(0) == 1) request.criteria.push_back(query::find_request::tag{{std::string{"rare"}}});
    request.criteria.push_back(query::find_request::tag{{std::string{"all"}}});
    std::vector<std::string> messages;
    std::uint64_t found = 0;
    r.reset_counts();
    for (auto _ : state) {
        auto result = query::execute_find(*r.h, nullptr, request, {}, messages);
        if (!result) {
            state.SkipWithError(api_error_message(result.error()));
            return;
        }
        found = result->entries.size();
    }
    report(state, r, found);
}
BENCHMARK(BM_find_tagged_entries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_select_from_find(benchmark::State& state)
{
    static ring r;
    static bool filled = false;
    std::uint64_t rows = 0;
    if (!filled) {
        for (int i = 0; i < 1000; ++i) {
            const std::string create =
                fmt::format("CREATE TABLE small_{} ($timestamp TIMESTAMP, v DOUBLE) WITH TAGS = ['small']", i);
            if (const zdr_error_t e = r.query(create, rows); is_failure(e)) {
                state.SkipWithError(api_error_message(e));
                return;
            }
        }
        filled = true;
    }
    r.reset_counts();
    for (auto _ : state) {
        const zdr_error_t e = r.query("SELECT $table, v FROM FIND(TAG='small')", rows);
        if (is_failure(e)) {
            state.SkipWithError(api_error_message(e));
            return;
        }
    }
    report(state, r, rows);
}
BENCHMARK(BM_select_from_find)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

} // namespace bench_find
