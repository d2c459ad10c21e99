// Receiving one frame of 160 MB (above whole_room_limit, so its room follows
// the bytes) through the frame reader, fed from memory in reads of 256 KiB
// as a loopback socket brings them: with a new receive pool each time
// (every frame in fresh pages), and with one kept from frame to frame (the
// second statement of a handle). "copy" is the same bytes copied into memory whose pages are
// there already: the reads' own cost, the floor of the two others.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "zdr/network/session.hpp"

namespace bench_frame_receive {

namespace {

using namespace zdr;

constexpr std::size_t body_bytes = 160'000'000;
constexpr std::size_t read_bytes = 256 * 1024;

const std::vector<std::uint8_t>& frame_bytes()
{
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> f{0x14, 0x0B, 0x30, 0x00};
        for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(std::uint64_t{body_bytes} >> (8 * i)));
        f.resize(f.size() + body_bytes);
        for (std::size_t i = 12; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i * 29 + (i >> 16));
        return f;
    }();
    return frame;
}

void receive(const std::vector<std::uint8_t>& frame, std::shared_ptr<network::receive_pool> pool)
{
    network::frame_reader r{network::default_max_input_size, std::move(pool)};
    std::size_t at = 0;
    while (!r.done()) {
        auto [p, room] = r.next_read();
        const std::size_t n = std::min({room, read_bytes, frame.size() - at});
        std::memcpy(p, frame.data() + at, n);
        at += n;
        if (r.on_bytes(n)) return;
    }
    benchmark::DoNotOptimize(r.frame()->data());
}

// Arg 0: a new pool for every frame (a handle's first statement); 1: one
// pool kept across frames (the statements after it).
void BM_receive_160mb_frame(benchmark::State& state)
{
    const auto& frame = frame_bytes();
    const bool warm = state.range(0) == 1;
    auto kept = network::receive_pool::make();
    if (warm) receive(frame, kept); // the first statement's frame
    for (auto _ : state) receive(frame, warm ? kept : network::receive_pool::make());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_receive_160mb_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_copy_160mb_in_place(benchmark::State& state)
{
    const auto& frame = frame_bytes();
    std::vector<std::uint8_t> target(frame.size(), 1);
    for (auto _ : state) {
        for (std::size_t at = 0; at < frame.size(); at += read_bytes)
            std::memcpy(target.data() + at, frame.data() + at, std::min(read_bytes, frame.size() - at));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_copy_160mb_in_place)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace bench_frame_receive
