// The writing thread's decoding rate: recorded exchange messages parsed as
// JSON and appended as rows to the column batches, on one thread, beside the
// rate of parsing the same bytes alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"

namespace {

std::vector<std::string> recorded_messages()
{
    const std::filesystem::path dir = std::filesystem::path{ZDR_SHARED_DIR} / "data" / "exchange";
    std::vector<std::string> lines;
    for (const auto& file : {dir / "btc-usd-2016-03-12" / "messages.jsonl", dir / "ticker-2021-04-17.jsonl"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

const std::vector<std::string>& messages()
{
    static const std::vector<std::string> m = recorded_messages();
    return m;
}

std::size_t total_bytes()
{
    std::size_t n = 0;
    for (const auto& m : messages()) n += m.size();
    return n;
}

void BM_DecodeIntoRows(benchmark::State& state)
{
    zdr::crypto_feed_options settings;
    settings.product = "BTC-USD";
    auto ring = std::make_unique<zdr::finance::coinbase::message_ring>();
    zdr::finance::coinbase::zdr_writer writer{settings, ring.get()};
    writer.orders_buy().reserve(writer.orders_buy_name(), 100000);
    writer.orders_sell().reserve(writer.orders_sell_name(), 100000);
    writer.trades().reserve(writer.trades_name(), 100000);
    writer.ticker().reserve(writer.ticker_name(), 100000);

    for (auto _ : state) {
        for (const auto& m : messages()) writer.process_bytes(m);
        state.PauseTiming();
        writer.orders_buy().clear();
        writer.orders_sell().clear();
        writer.trades().clear();
        writer.ticker().clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages().size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_DecodeIntoRows)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& m : messages()) {
            boost::system::error_code ec;
            auto v = boost::json::parse(m, ec);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages().size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

} // namespace
