// The order book of the exchange engine: loading a level-3 book, applying order
// events, replaying stored order columns and the snapshot blob.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/value.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "bench/support/order_ids.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/finance/order_columns.hpp"

namespace bench_order_book {

namespace {

using namespace zdr::finance;
using namespace zdr::finance::coinbase;

// Four orders share a price, so each side spans 25,000 price levels: bids run from 40,000.00 down
// to 39,750.01, asks from 40,000.01 up to 40,250.00.
constexpr std::size_t orders_per_side = 100'000;
// The snapshot's sequence. event_stream counts on from it, so its first event is 1,000,001 and
// follows the loaded book without a gap.
constexpr std::uint64_t book_sequence = 1'000'000;

// Adding 100 and dropping the first digit keeps the leading zero of the cents: 4,000,005 gives
// "105", then "05", so "40000.05". Holds for non-negative amounts only.
std::string price_text(std::int64_t cents)
{
    return std::to_string(cents / 100) + "." + std::to_string(100 + cents % 100).substr(1);
}

// A level-3 reply: bids below 40,000.00, asks above, a few orders per cent.
const boost::json::value& level3_book()
{
    // Built once, on the first call, from a fixed seed. Callers fetch it before their timed loop,
    // so generating the JSON is not measured.
    static const boost::json::value book = [] {
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<int> size(1, 100000);
        boost::json::object obj;
        obj["sequence"] = book_sequence;
        for (const bool bids : {true, false}) {
            boost::json::array side;
            side.reserve(orders_per_side);
            for (std::size_t i = 0; i < orders_per_side; ++i) {
                const auto level = static_cast<std::int64_t>(i / 4);
                const std::int64_t cents = bids ? 4'000'000 - level : 4'000'001 + level;
                side.push_back(boost::json::array{price_text(cents), std::to_string(size(rng)) + ".125",
                                                  boost::uuids::to_string(zdr::bench::random_order_id(rng))});
            }
            obj[bids ? "bids" : "asks"] = std::move(side);
        }
        return boost::json::value(std::move(obj));
    }();
    return book;
}

void BM_LoadLevel3Book(benchmark::State& state)
{
    const auto& book = level3_book();
    for (auto _ : state) {
        // A new engine each time, so every load starts from an empty book; its construction and
        // destruction count in the measured time.
        execution_engine e;
        benchmark::DoNotOptimize(e.load_snapshot({1, 0}, book));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * orders_per_side));
}
BENCHMARK(BM_LoadLevel3Book)->Unit(benchmark::kMillisecond);

// A stream of events near the top of the book: each new order is received,
// opened, changed once in a while and finally done, like the exchange's feed.
std::vector<book_event> event_stream(std::size_t count)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> offset(0, 200), coin(0, 9);
    std::vector<book_event> events;
    std::vector<book_event> resting;
    std::uint64_t seq = book_sequence;
    // A pass adds one event or, for a new order, two. Each event takes the next sequence number,
    // so 200,000 events end at 1,200,000.
    while (events.size() < count) {
        book_event e;
        e.sequence = ++seq;
        // Above 500 resting orders an existing one must be picked, which caps the list at 501.
        // Below that, four passes in ten pick one, and an empty list always leads to a new order.
        if (resting.size() > 500 || (!resting.empty() && coin(rng) < 4)) {
            std::uniform_int_distribution<std::size_t> pick(0, resting.size() - 1);
            const std::size_t k = pick(rng);
            e = resting[k];
            // The copy brought along the sequence of the order's open event; without this the
            // stream would step backwards.
            e.sequence = seq;
            if (coin(rng) == 0) {
                e.type = static_cast<std::int8_t>(order_record_type::change);
                e.size *= 0.5;
                // The halved size is kept, so repeated changes go on from it: 1.5, 0.75, 0.375.
                resting[k].size = e.size;
            } else {
                e.type = static_cast<std::int8_t>(order_record_type::done);
                e.reason = 1;
                // The last entry fills the gap, which removes the order in constant time; picks
                // are random, so the list's order does not matter.
                resting[k] = resting.back();
                resting.pop_back();
            }
        } else {
            e.id = zdr::bench::random_order_id(rng);
            e.side = coin(rng) < 5 ? 2 : 1;
            // Side 2 is a buy. Bids fall between 39,998.00 and 40,000.00 and asks between
            // 40,000.01 and 40,002.01, so the two sides never cross.
            const std::int64_t cents = e.side == 2 ? 4'000'000 - offset(rng) : 4'000'001 + offset(rng);
            e.price = static_cast<double>(cents) / 100;
            e.size = 1.5;
            e.type = static_cast<std::int8_t>(order_record_type::received);
            // The received event is pushed here; the same order, now as open with the next
            // sequence, goes through the shared push below.
            events.push_back(e);
            e.sequence = ++seq;
            e.type = static_cast<std::int8_t>(order_record_type::open);
            resting.push_back(e);
        }
        events.push_back(e);
    }
    // A received and open pair can overshoot by one event, which is cut off here.
    events.resize(count);
    return events;
}

std::vector<std::uint8_t> loaded_blob()
{
    execution_engine e;
    e.load_snapshot({1, 0}, level3_book());
    std::vector<std::uint8_t> blob;
    (void)e.serialize([&](std::span<const std::uint8_t> body) {
        blob.assign(body.begin(), body.end());
        return boost::system::error_code{};
    });
    return blob;
}

void BM_ApplyEvents(benchmark::State& state)
{
    // Static because the benchmark library may call this function several times while it settles
    // the iteration count; stream and blob are built just once.
    static const std::vector<book_event> events = event_stream(200'000);
    static const std::vector<std::uint8_t> blob = loaded_blob();
    execution_engine e;
    for (auto _ : state) {
        // The previous pass left the engine at the stream's end, so the loaded book is restored,
        // untimed, before the events start again at 1,000,001.
        state.PauseTiming();
        (void)e.deserialize(blob);
        state.ResumeTiming();
        for (const auto& ev : events) {
            if (e.apply(ev)) {
                // Done by the caller, and only for events that apply reports as taken.
                e.sequence = ev.sequence;
                e.record_top_of_book(ev.timestamp);
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_ApplyEvents)->Unit(benchmark::kMillisecond);

// The same events as stored order columns. Argument 0: ids as texts, read
// on the way; 1: ids read into bytes, as the order-table reader delivers them.
order_columns columns_of(const std::vector<book_event>& events, bool read_ids)
{
    namespace ix = order_column_index;
    // Indexed by the event's numeric type, so the order here must match the values of
    // order_record_type.
    const char* names[] = {"received", "open", "done", "match", "change"};
    order_columns c = make_order_columns();
    // Switches the column to its byte form before the first row; the std::get calls below throw if
    // the column holds another alternative.
    if (read_ids) c[ix::order_id] = std::vector<order_id_bytes>{};
    for (const auto& ev : events) {
        // Every event appends exactly one value to each of the nine columns, which keeps the rows
        // aligned by index.
        std::get<2>(c[ix::timestamp]).push_back(ev.timestamp);
        std::get<1>(c[ix::buy]).push_back(ev.side == 2 ? 1 : 0);
        std::get<3>(c[ix::type]).push_back(names[ev.type]);
        std::get<3>(c[ix::reason]).push_back(ev.reason == 1 ? "canceled" : "");
        if (read_ids)
            std::get<std::vector<order_id_bytes>>(c[ix::order_id]).push_back(zdr::bench::read_bytes_of(ev.id));
        else
            std::get<3>(c[ix::order_id]).push_back(boost::uuids::to_string(ev.id));
        std::get<1>(c[ix::sequence]).push_back(static_cast<std::int64_t>(ev.sequence));
        std::get<0>(c[ix::price]).push_back(ev.price);
        std::get<0>(c[ix::size]).push_back(ev.size);
        std::get<0>(c[ix::funds]).push_back(0);
    }
    return c;
}

void BM_ReplayColumns(benchmark::State& state)
{
    static const std::vector<book_event> events = event_stream(200'000);
    static const std::vector<std::uint8_t> blob = loaded_blob();
    // Depends on the argument, so it cannot be static like the events; it is built before timing
    // starts.
    const order_columns columns = columns_of(events, state.range(0) == 1);
    execution_engine e;
    for (auto _ : state) {
        state.PauseTiming();
        (void)e.deserialize(blob);
        state.ResumeTiming();
        benchmark::DoNotOptimize(e.replay(columns));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_ReplayColumns)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SerializeBook(benchmark::State& state)
{
    execution_engine e;
    e.load_snapshot({1, 0}, level3_book());
    std::size_t bytes = 0;
    for (auto _ : state) {
        (void)e.serialize([&](std::span<const std::uint8_t> body) {
            // Only the size is noted, so the measured time holds no copy of the blob, unlike
            // loaded_blob.
            bytes = body.size();
            return boost::system::error_code{};
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SerializeBook)->Unit(benchmark::kMillisecond);

void BM_DeserializeBook(benchmark::State& state)
{
    const std::vector<std::uint8_t> blob = loaded_blob();
    for (auto _ : state) {
        // Restores into a new engine each time, whereas the event benchmarks reuse one.
        execution_engine e;
        benchmark::DoNotOptimize(e.deserialize(blob));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_DeserializeBook)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_order_book
