// The main job end to end, in one process: the local exchange replays the
// recorded messages (looped to at least 1,000,000) over TLS as fast as the
// client reads; the feed handler's application object (the same code the
// program runs: stream, ring, writing thread, timed batch pushes through the
// C API) stores them into a ring of three node doubles, clear or sealed;
// the exchange closes the websocket after the last message, which ends the
// run once every row is pushed.
//
// One iteration is one whole run. Its time runs from the first replay
// message written to the end of run(), when the last push has been
// acknowledged. Counters:
//   msgs_per_s          messages from socket to acknowledged row
//   decode_msgs_per_s   the writing thread's decoding alone (parse and
//                       append to the column batches, one thread) of the same
//                       messages, measured in the same iteration
//   x_decode            msgs_per_s over decode_msgs_per_s (goal: 0.5 or more)
//   peak_rss_growth_mb  the process's peak resident memory during the run
//                       above what it held before the application was made
//                       (the replay's texts are made before): the feed
//                       handler's own memory, plus the rows the doubles keep
//                       when they store them
// With storing doubles the rows they hold are checked against the counts of
// the independent decoder of the tests (times the loops).
//
// The hand-over ring between the stream and the writing thread holds 10240
// messages and either side sleeps 100 ms when it finds it full or empty, so
// the rate stays below about 10240 messages per 100 ms whatever the stages
// around it cost.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <sodium.h>

#include "apps/crypto_feed/crypto_feed_application.hpp"
#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/stream.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "bench/support/process_memory.hpp"
#include "tests/support/exchange/exchange.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "zdr/protocol/key_text.hpp"

namespace bench_feed_end_to_end {

namespace {

namespace fs = std::filesystem;
namespace node = zdr::test::node;

const fs::path data_dir = fs::path{ZDR_SHARED_DIR} / "data" / "exchange";
const fs::path messages_file = data_dir / "btc-usd-2016-03-12" / "messages.jsonl";
const fs::path ticker_file = data_dir / "ticker-2021-04-17.jsonl";
constexpr std::size_t least_messages = 1'000'000;
const char* const tables[] = {"orders_buy", "orders_sell", "trades", "ticker"};

const std::vector<std::string>& recording()
{
    static const std::vector<std::string> lines = [] {
        auto l = zdr::test::read_lines(messages_file);
        for (auto& t : zdr::test::read_lines(ticker_file)) l.push_back(std::move(t));
        return l;
    }();
    return lines;
}

std::size_t loops() { return (least_messages + recording().size() - 1) / recording().size(); }

// Rows per table of one pass over the recording, from the tests' decoder
// written apart from the feed handler's; empty when it cannot run.
std::vector<std::size_t> expected_rows_per_pass()
{
    const std::string cmd = std::string{"/usr/bin/python3 "} + ZDR_SOURCE_DIR +
                            "/tests/apps/crypto_feed/feed_rows_oracle.py '" + messages_file.string() + "' '" +
                            ticker_file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (::pclose(p) != 0) return {};
    }
    boost::system::error_code ec;
    const auto v = boost::json::parse(out, ec);
    if (ec || !v.is_object()) return {};
    std::vector<std::size_t> counts;
    for (const char* t : tables) {
        const auto* rows = v.as_object().if_contains(t);
        if (rows == nullptr || !rows->is_array()) return {};
        counts.push_back(rows->as_array().size());
    }
    return counts;
}

// Seconds of the writer's decoding of the looped messages on this thread.
double decode_seconds()
{
    zdr::crypto_feed_options settings;
    settings.product = "BTC-USD";
    auto ring = std::make_unique<zdr::finance::coinbase::message_ring>();
    zdr::finance::coinbase::zdr_writer writer{settings, ring.get()};
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t l = 0; l < loops(); ++l) {
        for (const auto& m : recording()) writer.process_bytes(m);
        // The batches would be pushed and emptied about this often.
        writer.orders_buy().clear();
        writer.orders_sell().clear();
        writer.trades().clear();
        writer.ticker().clear();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void feed_end_to_end(benchmark::State& state)
{
    const bool sealed = state.range(0) != 0;
    const bool storing = state.range(1) != 0;
    if (sodium_init() < 0) return state.SkipWithError("sodium_init");
    const std::vector<std::size_t> per_pass = storing ? expected_rows_per_pass() : std::vector<std::size_t>{};
    if (storing && per_pass.size() != std::size(tables)) return state.SkipWithError("the rows oracle did not run");
    const std::size_t messages = loops() * recording().size();

    double seconds_total = 0;
    double decode_total = 0;
    long peak_growth_kb = 0;
    for (auto _ : state) {
        const auto creds = node::test_credentials::generate();
        node::node_options no;
        no.count = 3;
        if (sealed) no.security = creds.node_side();
        no.parameters.keep_pushed_rows = storing;
        node::node_cluster cluster{no};

        zdr::test::exchange_options eo;
        eo.messages.reserve(messages);
        for (std::size_t l = 0; l < loops(); ++l)
            eo.messages.insert(eo.messages.end(), recording().begin(), recording().end());
        eo.close_after_replay = true;
        zdr::test::exchange exchange{std::move(eo)};
        ::setenv("SSL_CERT_FILE", exchange.ca_file().c_str(), 1);

        const fs::path settings_path =
            fs::temp_directory_path() / ("zdr_feed_end_to_end_" + std::to_string(::getpid()) + ".json");
        const std::string port = std::to_string(exchange.port());
        std::ofstream{settings_path} << R"({"websocket_host":"localhost","websocket_port":")" << port
                                     << R"(","rest_host":"localhost","rest_port":")" << port << R"(","zdr_url":")"
                                     << cluster.uri() << R"(","load_snapshot":false})";

        const long rss_before_kb = zdr::bench::status_kib("VmRSS");
        zdr::bench::reset_peak_rss();
        std::chrono::steady_clock::time_point first_message{};
        std::chrono::steady_clock::time_point end{};
        {
            auto app = std::make_unique<zdr::crypto_feed_application>();
            const std::string path = settings_path.string();
            const char* argv[] = {"zdr_crypto_feed", "-c", path.c_str(), "--product", "BTC-USD"};
            app->configure(static_cast<int>(std::size(argv)), argv);
            // The supervision step bounds how late the run notices the
            // stream's end: short, so that it does not count in the time.
            app->set_wait_step(std::chrono::milliseconds(1));
            if (sealed) {
                app->set_stream_setup([&](zdr::finance::coinbase::stream& s) {
                    zdr::finance::coinbase::zdr_writer::connection_options o;
                    o.encryption = 2;
                    zdr::crypto::key_pair cluster_key;
                    cluster_key.public_bytes = creds.cluster_public_key;
                    cluster_key.public_present = true;
                    zdr::crypto::key_pair user_key;
                    user_key.secret_bytes = creds.user_secret_key;
                    user_key.secret_present = true;
                    o.cluster_public_key = zdr::crypto::format_public_key(cluster_key);
                    o.user_name = creds.user_name;
                    o.user_secret = zdr::crypto::format_secret_key(user_key);
                    s.writer().set_connection_options(std::move(o));
                });
            }
            std::atomic<bool> watching{true};
            std::thread watch([&] {
                while (watching.load() && exchange.messages_sent() == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                first_message = std::chrono::steady_clock::now();
            });
            // The exchange's close ends the stream as a read failure: the run
            // answers 1 for it, with every row pushed (checked below).
            (void)app->run();
            end = std::chrono::steady_clock::now();
            watching.store(false);
            watch.join();
            app.reset();
        }
        peak_growth_kb = std::max(peak_growth_kb, zdr::bench::status_kib("VmHWM") - rss_before_kb);
        fs::remove(settings_path);

        if (exchange.messages_sent() != messages) {
            state.SkipWithError("the exchange did not send every message");
            break;
        }
        if (storing) {
            for (std::size_t t = 0; t < std::size(tables); ++t) {
                const std::string table = std::string{"coinbase/btc_usd/"} + tables[t];
                std::size_t held = 0;
                for (std::size_t i = 0; i < cluster.size(); ++i)
                    held += node::pushed_rows(cluster.node(i).core(), table).size();
                if (held != per_pass[t] * loops()) {
                    const std::string e = table + ": " + std::to_string(held) + " rows held, " +
                                          std::to_string(per_pass[t] * loops()) + " expected";
                    state.SkipWithError(e.c_str());
                    return;
                }
            }
        }
        const double s = std::chrono::duration<double>(end - first_message).count();
        state.SetIterationTime(s);
        seconds_total += s;
        decode_total += decode_seconds();
    }
    if (seconds_total <= 0 || decode_total <= 0) return;
    const auto n = static_cast<double>(state.iterations() * messages);
    state.SetItemsProcessed(static_cast<std::int64_t>(n));
    state.counters["msgs_per_s"] = n / seconds_total;
    state.counters["decode_msgs_per_s"] = n / decode_total;
    state.counters["x_decode"] = decode_total / seconds_total;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(peak_growth_kb) / 1024.0;
    state.counters["messages"] = static_cast<double>(messages);
}

BENCHMARK(feed_end_to_end)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"sealed", "storing"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

} // namespace bench_feed_end_to_end
