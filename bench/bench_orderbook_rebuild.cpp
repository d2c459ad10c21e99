// Rebuilding the exchange's order book from stored data.
//
// BM_ReplayOneDay: the engine's replay of order columns over a generated
// one-day stream of 10,000,000 order events (received, open, change, match,
// done, as the exchange's full channel sends them; timestamps spread over 24
// hours), applied in chunks of 1,000,000 rows onto a book that starts with
// about 20,000 resting orders a side. The rows hold their ids as the order
// table reader delivers them (read into bytes). Only the replay calls are
// timed (the columns are built between them). Counters: events/s (goal: 5
// million), and events per second of the thread's processor time.
//
// BM_RebuildRecording: the book at the end of the recorded BTC-USD data, as
// ORDERBOOK rebuilds it: the stored snapshot restored (argument 0: the engine's
// snapshot blob, as the feed handler stores it; 1: the exchange's level-3
// reply read anew), the two order tables' rows ordered and merged by
// sequence, and replayed. Reading the files, building the blob and the
// stored rows happen in the setup; each iteration times the rebuild alone.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "bench/support/order_ids.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/finance/crypto/coinbase/messages.hpp"
#include "zdr/finance/order_columns.hpp"
#include "zdr/finance/orderbook/order_table_source.hpp"

namespace bench_orderbook_rebuild {

namespace {

using namespace zdr::finance;
using namespace zdr::finance::coinbase;

constexpr std::size_t day_events = 10'000'000;
constexpr std::size_t chunk_events = 1'000'000;
constexpr std::size_t resting_per_side = 20'000;
constexpr std::int64_t day_start = 1'709'251'200; // 2024-03-01T00:00:00Z
constexpr std::int64_t mid_cents = 4'000'000;     // 40,000.00

using order_id_bytes_column = std::vector<order_id_bytes>;

// Nine empty columns with the ids as the order-table reader delivers them.
order_columns stored_columns()
{
    order_columns c = make_order_columns();
    c[order_column_index::order_id] = order_id_bytes_column{};
    return c;
}

struct resting_order {
    order_id id;
    bool buy;
    double price;
    double size;
};

// The exchange's order events of one day, produced chunk by chunk as stored
// order columns. Each order is received, then opened (nine in ten; the rest
// are filled at once: a match, then done), changed now and then, partly
// matched now and then, and finally done (canceled, or filled after a match).
class day_stream {
public:
    day_stream() : rng_{2024} {}

    // Opens the starting book: `resting_per_side` orders a side around the mid.
    void open_book(execution_engine& e)
    {
        for (std::size_t i = 0; i < 2 * resting_per_side; ++i) {
            book_event ev;
            ev.sequence = ++sequence_;
            ev.type = static_cast<std::int8_t>(order_record_type::open);
            const resting_order o = new_order();
            ev.id = o.id;
            ev.side = o.buy ? 2 : 1;
            ev.price = o.price;
            ev.size = o.size;
            (void)e.apply(ev);
            resting_.push_back(o);
        }
        e.sequence = sequence_;
    }

    // The next `count` events as order columns.
    order_columns next(std::size_t count)
    {
        namespace ix = order_column_index;
        order_columns c = stored_columns();
        for (auto& column : c) std::visit([&](auto& v) { v.reserve(count); }, column);
        auto& ts = std::get<2>(c[ix::timestamp]);
        auto& buy = std::get<1>(c[ix::buy]);
        auto& type = std::get<3>(c[ix::type]);
        auto& reason = std::get<3>(c[ix::reason]);
        auto& id = std::get<order_id_bytes_column>(c[ix::order_id]);
        auto& seq = std::get<1>(c[ix::sequence]);
        auto& price = std::get<0>(c[ix::price]);
        auto& size = std::get<0>(c[ix::size]);
        auto& funds = std::get<0>(c[ix::funds]);
        const auto row = [&](const char* kind, const char* why, const resting_order& o, double sz) {
            const auto n = static_cast<std::int64_t>(emitted_++);
            // 10,000,000 events in 86,400 s: one every 8.64 ms.
            ts.push_back({day_start + n * 864 / 100'000, (n * 864 % 100'000) * 100'000});
            buy.push_back(o.buy ? 1 : 0);
            type.emplace_back(kind);
            reason.emplace_back(why);
            id.push_back(zdr::bench::read_bytes_of(o.id));
            seq.push_back(static_cast<std::int64_t>(++sequence_));
            price.push_back(o.price);
            size.push_back(sz);
            funds.push_back(std::numeric_limits<double>::quiet_NaN());
        };
        std::uniform_int_distribution<int> percent(0, 99);
        while (ts.size() + 3 <= count) {
            const int p = percent(rng_);
            if (resting_.size() < 2 * resting_per_side && p < 50) {
                const resting_order o = new_order();
                row("limit", "", o, o.size); // the feed handler stores a received order under its order type
                if (percent(rng_) < 90) {
                    row("open", "", o, o.size);
                    resting_.push_back(o);
                } else {
                    row("match", "", o, o.size);
                    row("done", "filled", o, 0);
                }
            } else if (p < 60) {
                resting_order& o = pick();
                o.size *= 0.5;
                row("change", "", o, o.size);
            } else if (p < 65) {
                // A partial fill: the maker keeps resting with what is left.
                resting_order& o = pick();
                row("match", "", o, o.size * 0.25);
                o.size *= 0.75;
            } else if (p < 70) {
                const std::size_t k = pick_index();
                row("match", "", resting_[k], resting_[k].size);
                row("done", "filled", resting_[k], 0);
                resting_[k] = resting_.back();
                resting_.pop_back();
            } else {
                const std::size_t k = pick_index();
                row("done", "canceled", resting_[k], resting_[k].size);
                resting_[k] = resting_.back();
                resting_.pop_back();
            }
        }
        return c;
    }

private:
    resting_order new_order()
    {
        std::uniform_int_distribution<int> offset(1, 500), coin(0, 1), lots(1, 400);
        resting_order o;
        o.id = zdr::bench::random_order_id(rng_);
        o.buy = coin(rng_) == 0;
        const std::int64_t cents = o.buy ? mid_cents - offset(rng_) : mid_cents + offset(rng_);
        o.price = static_cast<double>(cents) / 100;
        o.size = lots(rng_) * 0.0125;
        return o;
    }
    std::size_t pick_index() { return std::uniform_int_distribution<std::size_t>(0, resting_.size() - 1)(rng_); }
    resting_order& pick() { return resting_[pick_index()]; }

    std::mt19937_64 rng_;
    std::vector<resting_order> resting_;
    std::uint64_t sequence_ = 1'000'000;
    std::size_t emitted_ = 0;
};

// The thread's processor time in seconds: unlike the wall clock it does not
// count the time the thread waits for a core, which on a shared machine
// varies from run to run.
double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_ReplayOneDay(benchmark::State& state)
{
    std::uint64_t applied = 0, events = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        day_stream stream;
        auto engine = std::make_unique<execution_engine>();
        stream.open_book(*engine);
        double seconds = 0;
        for (std::size_t done = 0; done < day_events; done += chunk_events) {
            const order_columns chunk = stream.next(chunk_events);
            const auto start = std::chrono::steady_clock::now();
            const double cpu_start = thread_seconds();
            const replay_summary s = engine->replay(chunk);
            cpu_seconds += thread_seconds() - cpu_start;
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            applied += s.applied;
            events += order_columns_row_count(chunk);
        }
        state.SetIterationTime(seconds);
        benchmark::DoNotOptimize(engine->best_bid());
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["events/cpu-s"] = cpu_seconds > 0 ? static_cast<double>(events) / cpu_seconds : 0;
    state.counters["applied %"] = events != 0 ? 100.0 * static_cast<double>(applied) / static_cast<double>(events) : 0;
}
BENCHMARK(BM_ReplayOneDay)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The order ids of fetched rows taken from their text buffers (36 characters
// and a trailing zero, as nodes send them), 1,000,000 a run. Argument 0: each
// copied into its own text, as the order-table reader did before; 1: read
// into 16 bytes, as it does now. The reading moved here from the replay.
void BM_ReadOrderIds(benchmark::State& state)
{
    constexpr std::size_t count = 1'000'000;
    static const std::vector<std::shared_ptr<const zdr::buffer>> buffers = [] {
        std::mt19937_64 rng(7);
        std::vector<std::shared_ptr<const zdr::buffer>> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string text = boost::uuids::to_string(zdr::bench::random_order_id(rng));
            auto b = std::make_shared<zdr::buffer>();
            b->append(text.data(), text.size() + 1);
            out.push_back(std::move(b));
        }
        return out;
    }();
    const bool read = state.range(0) == 1;
    for (auto _ : state) {
        if (read) {
            benchmark::DoNotOptimize(read_order_ids(buffers));
        } else {
            std::vector<std::string> texts;
            texts.reserve(buffers.size());
            for (const auto& b : buffers) texts.emplace_back(reinterpret_cast<const char*>(b->data()), b->size() - 1);
            benchmark::DoNotOptimize(texts);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ReadOrderIds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The recording as the feed handler stores it: the level-3 reply it loads
// (and its engine's snapshot blob), and the order rows of its two tables,
// one per side, each in sequence order. Match messages go to the trades
// table, not to these.
struct recording {
    boost::json::value book;
    std::vector<std::uint8_t> blob;
    order_columns buys = stored_columns();
    order_columns sells = stored_columns();
    std::string error; // why the recording could not be read
};

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void append_stored_row(order_columns& c, const boost::json::object& m)
{
    namespace ix = order_column_index;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string type(m.at("type").as_string());
    const auto text = [&](const char* name) {
        const auto* v = m.if_contains(name);
        return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    const bool received = type == "received";
    std::get<2>(c[ix::timestamp]).push_back(parse_time(text("time")));
    std::get<1>(c[ix::buy]).push_back(text("side") == "buy" ? 1 : 0);
    std::get<3>(c[ix::type]).push_back(received ? text("order_type") : type); // a received order under its type
    std::get<3>(c[ix::reason]).push_back(type == "done" ? text("reason") : "");
    std::get<order_id_bytes_column>(c[ix::order_id]).push_back(read_order_id(text("order_id")));
    std::get<1>(c[ix::sequence]).push_back(m.at("sequence").as_int64());
    std::get<0>(c[ix::price]).push_back(parse_double(m, type == "activate" ? "stop_price" : "price"));
    const char* size = received || type == "activate" ? "size" : type == "change" ? "new_size" : "remaining_size";
    std::get<0>(c[ix::size]).push_back(parse_double(m, size));
    std::get<0>(c[ix::funds]).push_back(received ? parse_double(m, "funds") : nan);
}

const recording& recorded()
{
    static const recording r = [] {
        recording out;
        const std::string folder = std::string(ZDR_SHARED_DIR) + "/data/exchange/btc-usd-2016-03-12/";
        try {
            out.book = boost::json::parse(file_text(folder + "book.json"));
            execution_engine e;
            if (!e.load_snapshot({1, 0}, out.book)) throw std::runtime_error("the level-3 book does not load");
            (void)e.serialize([&](std::span<const std::uint8_t> body) {
                out.blob.assign(body.begin(), body.end());
                return boost::system::error_code{};
            });
            std::ifstream in(folder + "messages.jsonl");
            for (std::string line; std::getline(in, line);) {
                if (line.empty()) continue;
                const auto message = boost::json::parse(line);
                const auto& m = message.as_object();
                const std::string_view type = m.at("type").as_string();
                if (type == "match" || type == "error" || type == "subscriptions" || type == "ticker") continue;
                const auto* side = m.if_contains("side");
                append_stored_row(
                    side != nullptr && side->is_string() && side->as_string() == "buy" ? out.buys : out.sells, m);
            }
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        if (out.error.empty() && order_columns_row_count(out.buys) + order_columns_row_count(out.sells) == 0)
            out.error = "no order rows in the recording";
        return out;
    }();
    return r;
}

void BM_RebuildRecording(benchmark::State& state)
{
    const recording& r = recorded();
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const bool from_reply = state.range(0) == 1;
    std::uint64_t rows = 0;
    for (auto _ : state) {
        // Copies of the stored tables, as a read would deliver them.
        order_columns buys = r.buys, sells = r.sells;
        const auto start = std::chrono::steady_clock::now();
        execution_engine e;
        const bool restored = from_reply ? e.load_snapshot({1, 0}, r.book) : !e.deserialize(r.blob);
        sort_order_rows(buys);
        sort_order_rows(sells);
        const std::size_t before = order_columns_row_count(buys);
        bool merged = true;
        for (std::size_t i = 0; i < order_column_index::count; ++i)
            merged = merged && append_order_column(buys[i], sells[i]) == zdr_e_ok;
        merge_order_runs(buys, before);
        const replay_summary s = e.replay(buys);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!restored || !merged || s.applied == 0 || s.unsound_sequence != 0) {
            state.SkipWithError("the recording could not be rebuilt");
            return;
        }
        rows += order_columns_row_count(buys);
        benchmark::DoNotOptimize(e.best_bid());
    }
    state.counters["rows"] = static_cast<double>(order_columns_row_count(r.buys) + order_columns_row_count(r.sells));
    state.counters["orders"] = static_cast<double>(r.book.as_object().at("bids").as_array().size() +
                                                   r.book.as_object().at("asks").as_array().size());
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RebuildRecording)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace bench_orderbook_rebuild
