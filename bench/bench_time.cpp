// Costs of the time services on the feed handler's path: every order and
// ticker message goes through parse_timespec, which builds its grammar per
// call; calendar steps run per row in GROUP BY bucketing.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "zdr/query/grammar/time/parse_timespec.hpp"
#include "zdr/query/grammar/time/timespec_parser.hpp"
#include "zdr/time/arithmetic.hpp"
#include "zdr/time/text.hpp"

namespace bench_time {

namespace {

const std::string exchange_time = "2024-01-05T10:30:00.123456Z";

void parse_timespec_per_call(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(zdr::query::grammar::parse_timespec(exchange_time));
}
BENCHMARK(parse_timespec_per_call);

void timespec_parser_reused(benchmark::State& state)
{
    const zdr::query::timespec_parser parser;
    for (auto _ : state) {
        const char* first = exchange_time.data();
        zdr::timespec t;
        benchmark::DoNotOptimize(parser.parse(first, exchange_time.data() + exchange_time.size(), t));
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(timespec_parser_reused);

void add_one_month(benchmark::State& state)
{
    zdr::timespec t{1'704'450'600, 0};
    const zdr::time::duration month{0, 1, 0, {}};
    for (auto _ : state) {
        zdr::time::add_interval(t, t, month);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(add_one_month);

void format_utc_seconds(benchmark::State& state)
{
    zdr::timespec t{1'704'450'600, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(zdr::time::format_utc_seconds(t));
        ++t.tv_sec;
    }
}
BENCHMARK(format_utc_seconds);

} // namespace

} // namespace bench_time
