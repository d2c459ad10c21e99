// INSERT ... VALUES of many rows in one statement through zdr_query against
// three node doubles (in a child process, support/forked_ring.hpp), within
// the handle's query length bound (100,000 characters):
//
//   BM_insert_values_general  10,000 rows into a general table of one int64
//                             column: "INSERT INTO g (v) VALUES (0),(1),..."
//                             (about 7 characters a row)
//   BM_insert_values_timed    as many rows as fit the bound into a table of
//                             a row time and a double:
//                             "(2024-03-01T00:00:00,0.5),..." one second apart
//
// Each reports "rows" (in the statement), "chars" (its length), "parse
// ns/row" (the grammar alone), "statement ns/row" (zdr_query: parse,
// analysis, value checks and the push to the nodes), "send ns/row" (their
// difference: what follows the parse) and "rows/s" (rows over the
// statement's time). Times are the sums over the iterations, each statement
// timed on its own.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/ring_client.hpp"
#include "zdr/query/ast/parsed_statement.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/zdr_api.h"

namespace bench_insert_values {

namespace {

// zdr_query refuses a longer text (the handle's default bound).
constexpr std::size_t query_length_bound = 100'000;

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The statement's head followed by row(i) for i = 0, 1, ... separated by
// ",", stopping before `max_rows` or before the row that would pass the
// bound. `rows` gets the count.
template <class Row>
std::string values_statement(std::string head, std::size_t max_rows, Row&& row, std::size_t& rows)
{
    std::string text = std::move(head);
    text.reserve(query_length_bound);
    std::string one;
    rows = 0;
    while (rows < max_rows) {
        one.clear();
        if (rows != 0) one += ',';
        row(one, rows);
        if (text.size() + one.size() > query_length_bound) break;
        text += one;
        ++rows;
    }
    return text;
}

void run_values(benchmark::State& state, const std::string& create, const std::string& text, std::size_t rows)
{
    zdr::bench::ring_client client{600000};
    if (!client.error().empty()) return state.SkipWithError(client.error().c_str());
    if (client.run(create) < 0) return state.SkipWithError(client.error().c_str());

    double parse_seconds = 0, statement_seconds = 0;
    std::size_t rounds = 0;
    for (auto _ : state) {
        {
            zdr::query::ast::parsed_statement parsed;
            std::string message;
            const auto t0 = std::chrono::steady_clock::now();
            const auto ec = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), parsed, message);
            parse_seconds += seconds_since(t0);
            if (ec.failed()) return state.SkipWithError(message.c_str());
        }
        const double s = client.run(text);
        if (s < 0) return state.SkipWithError(client.error().c_str());
        statement_seconds += s;
        state.SetIterationTime(s);
        ++rounds;
    }
    const double all = static_cast<double>(rows) * static_cast<double>(std::max<std::size_t>(rounds, 1));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["chars"] = static_cast<double>(text.size());
    state.counters["parse ns/row"] = parse_seconds * 1e9 / all;
    state.counters["statement ns/row"] = statement_seconds * 1e9 / all;
    state.counters["send ns/row"] = (statement_seconds - parse_seconds) * 1e9 / all;
    state.counters["rows/s"] = statement_seconds > 0 ? all / statement_seconds : 0.0;
}

void BM_insert_values_general(benchmark::State& state)
{
    std::size_t rows = 0;
    const std::string text = values_statement(
        "INSERT INTO g (v) VALUES ", static_cast<std::size_t>(state.range(0)),
        [](std::string& out, std::size_t i) { fmt::format_to(std::back_inserter(out), "({})", i); }, rows);
    if (rows != static_cast<std::size_t>(state.range(0)))
        return state.SkipWithError("the rows do not fit the query length bound");
    run_values(state, "CREATE TABLE g (v INT64)", text, rows);
}

void BM_insert_values_timed(benchmark::State& state)
{
    std::size_t rows = 0;
    const std::string text = values_statement(
        "INSERT INTO t ($timestamp, x) VALUES ", SIZE_MAX,
        [](std::string& out, std::size_t i) {
            fmt::format_to(std::back_inserter(out), "(2024-03-01T{:02}:{:02}:{:02},{}.5)", i / 3600 % 24, i / 60 % 60,
                           i % 60, i % 1000);
        },
        rows);
    run_values(state, "CREATE TABLE t ($timestamp TIMESTAMP, x DOUBLE) SHARD_SIZE = 1h", text, rows);
}

} // namespace

BENCHMARK(BM_insert_values_general)->Arg(10'000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert_values_timed)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace bench_insert_values
