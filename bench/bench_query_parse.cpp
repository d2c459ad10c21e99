// Parsing the feed handler's CREATE TABLE statements and a typical SELECT.
//
//   BM_ParseCreateTable/<n>   statements per second through parse_query
//                             (0 trades, 1 orders, 2 ticker); also on 8
//                             threads at once over the one shared grammar
//   BM_ParseSelect/<n>        a SELECT through parse_query: 0 with a WHERE of
//                             three comparisons, an IN RANGE and a GROUP BY;
//                             1 the same with every other clause as well;
//                             also on 8 threads at once
//   BM_BuildQueryGrammar      building the process-wide grammar, without the
//                             statement grammars (each is built at the first
//                             statement that begins with its word)
//   BM_BuildSelectGrammar     building one SELECT grammar (the query grammar
//                             holds one, CREATE TABLE another)
//   BM_FirstParse             a fresh grammar and one statement: the cost of
//                             the first parse of a process
//   BM_QueryEntry/<n>         statements per second through the whole query
//                             entry (parse, analysis, preparation, executor,
//                             result hand-back) over a cluster that accepts
//                             every creation at once: the engine's cost
//                             beside the parse
#include <array>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "zdr/client/user_properties.hpp"
#include "zdr/query/cluster_operations.hpp"
#include "zdr/query/dispatch/query_entry.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/grammar/select/select_rule.hpp"
#include "zdr/query/grammar/statements/query_grammar.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace bench_query_parse {

namespace {

const std::array<std::string, 3> statements = {
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/trades" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)",
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/orders_buy" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)",
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/ticker" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)",
};

void BM_ParseCreateTable(benchmark::State& state)
{
    const std::string& text = statements.at(static_cast<std::size_t>(state.range(0)));
    (void)zdr::query::grammar::shared_query_grammar();
    for (auto _ : state) {
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto code = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
        if (code.failed()) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(statement);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCreateTable)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ParseCreateTable)->Arg(1)->Threads(8)->UseRealTime();

const std::array<std::string, 2> selects = {
    R"(SELECT max(price), min(price), sum(size) FROM "coinbase/btc_usd/trades" IN RANGE(2024-01-01, +1d) WHERE price > 100 AND size < 5.5 AND side = 'buy' GROUP BY 1h)",
    R"(SELECT max(price) AS high, t.* FROM "coinbase/btc_usd/trades" AS t LEFT ASOF JOIN "coinbase/btc_usd/ticker" WITH LOOKBACK 1min IN RANGE(2024-01-01, +1d) PREWHERE size > 0 WHERE price > 100 AND side = 'buy' RESTRICT TO last(price) GROUP BY 1h, side INTERPOLATE(method=LINEAR) HAVING max(price) > 1 WINDOW w AS (PARTITION BY side) ORDER BY high DESC LIMIT 100 OFFSET 10)",
};

void BM_ParseSelect(benchmark::State& state)
{
    const std::string& text = selects.at(static_cast<std::size_t>(state.range(0)));
    (void)zdr::query::grammar::shared_query_grammar();
    for (auto _ : state) {
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto code = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
        if (code.failed()) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(statement);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseSelect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseSelect)->Arg(0)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BuildSelectGrammar(benchmark::State& state)
{
    for (auto _ : state) {
        const zdr::query::grammar::select_rule grammar(nullptr);
        benchmark::DoNotOptimize(&grammar);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildSelectGrammar)->Unit(benchmark::kMicrosecond);

void BM_BuildQueryGrammar(benchmark::State& state)
{
    for (auto _ : state) {
        const zdr::query::grammar::query_grammar grammar;
        benchmark::DoNotOptimize(&grammar);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildQueryGrammar)->Unit(benchmark::kMicrosecond);

void BM_FirstParse(benchmark::State& state)
{
    const std::string& text = statements[0];
    for (auto _ : state) {
        const zdr::query::grammar::query_grammar grammar;
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto code =
            zdr::query::grammar::parse_query_with(grammar, text.data(), text.data() + text.size(), statement, message);
        if (code.failed()) state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(statement);
    }
}
BENCHMARK(BM_FirstParse)->Unit(benchmark::kMicrosecond);

// Accepts every table creation without keeping anything.
class accepting_cluster final : public zdr::query::cluster_operations {
public:
    zdr_error_t create_table(const zdr::query::table_creation&) override { return zdr_e_ok; }
    zdr_error_t begin_transaction(std::unique_ptr<zdr::query::cluster_transaction>&) override
    {
        return zdr_e_not_implemented;
    }
};

void BM_QueryEntry(benchmark::State& state)
{
    const std::string& text = statements.at(static_cast<std::size_t>(state.range(0)));
    zdr::client::user_properties properties;
    properties.set_enabled(true);
    zdr::util::objects_tracker tracker;
    accepting_cluster cluster;
    zdr::query::query_host host{properties, tracker, cluster};
    (void)zdr::query::grammar::shared_query_grammar();
    for (auto _ : state) {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr::query::run_query(host, text.data(), text.data() + text.size(), &result);
        if (code != zdr_e_ok) state.SkipWithError("the statement failed");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryEntry)->Arg(0)->Arg(1)->Arg(2);

} // namespace

} // namespace bench_query_parse
