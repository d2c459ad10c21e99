// COPY and IMPORT end to end against three node doubles in a child process:
// a 1,000,000-row table of (timestamp, double, int64, symbol), one row every
// 10 ms in five-minute shards, written to a CSV and a Parquet file by COPY,
// and each file loaded by IMPORT into a new table of the same columns.
//
// Per format, over the iterations:
//   copy <fmt> rows/s      rows over the COPY statement's wall time
//   import <fmt> rows/s    rows over the IMPORT statement's wall time
//   copy <fmt> peak/file   the rise of this process's peak resident memory
//                          during the COPY over the file's size
//   import <fmt> peak/file the same for the IMPORT
//   <fmt> file MB          the file's size
// The node doubles run in the forked child, so the peaks are the client's
// alone. Every IMPORT's table is counted back (SELECT count) before its
// figures are kept.
//
// BM_import_parquet_10m: IMPORT of one 10,000,000-row Parquet file of the
// same columns (written once, before any measure, by the library's Parquet
// writer in row groups of 1,048,576 rows), into a new table per iteration:
//   import rows/s          rows over the IMPORT statement's wall time
//   import peak MB         the rise of this process's peak resident memory
//                          during the IMPORT
//   peak bytes/row         that rise over the file's rows
//   file MB                the file's size
// IMPORT pushes as it reads (at most 2^20 buffered rows and the batches
// they point into), so the peak stays near that of a few row groups
// whatever the file's size, not the 80 bytes a row of a whole-file import.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/process_memory.hpp"
#include "bench/support/ring_client.hpp"
#include "zdr/files/parquet_writer.hpp"
#include "zdr/zdr_api.h"

namespace bench_copy_import {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t table_rows = 1'000'000;
constexpr std::size_t rows_per_push = 100'000;

class file_client : public zdr::bench::ring_client {
public:
    bool fill() { return ring_client::fill("ci_src", table_rows, rows_per_push); }

    // The rows of `table` as SELECT count(n) answers them; 0 after a failure.
    std::int64_t count(const std::string& table)
    {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h_, fmt::format("SELECT count(n) FROM {}", table).c_str(), &r);
        std::int64_t rows = 0;
        if (!zdr::bench::api_failed(code) && r != nullptr && r->row_count == 1 && r->column_count >= 1) {
            const zdr_query_cell_t& cell = r->rows[0][r->column_count - 1];
            if (cell.type == zdr_query_cell_count) rows = static_cast<std::int64_t>(cell.payload.count);
            if (cell.type == zdr_query_cell_int64) rows = cell.payload.int64_;
        }
        if (r != nullptr) (void)zdr_release(h_, r);
        if (rows == 0) error_ = fmt::format("SELECT count(n) FROM {}: {:#x}", table, static_cast<std::uint32_t>(code));
        return rows;
    }
};

struct measured {
    double seconds = 0;
    double peak_bytes = 0; // the largest rise of the peak resident size
};

// Runs the statement with the peak resident size reset first; false on failure.
bool timed(file_client& client, const std::string& statement, measured& into)
{
    zdr::bench::reset_peak_rss();
    const std::int64_t before = zdr::bench::status_kib("VmRSS");
    const double seconds = client.run(statement);
    if (seconds < 0) return false;
    const std::int64_t high = zdr::bench::status_kib("VmHWM");
    into.seconds += seconds;
    into.peak_bytes = std::max(into.peak_bytes, static_cast<double>(high - before) * 1024.0);
    return true;
}

void BM_copy_and_import(benchmark::State& state)
{
    file_client client;
    if (!client.error().empty() || !client.fill()) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("zdr_bench_copy_import_{}", ::getpid());
    fs::create_directories(dir);
    struct format {
        const char* name;
        const char* word;
        measured copy, import;
        double file_bytes = 0;
    };
    format formats[] = {{"csv", "CSV", {}, {}}, {"parquet", "PARQUET", {}, {}}};
    std::size_t round = 0;
    double total = 0;
    for (auto _ : state) {
        for (format& f : formats) {
            const std::string path = (dir / fmt::format("src.{}", f.name)).string();
            if (!timed(client,
                       fmt::format("COPY (SELECT $timestamp, p, n, k FROM ci_src) INTO '{}' FORMAT {}", path, f.word),
                       f.copy))
                return state.SkipWithError(client.error().c_str());
            f.file_bytes = static_cast<double>(fs::file_size(path));
            const std::string table = fmt::format("ci_{}_{}", f.name, round);
            if (!client.create_table(table) ||
                !timed(client, fmt::format("IMPORT INTO {} FILES (URIS ['{}'], FORMAT {})", table, path, f.word),
                       f.import))
                return state.SkipWithError(client.error().c_str());
            if (client.count(table) != static_cast<std::int64_t>(table_rows))
                return state.SkipWithError(("the imported rows: " + client.error()).c_str());
            (void)client.run(fmt::format("DROP TABLE {}", table));
        }
        ++round;
        total += static_cast<double>(table_rows);
    }
    for (const format& f : formats) {
        const std::string n = f.name;
        state.counters["copy " + n + " rows/s"] = f.copy.seconds > 0 ? total / f.copy.seconds : 0.0;
        state.counters["import " + n + " rows/s"] = f.import.seconds > 0 ? total / f.import.seconds : 0.0;
        state.counters["copy " + n + " peak/file"] = f.file_bytes > 0 ? f.copy.peak_bytes / f.file_bytes : 0.0;
        state.counters["import " + n + " peak/file"] = f.file_bytes > 0 ? f.import.peak_bytes / f.file_bytes : 0.0;
        state.counters[n + " file MB"] = f.file_bytes / (1024.0 * 1024.0);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

constexpr std::size_t large_rows = 10'000'000;

// The rows of trade_rows written as a Parquet file, 100,000 at a time.
bool write_large_file(const std::string& path)
{
    zdr::files::parquet_file_writer w;
    if (!w.open(path, {{"$timestamp", zdr::files::column_kind::timestamp, false},
                       {"p", zdr::files::column_kind::float64},
                       {"n", zdr::files::column_kind::int64},
                       {"k", zdr::files::column_kind::string}})
             .ok())
        return false;
    for (std::size_t first = 0; first < large_rows; first += rows_per_push) {
        const zdr::bench::trade_rows rows{first, std::min(rows_per_push, large_rows - first)};
        if (!w.write({rows.ts.data(), rows.p.data(), rows.n.data(), rows.k.data()}, rows.ts.size()).ok()) return false;
    }
    return w.close().ok();
}

void BM_import_parquet_10m(benchmark::State& state)
{
    file_client client;
    if (!client.error().empty()) {
        state.SkipWithError(client.error().c_str());
        return;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("zdr_bench_import_10m_{}", ::getpid());
    fs::create_directories(dir);
    const std::string path = (dir / "large.parquet").string();
    if (!write_large_file(path)) {
        state.SkipWithError("writing the Parquet file failed");
        return;
    }
    measured import;
    std::size_t round = 0;
    double total = 0;
    for (auto _ : state) {
        const std::string table = fmt::format("large_{}", round++);
        if (!client.create_table(table) ||
            !timed(client, fmt::format("IMPORT INTO {} FILES (URIS ['{}'], FORMAT PARQUET)", table, path), import))
            return state.SkipWithError(client.error().c_str());
        if (client.count(table) != static_cast<std::int64_t>(large_rows))
            return state.SkipWithError(("the imported rows: " + client.error()).c_str());
        (void)client.run(fmt::format("DROP TABLE {}", table));
        total += static_cast<double>(large_rows);
    }
    state.counters["import rows/s"] = import.seconds > 0 ? total / import.seconds : 0.0;
    state.counters["import peak MB"] = import.peak_bytes / (1024.0 * 1024.0);
    state.counters["peak bytes/row"] = import.peak_bytes / static_cast<double>(large_rows);
    state.counters["file MB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace

BENCHMARK(BM_import_parquet_10m)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_copy_and_import)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace bench_copy_import
