// Body compression of a batch-push-like message: per column one span
// (timestamps, an int64 sequence, symbol codes, prices and sizes as doubles,
// order ids as strings), compressed span by span as the frame builder does.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "zdr/protocol/compression.hpp"

namespace bench_compression {

namespace {

using namespace zdr;
using serialization::byte_span;

// Holds one generated message body: spans lists the columns in order and points into the vectors
// and the string beside it, so those must not grow once spans is filled. A copy of this struct
// would still point at the source's data.
struct batch_body {
    std::vector<std::int64_t> timestamps;
    std::vector<std::int64_t> sequences;
    std::vector<std::int64_t> sides;
    std::vector<double> prices;
    std::vector<double> sizes;
    std::string order_ids; // length-prefixed ids, one after the other
    std::vector<byte_span> spans;
    std::size_t total = 0;
};

// Views the vector's elements as raw bytes without owning them, so the view ends with the vector's
// next reallocation. 1000 int64 values give 8000 bytes.
template <typename T>
byte_span span_of(const std::vector<T>& v)
{
    return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

batch_body make_body(std::size_t rows)
{
    batch_body b;
    // The fixed seed makes repeated calls in one build produce the same body, so Compress and
    // Decompress work on equal input.
    std::mt19937_64 rng{42};
    std::int64_t t = 1'700'000'000'000'000'000;
    std::int64_t seq = 90'000'000'000;
    double price = 43'251.17;
    for (std::size_t i = 0; i < rows; ++i) {
        // Times never go back and sequences rise by 1 to 3, so both are ascending columns, while
        // the price walks by -1.00 to +1.00 in steps of 0.01.
        t += static_cast<std::int64_t>(rng() % 5'000'000);
        seq += 1 + static_cast<std::int64_t>(rng() % 3);
        price += (static_cast<double>(rng() % 201) - 100.0) * 0.01;
        b.timestamps.push_back(t);
        b.sequences.push_back(seq);
        b.sides.push_back(static_cast<std::int64_t>(rng() % 2));
        b.prices.push_back(price);
        b.sizes.push_back(static_cast<double>(rng() % 100000) * 1e-6);
        char id[40];
        // The text is 8+4+4+4+12 hex digits and 4 dashes, 36 characters, which with the terminator
        // fits in 40 bytes. The masks and the cast to unsigned keep each group within its width.
        std::snprintf(id, sizeof id, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(rng()),
                      static_cast<unsigned>(rng() & 0xFFFF), static_cast<unsigned>(rng() & 0xFFFF),
                      static_cast<unsigned>(rng() & 0xFFFF),
                      static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
        // One length byte precedes each id, so a row adds 37 bytes here and 5 * 8 in the other
        // columns: 77 in all, or 77,000 for 1000 rows.
        b.order_ids.push_back(static_cast<char>(36));
        b.order_ids.append(id, 36);
    }
    // Taken only after the loop, because push_back and append may move the storage while rows are
    // being added.
    b.spans = {span_of(b.timestamps),
               span_of(b.sequences),
               span_of(b.sides),
               span_of(b.prices),
               span_of(b.sizes),
               byte_span{reinterpret_cast<const std::uint8_t*>(b.order_ids.data()), b.order_ids.size()}};
    for (const auto& s : b.spans) b.total += s.size();
    return b;
}

void Compress(benchmark::State& state)
{
    const auto kind = static_cast<std::uint8_t>(state.range(0));
    const batch_body body = make_body(static_cast<std::size_t>(state.range(1)));
    buffer out;
    std::size_t compressed = 0;
    for (auto _ : state) {
        std::uint8_t scratch[protocol::compression_scratch_size];
        serialization::scratch_space space{scratch, sizeof scratch};
        serialization::gather_list dest;
        // A result that converts to true means failure.
        if (protocol::compress(kind, dest, space, body.spans, out)) state.SkipWithError("compress failed");
        compressed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts uncompressed bytes here and in Decompress, so the two rates can be
    // compared across kinds.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.total));
    state.counters["ratio"] = static_cast<double>(body.total) / static_cast<double>(compressed);
}

void Decompress(benchmark::State& state)
{
    const auto kind = static_cast<std::uint8_t>(state.range(0));
    const batch_body body = make_body(static_cast<std::size_t>(state.range(1)));
    buffer out;
    std::uint8_t scratch[protocol::compression_scratch_size];
    serialization::scratch_space space{scratch, sizeof scratch};
    serialization::gather_list dest;
    if (protocol::compress(kind, dest, space, body.spans, out)) state.SkipWithError("compress failed");
    // The pieces listed in dest are joined into one contiguous block before the timed loop, while
    // scratch, out and body are still alive.
    std::vector<std::uint8_t> wire;
    for (const auto& s : dest) wire.insert(wire.end(), s.begin(), s.end());
    buffer plain;
    for (auto _ : state) {
        // Built anew in each iteration so that decompression starts at the first byte of wire. The
        // largest body, 50000 rows, is 3,850,000 bytes, far below the 1 << 30 passed with it.
        serialization::input_span in{wire.data(), wire.size()};
        std::uint8_t got = 0;
        if (protocol::decompress(in, plain, 1 << 30, got)) state.SkipWithError("decompress failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.total));
}

// Kinds: 2 LZ4, 3 Zstandard, 4 stored. Rows: 1000 and 50000.
BENCHMARK(Compress)->ArgsProduct({{2, 3, 4}, {1000, 50000}})->ArgNames({"kind", "rows"});
BENCHMARK(Decompress)->ArgsProduct({{2, 3, 4}, {1000, 50000}})->ArgNames({"kind", "rows"});

} // namespace

} // namespace bench_compression
