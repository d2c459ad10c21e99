// Sealing and opening throughput of the secure channel's message boxes, and
// of whole sealed frames, beside a plain memory copy of the same size.
//
// Each iteration times the operation and then a memcpy of the same bytes,
// back to back, so both see the same processor speed. The iteration time is
// the operation's; the counter "x_copy" is the copy's time over the
// operation's for the whole run (1 would be as fast as copying the bytes).
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "zdr/protocol/frame.hpp"
#include "zdr/protocol/sealing.hpp"

namespace bench_sealing {

namespace {

using namespace zdr;
using clock_type = std::chrono::steady_clock;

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

// Times `op` and a copy of the same bytes, alternately; see the file comment.
class beside_copy {
public:
    explicit beside_copy(std::size_t n) : from_(payload_of(n)), to_(n) {}

    template <typename Op>
    void iteration(benchmark::State& state, Op&& op)
    {
        const auto start = clock_type::now();
        op();
        const auto between = clock_type::now();
        std::memcpy(to_.data(), from_.data(), from_.size());
        benchmark::ClobberMemory();
        const auto end = clock_type::now();
        const double op_seconds = std::chrono::duration<double>(between - start).count();
        op_total_ += op_seconds;
        copy_total_ += std::chrono::duration<double>(end - between).count();
        state.SetIterationTime(op_seconds);
    }

    void report(benchmark::State& state) const
    {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
        state.counters["x_copy"] = op_total_ > 0 ? copy_total_ / op_total_ : 0.0;
    }

private:
    std::vector<std::uint8_t> from_;
    std::vector<std::uint8_t> to_;
    double op_total_ = 0;
    double copy_total_ = 0;
};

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
    beside_copy copy{plain.size()};
    for (auto _ : state) {
        copy.iteration(state, [&] {
            if (crypto::seal_message(box, a, plain)) state.SkipWithError("seal failed");
            benchmark::DoNotOptimize(box.data());
        });
    }
    copy.report(state);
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
    beside_copy copy{plain.size()};
    for (auto _ : state) {
        copy.iteration(state, [&] {
            b.received_any = false; // the same box again: not a replay for this measurement
            if (crypto::open_message(out, b, box.span())) state.SkipWithError("open failed");
            benchmark::DoNotOptimize(out.data());
        });
    }
    copy.report(state);
}

// A whole sealed payload frame (stored body, kind 4): header, seal.
void BuildSealedFrame(benchmark::State& state)
{
    crypto::key_state a;
    crypto::key_state b;
    fill_keys(a, b);
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    protocol::frame_buffers bufs;
    protocol::frame_list list;
    beside_copy copy{payload.size()};
    for (auto _ : state) {
        copy.iteration(state, [&] {
            if (protocol::build_sealed_payload_frame(bufs, list, a, 4, payload)) state.SkipWithError("build failed");
            benchmark::DoNotOptimize(list.data());
        });
    }
    copy.report(state);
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
    beside_copy copy{payload.size()};
    for (auto _ : state) {
        copy.iteration(state, [&] {
            b.received_any = false;
            serialization::input_span message;
            if (protocol::decode_frame(rx, {frame.data(), frame.size()}, b, 1 << 30, message))
                state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(message.data);
        });
    }
    copy.report(state);
}

#define ZDR_SIZES ->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)

BENCHMARK(Memcpy) ZDR_SIZES;
BENCHMARK(SealMessage) ZDR_SIZES->UseManualTime();
BENCHMARK(OpenMessage) ZDR_SIZES->UseManualTime();
BENCHMARK(BuildSealedFrame) ZDR_SIZES->UseManualTime();
BENCHMARK(DecodeSealedFrame) ZDR_SIZES->UseManualTime();
#undef ZDR_SIZES

} // namespace

} // namespace bench_sealing
