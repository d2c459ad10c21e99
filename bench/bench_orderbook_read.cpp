// The reads of an ORDERBOOK over a month of stored order rows.
//
// BM_orderbook_month: 1,209,600 rows in one order table with the feed
// handler's columns (type and reason as symbols; one "received" row every
// 2 s over 28 days from 2024-01-01, 5-minute shards; the rows do
// not change the book, so the book stays empty and what the statement
// holds is what it reads), read by a weekly ORDERBOOK
// ((2024-01-01, 2024-02-01, 1w), no snapshot): one read of the day before
// the first point, then four of a week each (302,400 rows), each cut into
// chunks of 256 shards. The nodes run in a child process (forked before the
// handle exists, bench/support/forked_ring.hpp), so that this process's
// memory is the client's alone.
// Counters:
//   peak MiB        the rise of resident memory during the statement (peak
//                   resident size, reset before it through
//                   /proc/self/clear_refs, less the resident size before it)
//   week rows MiB   the rows of one week's read as the replay holds them
//                   (the nine order columns: time, side, type, reason, id,
//                   sequence, price, size, funds)
//   peak/week rows  the two above divided (goal: at most 2)
//   statement s     wall time of one statement
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/forked_ring.hpp"
#include "bench/support/process_memory.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/finance/order_columns.hpp"
#include "zdr/zdr_api.h"

namespace bench_orderbook_read {

namespace {

namespace node = zdr::test::node;

constexpr std::int64_t jan1 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::size_t month_rows = 28 * 86400 / 2;
constexpr std::size_t week_rows = 7 * 86400 / 2;
constexpr std::size_t rows_per_push = 100'000;

bool failed(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

std::string run(zdr_handle_t h, const std::string& statement)
{
    zdr_query_result_t* r = nullptr;
    const zdr_error_t code = zdr_query(h, statement.c_str(), &r);
    if (r != nullptr) (void)zdr_release(h, r);
    return failed(code)
               ? fmt::format("{}: {:#x} {}", statement, static_cast<std::uint32_t>(code), h->last_error().second)
               : std::string{};
}

std::string fill(zdr_handle_t h)
{
    for (const char* side : {"buy", "sell"}) {
        std::string e = run(h, fmt::format("CREATE TABLE \"month/orders_{}\" ($timestamp TIMESTAMP, type "
                                           "SYMBOL(coinbase_orders), order_id STRING, sequence INT64, reason "
                                           "SYMBOL(coinbase_reasons), price DOUBLE, funds DOUBLE, size DOUBLE) "
                                           "SHARD_SIZE = 5min",
                                           side));
        if (!e.empty()) return e;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t first = 0; first < month_rows; first += rows_per_push) {
        const std::size_t count = std::min(rows_per_push, month_rows - first);
        std::vector<zdr_timespec_t> ts(count);
        std::vector<std::string> ids(count);
        std::vector<zdr_string_t> type(count), order_id(count), reason(count);
        std::vector<std::int64_t> sequence(count);
        std::vector<double> price(count, nan), funds(count, 1), size(count, nan);
        for (std::size_t i = 0; i < count; ++i) {
            const auto row = static_cast<std::int64_t>(first + i);
            ts[i] = {jan1 + 2 * row, 0};
            ids[i] = fmt::format("00000000-0000-0000-0000-{:012d}", row);
            type[i] = {"received", 8};
            order_id[i] = {ids[i].data(), ids[i].size()};
            reason[i] = {"", 0};
            sequence[i] = row + 1;
        }
        const zdr_exp_batch_push_column_t columns[] = {
            {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
            {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
            {"price", zdr_column_type_double, price.data()},      {"funds", zdr_column_type_double, funds.data()},
            {"size", zdr_column_type_double, size.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "month/orders_buy";
        table.data = {count, 7, ts.data(), columns};
        const zdr_error_t code = zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, nullptr, 1);
        if (failed(code)) return fmt::format("push: {:#x}", static_cast<std::uint32_t>(code));
    }
    return {};
}

// The bytes a row takes in the order columns the replay applies.
constexpr double order_row_bytes = sizeof(zdr::timespec) + 2 * sizeof(std::int64_t) + 2 * sizeof(std::string) +
                                   sizeof(zdr::finance::order_id_bytes) + 3 * sizeof(double);

void BM_orderbook_month(benchmark::State& state)
{
    node::node_options options;
    options.count = 3;
    const zdr::bench::forked_ring nodes{options};
    if (nodes.uri().empty()) return state.SkipWithError("the node doubles did not start");
    zdr_handle_t h = nullptr;
    if (zdr_open(&h, 0) != zdr_e_ok) return state.SkipWithError("zdr_open");
    (void)zdr_option_set_timeout(h, 300000);
    if (zdr_connect(h, nodes.uri().c_str()) != zdr_e_ok) {
        (void)zdr_close(h);
        return state.SkipWithError("zdr_connect");
    }
    if (const std::string e = fill(h); !e.empty()) {
        (void)zdr_close(h);
        return state.SkipWithError(e.c_str());
    }
    const char* statement = "ORDERBOOK((SELECT * FROM \"month/orders_buy\"), (2024-01-01, 2024-02-01, 1w), "
                            "ENGINE = COINBASE, PRODUCT = 'MONTH-USD', MODE = COLLAPSED)";
    double peak = 0, seconds = 0;
    std::string why;
    for (auto _ : state) {
        zdr::bench::reset_peak_rss();
        const std::int64_t before = zdr::bench::status_kib("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h, statement, &r);
        const auto t1 = std::chrono::steady_clock::now();
        const std::int64_t high = zdr::bench::status_kib("VmHWM");
        if (r != nullptr) (void)zdr_release(h, r);
        if (code != zdr_e_ok) {
            why = fmt::format("{:#x} {}", static_cast<std::uint32_t>(code), h->last_error().second);
            break;
        }
        seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        peak = std::max(peak, static_cast<double>(high - before) * 1024.0);
    }
    (void)zdr_close(h);
    if (!why.empty()) return state.SkipWithError(why.c_str());
    const double week = static_cast<double>(week_rows) * order_row_bytes;
    state.counters["peak MiB"] = peak / (1024.0 * 1024.0);
    state.counters["week rows MiB"] = week / (1024.0 * 1024.0);
    state.counters["peak/week rows"] = peak / week;
    state.counters["statement s"] = seconds;
}

} // namespace

BENCHMARK(BM_orderbook_month)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace bench_orderbook_read
