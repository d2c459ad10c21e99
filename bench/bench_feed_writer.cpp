// The writing thread's decoding rate: recorded exchange messages parsed as
// JSON and appended as rows to the column batches, on one thread, beside two
// baselines on the same bytes: parsing alone, and a plain Boost.JSON parse
// that extracts the members a row needs (texts as views, numbers read from
// their texts) without checking or storing them. The figure to watch is
// DecodeIntoRows against ParseAndExtract, as a ratio of the two rates
// measured in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <charconv>

#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"

namespace bench_feed_writer {

namespace {

// Joins the two recordings into one list, the first file's messages before the second's, so that a
// pass over the list replays each file in its recorded order. Blank lines are dropped, and a file
// that cannot be opened adds no messages.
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

// Read from disk on the first call and kept until the program ends, so the three benchmarks work
// on the same strings.
const std::vector<std::string>& messages()
{
    static const std::vector<std::string> m = recorded_messages();
    return m;
}

// Bytes of one pass over the messages. The line ends are not counted, since getline removes them.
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
    // The writer gets a plain pointer while the unique_ptr keeps ownership. The ring is declared
    // first so that it is destroyed after the writer.
    zdr::finance::coinbase::zdr_writer writer{settings, ring.get()};
    // Room for 100,000 rows per batch is requested before the timed loop starts.
    writer.orders_buy().reserve(writer.orders_buy_name(), 100000);
    writer.orders_sell().reserve(writer.orders_sell_name(), 100000);
    writer.trades().reserve(writer.trades_name(), 100000);
    writer.ticker().reserve(writer.ticker_name(), 100000);

    for (auto _ : state) {
        for (const auto& m : messages()) writer.process_bytes(m);
        // The batches are emptied with the clock stopped. Without this, rows would pile up from
        // one iteration to the next.
        state.PauseTiming();
        writer.orders_buy().clear();
        writer.orders_sell().clear();
        writer.trades().clear();
        writer.ticker().clear();
        state.ResumeTiming();
    }
    // One iteration is a full pass, so 10 iterations over 500 messages count as 5,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages().size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_DecodeIntoRows)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& m : messages()) {
            // With an error code passed in, a malformed message yields a null value instead of an
            // exception.
            boost::system::error_code ec;
            auto v = boost::json::parse(m, ec);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages().size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);

// What a minimal decoder of the same messages costs.
struct extracted {
    std::string_view type, time, side, order_id, text;
    std::int64_t sequence = 0, trade_id = 0;
    double numbers[8] = {};
};

// Gives 0 when the key is absent or its value is not a JSON string: "437.5" in quotes gives 437.5,
// a bare 437.5 gives 0. Text that from_chars cannot read also leaves 0.
double number_of(const boost::json::object& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    if (v == nullptr || !v->is_string()) return 0;
    const auto& s = v->get_string();
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

std::string_view text_of(const boost::json::object& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    return v != nullptr && v->is_string() ? std::string_view{v->get_string()} : std::string_view{};
}

// Reads only numbers that were parsed as int64. A quoted number, a fraction or an absent key gives
// 0.
std::int64_t integer_of(const boost::json::object& o, std::string_view key)
{
    const auto* v = o.if_contains(key);
    return v != nullptr && v->is_int64() ? v->get_int64() : 0;
}

void BM_ParseAndExtract(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& m : messages()) {
            boost::system::error_code ec;
            const auto v = boost::json::parse(m, ec);
            const auto* o = v.if_object();
            // A failed parse ends here too, as its null value is not an object.
            if (o == nullptr) continue;
            extracted e;
            // The type must be read first, because it selects the keys used below.
            e.type = text_of(*o, "type");
            e.time = text_of(*o, "time");
            e.side = text_of(*o, "side");
            e.order_id = text_of(*o, "order_id");
            e.text = text_of(*o, e.type == "done" ? "reason" : "order_type");
            e.sequence = integer_of(*o, "sequence");
            e.trade_id = integer_of(*o, "trade_id");
            e.numbers[0] = number_of(*o, "price");
            e.numbers[1] = number_of(*o, "size");
            // Slots 2 and 3 depend on the type: best bid and ask for a ticker, funds and remaining
            // size otherwise.
            e.numbers[2] = number_of(*o, e.type == "ticker" ? "best_bid" : "funds");
            e.numbers[3] = number_of(*o, e.type == "ticker" ? "best_ask" : "remaining_size");
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages().size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ParseAndExtract)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace bench_feed_writer
