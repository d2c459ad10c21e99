// Sealing and opening throughput of the secure channel's message boxes, and
// of whole sealed frames, beside a plain memory copy of the same size.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/sealing.hpp"

namespace {

using namespace zdr;

std::vector<std::uint8_t> payload_of(std::size_t n)
{
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return p;
}

void fill_keys(crypto::key_state& a, crypto::key_state& b)
{
    for (std::size_t i = 0; i < 32; ++i) {
        a.send_key[i] = b.receive_key[i] = static_cast<std::uint8_t>(i + 1);
        a.receive_key[i] = b.send_key[i] = static_cast<std::uint8_t>(i + 101);
    }
    a.secure = b.secure = true;
}

void Memcpy(benchmark::State& state)
{
    const auto src = payload_of(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void SealMessage(benchmark::State& state)
{
    crypto::key_state a;
    crypto::key_state b;
    fill_keys(a, b);
    const auto plain = payload_of(static_cast<std::size_t>(state.range(0)));
    buffer box;
    for (auto _ : state) {
        if (crypto::seal_message(box, a, plain)) state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(box.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void OpenMessage(benchmark::State& state)
{
    crypto::key_state a;
    crypto::key_state b;
    fill_keys(a, b);
    const auto plain = payload_of(static_cast<std::size_t>(state.range(0)));
    buffer box;
    if (crypto::seal_message(box, a, plain)) state.SkipWithError("seal failed");
    buffer out;
    for (auto _ : state) {
        b.received_any = false; // the same box again: not a replay for this measurement
        if (crypto::open_message(out, b, box.span())) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A whole sealed payload frame (stored body, kind 4): gather, seal, header.
void BuildSealedFrame(benchmark::State& state)
{
    crypto::key_state a;
    crypto::key_state b;
    fill_keys(a, b);
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    protocol::frame_buffers bufs;
    protocol::frame_list list;
    for (auto _ : state) {
        if (protocol::build_sealed_payload_frame(bufs, list, a, 4, payload)) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(list.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void DecodeSealedFrame(benchmark::State& state)
{
    crypto::key_state a;
    crypto::key_state b;
    fill_keys(a, b);
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    protocol::frame_buffers tx;
    protocol::frame_list list;
    if (protocol::build_sealed_payload_frame(tx, list, a, 4, payload)) state.SkipWithError("build failed");
    std::vector<std::uint8_t> frame;
    for (const auto& s : list) frame.insert(frame.end(), s.begin(), s.end());
    protocol::frame_buffers rx;
    for (auto _ : state) {
        b.received_any = false;
        serialization::input_span message;
        if (protocol::decode_frame(rx, {frame.data(), frame.size()}, b, 1 << 30, message))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(message.data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#define ZDR_SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)

BENCHMARK(Memcpy) ZDR_SIZES;
BENCHMARK(SealMessage) ZDR_SIZES;
BENCHMARK(OpenMessage) ZDR_SIZES;
BENCHMARK(BuildSealedFrame) ZDR_SIZES;
BENCHMARK(DecodeSealedFrame) ZDR_SIZES;

} // namespace
