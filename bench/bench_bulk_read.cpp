// The bulk reader's rows per second beside a plain SELECT of the same table
// in the same run, against three node doubles in a child process:
// 1,000,000 rows of (timestamp, double, int64, symbol), one row every 10 ms
// in five-minute shards (34 shards over the three nodes).
//
// Each iteration reads the whole table three ways, alternately:
//   bulk rows/s    the bulk reader's contents, 100,000 rows per fetch
//                  (COPY's batch size), each released after it was built
//   arrow rows/s   the same rows as Arrow C stream batches of 100,000 rows
//   select rows/s  `SELECT p, n, k FROM bulk_src` through zdr_query
//   x_select       bulk rows/s over select rows/s (more than 1: the bulk
//                  reader is faster than the SELECT road)
//   x_arrow        arrow rows/s over select rows/s
// The nodes lay out a table's rows at its first read after a change and keep
// them, so one untimed read of each kind runs first.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/query/distributed/bulk_arrow.hpp"
#include "zdr/zdr_api.h"

namespace bench_bulk_read {

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::size_t table_rows = 1'000'000;
constexpr std::size_t rows_per_push = 100'000;
constexpr std::uint64_t rows_per_fetch = 100'000;

using zdr::bench::api_failed;

class bulk_client : public zdr::bench::ring_client {
public:
    bool fill() { return ring_client::fill("bulk_src", table_rows, rows_per_push); }

    // Rows read, or 0 after a failure (the error set).
    std::size_t bulk(bool arrow)
    {
        query::bulk_reader* reader = nullptr;
        const query::bulk_read_table tables[] = {{"bulk_src"}};
        const char* columns[] = {"p", "n", "k"};
        try {
            const zdr_error_t e = query::bulk_reader_create(*h_, columns, tables, &reader);
            if (e != zdr_e_ok) {
                (void)fail("bulk reader", e);
                return 0;
            }
        } catch (const zdr::api_exception& x) {
            error_ = x.message();
            return 0;
        }
        std::size_t rows = 0;
        for (;;) {
            if (arrow) {
                ArrowArrayStream* stream = nullptr;
                const zdr_error_t e = query::fetch_arrow_stream(*reader, &stream, rows_per_fetch);
                if (e == zdr_e_iterator_end) break;
                if (e != zdr_e_ok) {
                    (void)fail("arrow fetch", e);
                    return 0;
                }
                ArrowArray batch{};
                while (stream->get_next(stream, &batch) == 0 && batch.release != nullptr) {
                    rows += static_cast<std::size_t>(batch.length);
                    batch.release(&batch);
                }
                h_->tracker().untrack(stream);
            } else {
                query::bulk_reader_content* content = nullptr;
                const zdr_error_t e = query::bulk_reader_fetch(reader, &content, rows_per_fetch);
                if (e == zdr_e_iterator_end) break;
                if (e != zdr_e_ok) {
                    (void)fail("fetch", e);
                    return 0;
                }
                rows += static_cast<std::size_t>(content->row_count);
                h_->tracker().untrack(content);
            }
        }
        h_->tracker().untrack(reader);
        return rows;
    }

    std::size_t select()
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h_, "SELECT p, n, k FROM bulk_src", &r);
        const std::size_t rows = r != nullptr ? static_cast<std::size_t>(r->row_count) : 0;
        if (r != nullptr) (void)zdr_release(h_, r);
        if (api_failed(code)) {
            (void)fail("select", code);
            return 0;
        }
        return rows;
    }
};

template <typename F>
double seconds_of(F&& f, std::size_t& rows)
{
    const auto start = std::chrono::steady_clock::now();
    rows = f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_bulk_read_vs_select(benchmark::State& state)
{
    bulk_client client;
    if (!client.error().empty() || !client.fill()) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    std::size_t rows = 0;
    if (client.bulk(false) != table_rows || client.bulk(true) != table_rows || client.select() != table_rows) {
        state.SkipWithError(("untimed reads: " + client.error()).c_str());
        return;
    }
    double bulk_s = 0;
    double arrow_s = 0;
    double select_s = 0;
    double total = 0;
    for (auto _ : state) {
        bulk_s += seconds_of([&] { return client.bulk(false); }, rows);
        if (rows != table_rows) return state.SkipWithError(client.error().c_str());
        arrow_s += seconds_of([&] { return client.bulk(true); }, rows);
        if (rows != table_rows) return state.SkipWithError(client.error().c_str());
        select_s += seconds_of([&] { return client.select(); }, rows);
        if (rows != table_rows) return state.SkipWithError(client.error().c_str());
        total += static_cast<double>(table_rows);
    }
    state.counters["bulk rows/s"] = bulk_s > 0 ? total / bulk_s : 0.0;
    state.counters["arrow rows/s"] = arrow_s > 0 ? total / arrow_s : 0.0;
    state.counters["select rows/s"] = select_s > 0 ? total / select_s : 0.0;
    state.counters["x_select"] = bulk_s > 0 ? select_s / bulk_s : 0.0;
    state.counters["x_arrow"] = arrow_s > 0 ? select_s / arrow_s : 0.0;
}

} // namespace

BENCHMARK(BM_bulk_read_vs_select)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace bench_bulk_read
