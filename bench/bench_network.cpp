// Round trips over one loopback session to the node double: pings, and
// 1 MiB echo frames, each sealed (AEGIS-256, no compression) and in clear.
// The echo also reports its same-run baselines: "copy bytes/s", a plain copy
// of the bytes a round trip carries, and x_copy, how many times slower the
// echo is than that copy; and x_tcp, the time of a raw loopback TCP echo of
// the same bytes (a peer that reads the whole message and writes it back),
// timed in every iteration right after the echo, over the echo's time (1 is
// the wire's speed).
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "bench/support/loopback_tcp.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/network/client.hpp"
#include "zdr/network/security_context.hpp"

namespace bench_network {

namespace {

using namespace zdr;
using zdr::test::node::node_cluster;
using zdr::test::node::node_options;
using zdr::test::node::test_credentials;

// One node and one connected client, sealed or not.
struct setup {
    explicit setup(bool sealed) : creds{test_credentials::generate()}
    {
        (void)security.generate_key_exchange_pair();
        node_options o;
        if (sealed) {
            o.security = creds.node_side();
            (void)security.set_user_credentials(creds.user_name, creds.user_secret_key.data(), 32);
            cluster_key.assign(creds.cluster_public_key.begin(), creds.cluster_public_key.end());
        }
        cluster = std::make_unique<node_cluster>(o);
        client = std::make_shared<network::client::client>(
            io, cluster->node(0).endpoint(), 60000,
            sealed ? network::client::body_mode_stored : network::client::body_mode_none, 1ull << 30, 1ull << 30,
            sealed ? 1 : 0, security, cluster_key, "bench");
        if (client->connect()) throw std::runtime_error("cannot connect to the node double");
    }

    test_credentials creds;
    network::security_context security;
    std::vector<std::uint8_t> cluster_key;
    std::unique_ptr<node_cluster> cluster;
    boost::asio::io_context io;
    std::shared_ptr<network::client::client> client;
};

setup& get(bool sealed)
{
    static setup clear{false};
    static setup secure{true};
    return sealed ? secure : clear;
}

void BM_ping_round_trip(benchmark::State& state)
{
    setup& s = get(state.range(0) == 1);
    chord::chord_message reply;
    for (auto _ : state) {
        const auto r = s.client->request(chord::chord_request_ping{}, reply);
        if (r.error) state.SkipWithError(r.error.message().c_str());
        benchmark::DoNotOptimize(reply);
    }
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 1 ? "sealed" : "clear");
}
BENCHMARK(BM_ping_round_trip)->Arg(0)->Arg(1)->UseRealTime();

void BM_echo_1mib(benchmark::State& state)
{
    setup& s = get(state.range(0) == 1);
    constexpr std::size_t size = 1 << 20;
    std::vector<std::uint8_t> payload(3 + size);
    payload[0] = static_cast<std::uint8_t>(zdr::test::node::echo_operation & 0xFF);
    payload[1] = static_cast<std::uint8_t>(zdr::test::node::echo_operation >> 8);
    for (std::size_t i = 3; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    chord::chord_carrier_request request;
    request.id = s.cluster->ring()[0].node.id;
    request.count = 1;
    request.payload_kind = 2;
    request.payload = zdr::slice{payload.data(), payload.size()};
    chord::chord_message reply;
    zdr::bench::tcp_echo tcp{payload.size()};
    double echo_seconds = 0, tcp_seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = s.client->request(request, reply);
        if (r.error) state.SkipWithError(r.error.message().c_str());
        benchmark::DoNotOptimize(reply);
        const auto t1 = std::chrono::steady_clock::now();
        tcp.round_trip();
        const auto t2 = std::chrono::steady_clock::now();
        const double e = std::chrono::duration<double>(t1 - t0).count();
        echo_seconds += e;
        tcp_seconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(e);
    }
    // Same-run baseline: copying the bytes a round trip carries (the frame
    // there and back) within this process, at the processor's current speed.
    std::vector<std::uint8_t> copy(payload.size());
    const auto c0 = std::chrono::steady_clock::now();
    constexpr int copies = 64;
    for (int i = 0; i < copies; ++i) {
        std::memcpy(copy.data(), payload.data(), payload.size());
        benchmark::DoNotOptimize(copy.data());
        std::memcpy(payload.data(), copy.data(), payload.size());
        benchmark::DoNotOptimize(payload.data());
        benchmark::ClobberMemory();
    }
    const double copy_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    const double copy_rate = static_cast<double>(copies) * 2.0 * static_cast<double>(size) / copy_seconds;
    // Each round trip carries the frame to the node and back.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
    state.counters["copy bytes/s"] = copy_rate;
    const double echo_rate = static_cast<double>(state.iterations()) * 2.0 * static_cast<double>(size) / echo_seconds;
    // How many times slower the echo is than the copy.
    state.counters["x_copy"] = copy_rate / echo_rate;
    state.counters["x_tcp"] = echo_seconds > 0 ? tcp_seconds / echo_seconds : 0.0;
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 2), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 1 ? "sealed" : "clear");
}
BENCHMARK(BM_echo_1mib)->Arg(0)->Arg(1)->UseManualTime();

} // namespace

} // namespace bench_network
