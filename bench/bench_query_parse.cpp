// Parsing the feed handler's CREATE TABLE statements.
//
//   BM_ParseCreateTable/<n>   statements per second through parse_query
//                             (0 trades, 1 orders, 2 ticker); also on 8
//                             threads at once over the one shared grammar
//   BM_BuildQueryGrammar      building the process-wide grammar: the cost of
//                             the first parse of a process
//   BM_FirstParse             a fresh grammar and one statement
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/query/grammar/query_grammar.hpp"

namespace {

const std::array<std::string, 3> statements = {
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/trades" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)",
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/orders_buy" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)",
    R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/ticker" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)",
};

void BM_ParseCreateTable(benchmark::State & state)
{
    const std::string & text = statements.at(static_cast<std::size_t>(state.range(0)));
    (void)zdr::query::grammar::shared_query_grammar();
    for (auto _ : state) {
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto code = zdr::query::grammar::parse_query(text.data(), text.data() + text.size(), statement, message);
        if (code.failed())
            state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(statement);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCreateTable)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ParseCreateTable)->Arg(1)->Threads(8)->UseRealTime();

void BM_BuildQueryGrammar(benchmark::State & state)
{
    for (auto _ : state) {
        const zdr::query::grammar::query_grammar grammar;
        benchmark::DoNotOptimize(&grammar);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildQueryGrammar)->Unit(benchmark::kMicrosecond);

void BM_FirstParse(benchmark::State & state)
{
    const std::string & text = statements[0];
    for (auto _ : state) {
        const zdr::query::grammar::query_grammar grammar;
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto code =
            zdr::query::grammar::parse_query_with(grammar, text.data(), text.data() + text.size(), statement, message);
        if (code.failed())
            state.SkipWithError(message.c_str());
        benchmark::DoNotOptimize(statement);
    }
}
BENCHMARK(BM_FirstParse)->Unit(benchmark::kMicrosecond);

} // namespace
