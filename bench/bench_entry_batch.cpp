// A batch of small entry reads, as a reader fetching a small symbol table
// whole sends it: one read of a code entry per code of a table of 100
// symbols, against a ring of three node doubles on loopback, the handle's
// request context (its built-in properties and a statement's text) on every
// request.
//
//   build/100       the calling thread's part alone: the requests grouped by
//                   node, the context attached, each node's message made
//                   and encoded as the sender writes it
//   round_trip/N    the first N codes' reads sent through the loop and
//                   their replies read (entry_reads_ahead start and finish):
//                   5 as a LIMIT read's lookup of the codes it met, 32 and
//                   100 as a small table fetched whole
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/local_ring.hpp"
#include "zdr/chord/wire.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/entry_reads_ahead.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/requests/grouped_requests.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/node_batches.hpp"

namespace bench_entry_batch {

namespace {

using namespace zdr;
using namespace zdr::client;

constexpr int symbol_count = 100;
constexpr const char* table_name = "bench_batch_symbols";

struct fixture : zdr::bench::local_ring {
    std::vector<std::string> names;

    fixture()
    {
        // What a statement leaves in the context of the requests it sends.
        (void)h->properties().put("$query", "SELECT $timestamp, symbol, price, size FROM trades LIMIT 5");
        symbol_set symbols;
        for (int i = 0; i < symbol_count; ++i) symbols.insert("SYM" + std::to_string(1000 + i) + ".USDT");
        symbol_table_handle t{*h, table_name};
        if (t.insert_symbols(symbols) != zdr_e_ok) throw std::runtime_error("cannot make the symbol table");
        const std::string prefix = code_entry_prefix(table_name);
        for (int code = 0; code < symbol_count; ++code) names.push_back(prefix + code_text(code));
    }

    void bind(std::vector<batch_entry>& entries, std::size_t count = symbol_count) const
    {
        entries.assign(count, batch_entry{});
        for (std::size_t i = 0; i < count; ++i) {
            entries[i].kind = static_cast<std::int32_t>(batch_kind::get_blob);
            entries[i].result = zdr_e_uninitialized;
            entries[i].alias = names[i].c_str();
        }
    }
};

fixture& shared()
{
    static fixture f;
    return f;
}

void build(benchmark::State& state)
{
    fixture& f = shared();
    std::vector<batch_entry> entries;
    for (auto _ : state) {
        f.bind(entries);
        transaction_token token;
        if (chord::ring::build_transaction_token(token, *f.h, zdr::id{}, false, false) != zdr_e_ok) {
            state.SkipWithError("no ring");
            return;
        }
        const std::shared_ptr<grouping_record> record = make_grouping_record(token);
        if (group_named_requests_by_node(entries.data(), entries.size(), chord::flag_grouped, *record,
                                         chord::strict_grouping)) {
            state.SkipWithError("grouping failed");
            return;
        }
        routing::attach_request_context(*f.h, *record);
        std::size_t bytes = 0;
        for (routing::node_group& g : record->groups) {
            const chord::chord_message message = batch_message<entry_batch_policy>(g.batch);
            bytes += chord::encode_chord_message(message).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * symbol_count);
}

void round_trip(benchmark::State& state)
{
    fixture& f = shared();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<batch_entry> entries;
    for (auto _ : state) {
        f.bind(entries, count);
        {
            entry_reads_ahead ahead{*f.h};
            if (ahead.start(entries) != zdr_e_ok || ahead.finish() != zdr_e_ok) {
                state.SkipWithError("the reads failed");
                return;
            }
        }
        for (const batch_entry& e : entries) {
            if (e.result != zdr_e_ok) {
                state.SkipWithError("a code entry is missing");
                return;
            }
            if (e.p[0] != 0) f.h->tracker().untrack(e.pointer(0));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

BENCHMARK(build)->Name("build/100")->Unit(benchmark::kMicrosecond);
BENCHMARK(round_trip)->Name("round_trip")->Arg(5)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace bench_entry_batch
