// The columnar file layer on 10,000,000 rows of a trades shape (ts evenly
// over one day from 2016-03-12, symbol S0..S99,
// price uniform in [100, 200), size uniform in [0, 10)):
//   write_parquet_snappy  result columns -> Parquet file (Snappy)
//   read_parquet          Parquet file -> the batch push's column buffers
//   write_csv             result columns -> CSV file with a header
//   read_csv              CSV file -> the batch push's column buffers
// Each reports rows/s ("rows_per_second"), one thread. The rows are in
// memory on either side of the file: the writer's and the reader's own
// work, without the read from the nodes or the push: kernel figures, not
// ratios to DuckDB. The whole statements, COPY and IMPORT, are
// bench_statements', timed against DuckDB in the same minutes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "zdr/files/csv_reader.hpp"
#include "zdr/files/import_conversion.hpp"
#include "zdr/files/parquet_import_reader.hpp"
#include "zdr/files/parquet_writer.hpp"
#include "zdr/files/text_export.hpp"

namespace bench_files {

namespace {

using namespace zdr::files;

constexpr std::size_t rows = 10'000'000;

struct trades {
    std::vector<zdr_timespec_t> ts;
    std::vector<zdr_string_t> symbol;
    std::vector<double> price;
    std::vector<double> size;
    std::vector<std::string> names;
};

const trades& data()
{
    static const trades t = [] {
        trades d;
        for (int s = 0; s < 100; ++s) d.names.push_back("S" + std::to_string(s));
        std::mt19937_64 rng{42};
        std::uniform_real_distribution<double> price{100, 200};
        std::uniform_real_distribution<double> size{0, 10};
        d.ts.resize(rows);
        d.symbol.resize(rows);
        d.price.resize(rows);
        d.size.resize(rows);
        const std::int64_t start = 1'457'740'800; // 2016-03-12T00:00:00Z
        for (std::size_t i = 0; i < rows; ++i) {
            const std::int64_t us = static_cast<std::int64_t>(i) * 86'400'000'000 / static_cast<std::int64_t>(rows);
            d.ts[i] = {start + us / 1'000'000, (us % 1'000'000) * 1000};
            const auto& name = d.names[(i * 2654435761u) % 100];
            d.symbol[i] = {name.data(), name.size()};
            d.price[i] = price(rng);
            d.size[i] = size(rng);
        }
        return d;
    }();
    return t;
}

std::vector<column_layout> columns()
{
    return {{"ts", column_kind::timestamp, false},
            {"symbol", column_kind::string, true},
            {"price", column_kind::float64, true},
            {"size", column_kind::float64, true}};
}

std::vector<const void*> pointers(const trades& t, std::size_t at)
{
    return {t.ts.data() + at, t.symbol.data() + at, t.price.data() + at, t.size.data() + at};
}

std::string file_path(const char* name)
{
    return (std::filesystem::temp_directory_path() /
            (std::string{"zdr_bench_files_"} + std::to_string(::getpid()) + name))
        .string();
}

// Writes in batches of 100,000 rows, as the export reads its table.
void write_parquet(const std::string& path)
{
    const auto& t = data();
    parquet_file_writer w;
    if (!w.open(path, columns()).ok()) std::abort();
    for (std::size_t at = 0; at < rows; at += 100'000)
        if (!w.write(pointers(t, at), std::min<std::size_t>(100'000, rows - at)).ok()) std::abort();
    if (!w.close().ok()) std::abort();
}

void write_csv(const std::string& path)
{
    const auto& t = data();
    text_file_writer w;
    if (!w.open(path, columns(), {}).ok()) std::abort();
    for (std::size_t at = 0; at < rows; at += 100'000)
        if (!w.write(pointers(t, at), std::min<std::size_t>(100'000, rows - at)).ok()) std::abort();
    if (!w.close().ok()) std::abort();
}

// Reads every batch and converts it into the push's buffers (timestamps,
// symbol texts, two doubles), the buffers cleared after each batch as a
// push would leave them.
std::size_t read_into_buffers(import_reader& reader)
{
    static const std::int32_t types[] = {3, 4, 0, 0};
    std::vector<push_column_buffer> buffers(4);
    for (std::size_t c = 0; c < 4; ++c) make_push_column_buffer(types[c], buffers[c]);
    std::vector<std::string> messages;
    import_error_log log{0, messages};
    std::size_t total = 0;
    for (;;) {
        batch_ptr b;
        if (reader.read_next(&b) != zdr_e_ok) std::abort();
        if (!b) break;
        for (std::size_t c = 0; c < 4; ++c) {
            std::visit([](auto& v) { v.clear(); }, buffers[c]);
            if (convert_import_array(b->columns[c], buffers[c], {b->names[c], types[c]}, total, c, messages, log) !=
                zdr_e_ok)
                std::abort();
        }
        total += static_cast<std::size_t>(b->rows);
    }
    return total;
}

void report(benchmark::State& state)
{
    state.counters["rows_per_second"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void write_parquet_snappy(benchmark::State& state)
{
    data();
    const auto path = file_path("w.parquet");
    for (auto _ : state) write_parquet(path);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    report(state);
}

void read_parquet(benchmark::State& state)
{
    const auto path = file_path("r.parquet");
    write_parquet(path);
    for (auto _ : state) {
        parquet_import_reader r;
        if (r.open(path) != zdr_e_ok) std::abort();
        if (read_into_buffers(r) != rows) std::abort();
    }
    std::filesystem::remove(path);
    report(state);
}

void write_csv_file(benchmark::State& state)
{
    data();
    const auto path = file_path("w.csv");
    for (auto _ : state) write_csv(path);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    report(state);
}

void read_csv(benchmark::State& state)
{
    const auto path = file_path("r.csv");
    write_csv(path);
    for (auto _ : state) {
        csv_reader r;
        if (r.open(path, ',', '"', true, {}) != zdr_e_ok) std::abort();
        if (read_into_buffers(r) != rows) std::abort();
    }
    std::filesystem::remove(path);
    report(state);
}

BENCHMARK(write_parquet_snappy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(read_parquet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(write_csv_file)->Name("write_csv")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(read_csv)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

} // namespace bench_files
