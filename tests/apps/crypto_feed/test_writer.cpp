// The database writer: connection, tables and tags, decoding of messages into
// rows, timed pushes, and what happens to rows at stop.
#include <gtest/gtest.h>

#include <limits>

#include "apps/crypto_feed/column_batch.hpp"
#include "apps/crypto_feed/zdr_writer.hpp"
#include "tests/apps/crypto_feed/writer_fixture.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::finance::coinbase;
using zdr::log::level;
using zdr::test::api_call;
using zdr::test::fake_api;
using zdr::test::pushed_table;

class Writer : public ::testing::Test {
protected:
    Writer()
    {
        fake_api::instance().reset();
        settings.product = "BTC-USD";
        settings.push_delay = std::chrono::milliseconds(1000000000);
    }
    ~Writer() override { fake_api::instance().reset(); }

    std::unique_ptr<zdr_writer> make_writer() { return std::make_unique<zdr_writer>(settings, ring.get()); }

    zdr::test::log_capture log;
    zdr::crypto_feed_options settings;
    std::unique_ptr<message_ring> ring = std::make_unique<message_ring>();
};

std::vector<std::string> call_lines(const std::vector<api_call>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls) {
        std::string line = c.function;
        for (const auto& a : c.args) line += " | " + a;
        out.push_back(line);
    }
    return out;
}

TEST_F(Writer, NamesAndPushModes)
{
    settings.product = "ETH-EUR";
    EXPECT_EQ(make_writer()->trades_name(), "coinbase/eth_eur/trades");
    settings.product = "BTC-USD";
    const auto w = make_writer();
    EXPECT_EQ(w->product_key(), "btc_usd");
    EXPECT_EQ(w->orders_buy_name(), "coinbase/btc_usd/orders_buy");
    EXPECT_EQ(w->orders_sell_name(), "coinbase/btc_usd/orders_sell");
    EXPECT_EQ(w->ticker_name(), "coinbase/btc_usd/ticker");
    EXPECT_EQ(push_mode_of("fast"), zdr_exp_batch_push_fast);
    EXPECT_EQ(push_mode_of("transactional"), zdr_exp_batch_push_transactional);
    EXPECT_EQ(push_mode_of("async"), zdr_exp_batch_push_async);
}

TEST_F(Writer, StartConnectsCreatesAndTagsInOrder)
{
    settings.zdr_url = "zdr://10.1.2.3:2836";
    auto w = make_writer();
    ASSERT_FALSE(w->run());
    EXPECT_TRUE(w->running());
    const std::string trades =
        R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/trades" ($timestamp TIMESTAMP,trade_id INT64,maker_order_id STRING,taker_order_id STRING,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,size DOUBLE) SHARD_SIZE = 4h)";
    const auto orders = [](const std::string& name) {
        return R"(CREATE TABLE IF NOT EXISTS ")" + name +
               R"(" ($timestamp TIMESTAMP,type SYMBOL(coinbase_orders),order_id STRING,sequence INT64,reason SYMBOL(coinbase_reasons),stop SYMBOL(coinbase_stop),price DOUBLE,funds DOUBLE,size DOUBLE,old_size DOUBLE) SHARD_SIZE = 5min)";
    };
    const std::string ticker =
        R"(CREATE TABLE IF NOT EXISTS "coinbase/btc_usd/ticker" ($timestamp TIMESTAMP,trade_id INT64,sequence INT64,side SYMBOL(coinbase_sides),price DOUBLE,last_size DOUBLE,best_bid DOUBLE,best_ask DOUBLE) SHARD_SIZE = 4h)";
    const std::vector<std::string> expected = {
        "zdr_open | 0",
        "zdr_option_set_client_max_parallelism | 0",
        "zdr_option_set_connection_per_address_soft_limit | 16",
        "zdr_option_set_timeout | 60000",
        "zdr_option_set_compression | 0",
        "zdr_option_set_parquet_compression | 0",
        "zdr_option_set_encryption | 0",
        "zdr_connect | zdr://10.1.2.3:2836",
        "zdr_query | " + trades + " | output",
        "zdr_attach_tag | coinbase/btc_usd/trades | coinbase",
        "zdr_attach_tag | coinbase/btc_usd/trades | trades",
        "zdr_attach_tag | coinbase/btc_usd/trades | btc_usd",
        "zdr_query | " + orders("coinbase/btc_usd/orders_buy") + " | output",
        "zdr_attach_tag | coinbase/btc_usd/orders_buy | coinbase",
        "zdr_attach_tag | coinbase/btc_usd/orders_buy | orders",
        "zdr_attach_tag | coinbase/btc_usd/orders_buy | btc_usd",
        "zdr_query | " + orders("coinbase/btc_usd/orders_sell") + " | output",
        "zdr_attach_tag | coinbase/btc_usd/orders_sell | coinbase",
        "zdr_attach_tag | coinbase/btc_usd/orders_sell | orders",
        "zdr_attach_tag | coinbase/btc_usd/orders_sell | btc_usd",
        "zdr_query | " + ticker + " | output",
        "zdr_attach_tag | coinbase/btc_usd/ticker | coinbase",
        "zdr_attach_tag | coinbase/btc_usd/ticker | ticker",
        "zdr_attach_tag | coinbase/btc_usd/ticker | btc_usd",
    };
    EXPECT_EQ(call_lines(fake_api::instance().calls()), expected);

    // A second start changes nothing; stop closes the handle.
    const auto calls_before = fake_api::instance().calls().size();
    EXPECT_EQ(w->run(), boost::system::errc::make_error_code(boost::system::errc::operation_in_progress));
    EXPECT_EQ(fake_api::instance().calls().size(), calls_before) << "no second connection";
    w->stop();
    EXPECT_FALSE(w->running());
    EXPECT_EQ(fake_api::instance().open_handles(), 0u);
    EXPECT_EQ(call_lines(fake_api::instance().calls()).back(), "zdr_close");
}

TEST_F(Writer, UnreachableClusterAbortsTheStart)
{
    fake_api::instance().set_failure_rule(
        [](const api_call& c) { return c.function == "zdr_connect" ? zdr_e_connection_refused : zdr_e_ok; });
    settings.zdr_url = "zdr://127.0.0.1:1";
    auto w = make_writer();
    const auto ec = w->run();
    EXPECT_EQ(ec, boost::system::errc::make_error_code(boost::system::errc::connection_aborted));
    EXPECT_FALSE(w->running());
    EXPECT_EQ(fake_api::instance().open_handles(), 0u) << "the new handle is closed again";
    EXPECT_TRUE(log.contains(level::panic, std::string{"cannot connect to zdr://127.0.0.1:1: "} +
                                               zdr::api_error_message(zdr_e_connection_refused)))
        << log.dump();
    for (const auto& c : fake_api::instance().calls()) EXPECT_NE(c.function, "zdr_query");
}

TEST_F(Writer, AConnectFailureWithholdsTheUrlsPassword)
{
    fake_api::instance().set_failure_rule(
        [](const api_call& c) { return c.function == "zdr_connect" ? zdr_e_connection_refused : zdr_e_ok; });
    settings.zdr_url = "zdr://feed:hunter2@127.0.0.1:1";
    auto w = make_writer();
    EXPECT_TRUE(w->run());
    EXPECT_TRUE(log.contains(level::panic, std::string{"cannot connect to zdr://***@127.0.0.1:1: "} +
                                               zdr::api_error_message(zdr_e_connection_refused)))
        << log.dump();
    EXPECT_EQ(log.dump().find("hunter2"), std::string::npos) << log.dump();
}

TEST_F(Writer, RefusedTableCreationFailsTheStart)
{
    fake_api::instance().set_failure_rule(
        [](const api_call& c) { return c.function == "zdr_query" ? zdr_e_access_denied : zdr_e_ok; });
    auto w = make_writer();
    EXPECT_TRUE(w->run());
    EXPECT_FALSE(w->running());
    EXPECT_TRUE(
        log.contains(level::error, std::string{"error zdr: "} + zdr::api_error_message(zdr_e_access_denied) + "\n"))
        << log.dump();
    EXPECT_TRUE(log.contains(level::panic, "trades table creation error")) << log.dump();
}

// One message through the decoder, its rows read back through a push.
struct decoded {
    std::vector<pushed_table> pushes;
};

class Decoding : public Writer {
protected:
    decoded decode(const std::vector<std::string>& messages)
    {
        auto w = make_writer();
        w->orders_buy().reserve(w->orders_buy_name(), 16);
        w->orders_sell().reserve(w->orders_sell_name(), 16);
        w->trades().reserve(w->trades_name(), 16);
        w->ticker().reserve(w->ticker_name(), 16);
        for (const auto& m : messages) {
            try {
                w->process_bytes(m);
            } catch (const std::exception& e) {
                zdr::log::detail::log_message(level::error, "error in writing thread: {}", e.what());
            }
        }
        zdr_handle_t h = fake_api::instance().open();
        for (batch_table* b :
             std::initializer_list<batch_table*>{&w->orders_buy(), &w->orders_sell(), &w->trades(), &w->ticker()})
            EXPECT_EQ(b->push(h, zdr_exp_batch_push_async), zdr_e_ok);
        fake_api::instance().close(h);
        return {fake_api::instance().pushes()};
    }
};

const pushed_table* find(const decoded& d, const std::string& table)
{
    for (const auto& p : d.pushes)
        if (p.name == table) return &p;
    return nullptr;
}

TEST_F(Decoding, OrderMessagesBecomeOrdersRows)
{
    const auto d = decode({
        R"({"type":"received","sequence":10,"order_id":"fb498858-661f-4496-b91b-e15993eacfe1","order_type":"limit","size":"2.25","price":"413.65","side":"buy","funds":null,"time":"2016-03-12T05:08:36.803603Z"})",
        R"({"type":"received","sequence":11,"order_id":"fb498858-661f-4496-b91b-e15993eacfe2","order_type":"market","size":"1","price":null,"side":"sell","funds":"100.5","time":"2016-03-12T05:08:36.9Z"})",
        R"({"type":"open","sequence":12,"side":"sell","price":"413.65","order_id":"fb498858-661f-4496-b91b-e15993eacfe1","remaining_size":"2.25","time":"2016-03-12T05:08:37Z"})",
        R"({"type":"done","side":"buy","sequence":13,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","reason":"canceled","time":"2016-03-12T05:08:38Z","remaining_size":"0.2"})",
        R"({"type":"change","side":"buy","sequence":14,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","price":"400","new_size":"1.5","old_size":"2","time":"2016-03-12T05:08:39Z"})",
        R"({"type":"activate","side":"buy","sequence":15,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","price":"1","stop_price":"420","stop_type":"entry","size":"3","funds":"5","time":"2016-03-12T05:08:40Z"})",
    });
    const auto* buy = find(d, "coinbase/btc_usd/orders_buy");
    const auto* sell = find(d, "coinbase/btc_usd/orders_sell");
    ASSERT_TRUE(buy && sell);
    ASSERT_EQ(buy->rows(), 4u);
    ASSERT_EQ(sell->rows(), 2u);
    EXPECT_EQ(buy->timestamps[0], (zdr::timespec{1457759316, 803603000}));
    EXPECT_EQ(buy->column("type").texts, (std::vector<std::string>{"limit", "done", "change", "activate"}));
    EXPECT_EQ(buy->column("reason").texts, (std::vector<std::string>{"", "canceled", "", ""}));
    EXPECT_EQ(buy->column("stop").texts, (std::vector<std::string>{"", "", "", "entry"}));
    EXPECT_EQ(buy->column("sequence").integers, (std::vector<std::int64_t>{10, 13, 14, 15}));
    const auto& price = buy->column("price").doubles;
    EXPECT_EQ(price[0], 413.65);
    EXPECT_TRUE(std::isnan(price[1])) << "a done message without price";
    EXPECT_EQ(price[2], 400.0);
    EXPECT_EQ(price[3], 420.0) << "activate stores its stop price";
    const auto& funds = buy->column("funds").doubles;
    EXPECT_TRUE(std::isnan(funds[0])) << "\"funds\":null reads as NaN";
    EXPECT_EQ(funds[3], 5.0);
    EXPECT_EQ(buy->column("size").doubles, (std::vector<double>{2.25, 0.2, 1.5, 3}));
    const auto& old_size = buy->column("old_size").doubles;
    EXPECT_TRUE(std::isnan(old_size[0]) && std::isnan(old_size[1]) && std::isnan(old_size[3]));
    EXPECT_EQ(old_size[2], 2.0);

    EXPECT_EQ(sell->column("type").texts, (std::vector<std::string>{"market", "open"}));
    EXPECT_TRUE(std::isnan(sell->column("price").doubles[0])) << "\"price\":null of a market order reads as NaN";
    EXPECT_EQ(sell->column("funds").doubles[0], 100.5);
    EXPECT_TRUE(std::isnan(sell->column("funds").doubles[1]));
    EXPECT_EQ(sell->column("order_id").texts[1], "fb498858-661f-4496-b91b-e15993eacfe1");
    EXPECT_EQ(log.count("error in writing thread"), 0u) << log.dump();
}

TEST_F(Decoding, MatchAndTickerRows)
{
    const auto d = decode({
        R"({"type":"match","sequence":20,"trade_id":7260713,"maker_order_id":"a8871e64-8824-4234-9ec2-567dd84d3af9","taker_order_id":"1ee273da-4cad-456c-abcd-6f5de66f2431","side":"sell","size":"0.11944","price":"413.02","time":"2016-03-12T05:08:37.718632Z"})",
        R"({"type":"ticker","sequence":333938798,"product_id":"BAND-GBP","price":"14.7775","best_bid":"14.7550","best_ask":"14.8060","side":"buy","time":"2021-04-17T16:43:30.244075Z","trade_id":881613,"last_size":"0.04"})",
        R"({"type":"ticker","sequence":1,"price":"1","best_bid":"1","best_ask":"2","side":"","time":"not a time","trade_id":2,"last_size":"3"})",
    });
    ASSERT_EQ(d.pushes.size(), 2u) << "a match gives a trades row and no orders row";
    const auto* trades = find(d, "coinbase/btc_usd/trades");
    ASSERT_TRUE(trades);
    ASSERT_EQ(trades->rows(), 1u);
    EXPECT_EQ(trades->column("trade_id").integers[0], 7260713);
    EXPECT_EQ(trades->column("maker_order_id").texts[0], "a8871e64-8824-4234-9ec2-567dd84d3af9");
    EXPECT_EQ(trades->column("taker_order_id").texts[0], "1ee273da-4cad-456c-abcd-6f5de66f2431");
    EXPECT_EQ(trades->column("side").texts[0], "sell");
    EXPECT_EQ(trades->column("price").doubles[0], 413.02);
    EXPECT_EQ(trades->column("size").doubles[0], 0.11944);

    const auto* ticker = find(d, "coinbase/btc_usd/ticker");
    ASSERT_TRUE(ticker);
    ASSERT_EQ(ticker->rows(), 2u);
    EXPECT_EQ(ticker->column("side").texts, (std::vector<std::string>{"buy", "undefined"}));
    EXPECT_EQ(ticker->column("best_bid").doubles[0], 14.755);
    EXPECT_EQ(ticker->timestamps[1], (zdr::timespec{0, 0})) << "a ticker keeps an unreadable time as (0, 0)";
}

TEST_F(Decoding, MessagesWithoutRows)
{
    const auto d = decode({
        "",
        R"({"type":"subscriptions","channels":[]})",
        R"({"type":"error","message":"Failed\n2024 info\tforged\u001b[31m"})",
        R"({"no_type":1})",
        R"([1,2])",
        R"({"type":"heartbeat","time":"2016-03-12T05:08:37Z","sequence":1,"side":"buy"})",
        R"({"type":"open","sequence":12,"side":"sell","order_id":"x","remaining_size":"1","time":"2016-03-12T05:08:37Z"})",
        R"({"type":"open","sequence":12,"side":"sell","order_id":"fb498858-661f-4496-b91b-e15993eacfe1","time":"garbage"})",
        R"({"type":"done","side":"buy","sequence":13,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","time":"2016-03-12T05:08:38Z"})",
        R"({"type":"open","sequence":"12","side":"sell","order_id":"fb498858-661f-4496-b91b-e15993eacfe1","time":"2016-03-12T05:08:37Z"})",
        "{not json",
    });
    EXPECT_TRUE(d.pushes.empty());
    EXPECT_TRUE(log.contains(level::warning, "received empty message"));
    EXPECT_TRUE(log.contains(level::info, "received subscription confirmation"));
    EXPECT_TRUE(log.contains(level::error, "error: Failed\\n2024 info\\tforged\\x1b[31m")) << log.dump();
    EXPECT_EQ(log.count(level::warning, "ignored unknown message"), 2u);
    EXPECT_TRUE(log.contains(level::error, "error in writing thread: unknown order received"));
    // Bad UUID, unreadable time, missing reason, "sequence" of another kind,
    // invalid JSON: one line each, naming the message.
    EXPECT_EQ(log.count(level::error, "error in writing thread: "), 6u) << log.dump();
    EXPECT_EQ(log.count(level::error, " - message dropped: "), 6u) << log.dump();
    EXPECT_TRUE(log.contains(level::error, "error in writing thread: syntax error - message dropped: {not json"))
        << log.dump();
}

// A row the database would refuse never enters a batch: it would make every
// later push of its table fail. Each is dropped with its reason and the
// message; the rows around it are stored.
TEST_F(Decoding, RowsThePushWouldRefuseAreDroppedBeforeTheBatch)
{
    const std::string received =
        R"({"type":"received","sequence":1,"order_id":"fb498858-661f-4496-b91b-e15993eacfe1","order_type":"limit","size":"1","price":"2","side":"sell","time":"2016-03-12T05:08:36Z"})";
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string m = received;
        m.replace(m.find(from), from.size(), to);
        return m;
    };
    const struct {
        std::string message;
        const char* reason;
    } refused[] = {
        {with(R"("limit")", R"("li\u0000mit")"), "row refused: NUL character in a symbol in type"},
        {with(R"("time":"2016-03-12T05:08:36Z")", R"("time":"1969-12-31T23:59:59.999999Z")"),
         "row refused: timestamp before 1970-01-01 in $timestamp"},
        {with(R"("time":"2016-03-12T05:08:36Z")", R"("time":"2262-04-11T23:47:16.854775807Z")"),
         "row refused: timestamp after 2262-04-11T23:47:16 UTC in $timestamp"},
        {R"({"type":"done","side":"sell","sequence":2,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","reason":"canceled\u0000","time":"2016-03-12T05:08:38Z","remaining_size":"0.2"})",
         "row refused: NUL character in a symbol in reason"},
        {R"({"type":"activate","side":"sell","sequence":3,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","stop_price":"420","stop_type":"\u0000","size":"3","funds":"5","time":"2016-03-12T05:08:40Z"})",
         "row refused: NUL character in a symbol in stop"},
        {R"({"type":"match","sequence":4,"trade_id":7,"maker_order_id":"a","taker_order_id":"b","side":"sell","size":"1","price":"2","time":"9999-12-31T23:59:59Z"})",
         "row refused: timestamp after 2262-04-11T23:47:16 UTC in $timestamp"},
        {R"({"type":"ticker","sequence":5,"price":"1","best_bid":"1","best_ask":"2","side":"buy","time":"1960-01-01T00:00:00Z","trade_id":2,"last_size":"3"})",
         "row refused: timestamp before 1970-01-01 in $timestamp"},
    };
    std::vector<std::string> messages{received};
    for (const auto& r : refused) {
        messages.push_back(r.message);
        messages.push_back(received);
    }
    const auto d = decode(messages);
    ASSERT_EQ(d.pushes.size(), 1u) << "only the sell orders table has rows";
    EXPECT_EQ(d.pushes[0].rows(), std::size(refused) + 1);
    for (const auto& r : refused) {
        SCOPED_TRACE(r.reason);
        // The line names the message: its start, escaped.
        EXPECT_EQ(log.count(level::error, std::string{"error in writing thread: "} + r.reason +
                                              " - message dropped: " + r.message.substr(0, 40)),
                  1u)
            << log.dump();
    }
    // A plain string column takes a NUL character: the trade is stored.
    const auto trade = decode(
        {R"({"type":"match","sequence":4,"trade_id":7,"maker_order_id":"a\u0000b","taker_order_id":"b","side":"sell","size":"1","price":"2","time":"2016-03-12T05:08:40Z"})"});
    ASSERT_NE(find(trade, "coinbase/btc_usd/trades"), nullptr);
}

// The writer reads the exchange's own time form, and no other: texts the
// query language would take as times ("now", "2016") are not the exchange's.
// Expected seconds from Python's calendar.timegm.
TEST_F(Decoding, OnlyTheExchangesTimeFormIsATime)
{
    const auto open_at = [](const std::string& time) {
        return R"({"type":"open","sequence":12,"side":"sell","price":"1","order_id":"fb498858-661f-4496-b91b-e15993eacfe1","remaining_size":"1","time":")" +
               time + R"("})";
    };
    const struct {
        const char* text;
        zdr::timespec t;
    } read[] = {
        {"2016-03-12T05:08:36Z", {1457759316, 0}},
        {"2016-03-12T05:08:36.5Z", {1457759316, 500000000}},
        {"2016-03-12T05:08:36.803603Z", {1457759316, 803603000}},
        {"2016-02-29T23:59:59.999999999Z", {1456790399, 999999999}},
        {"2000-02-29T00:00:00Z", {951782400, 0}},
        {"1970-01-01T00:00:01Z", {1, 0}},
    };
    const char* not_read[] = {
        "now",
        "yesterday",
        "2016",
        "2016-03-12",
        "2016-03-12T05:08:36",
        "2016-03-12 05:08:36Z",
        "2016-03-12T05:08:36+00:00",
        "2016-02-30T00:00:00Z",
        "2100-02-29T00:00:00Z",
        "2016-13-01T00:00:00Z",
        "2016-03-12T24:00:00Z",
        "2016-03-12T05:60:00Z",
        "2016-03-12T05:08:60Z",
        "2016-03-12T05:08:36.Z",
        "2016-03-12T05:08:36.1234567890Z",
        "2016-03-12t05:08:36z",
        "+016-03-12T05:08:36Z",
        "",
    };
    std::vector<std::string> messages;
    for (const auto& r : read) messages.push_back(open_at(r.text));
    for (const char* text : not_read) messages.push_back(open_at(text));
    // The epoch itself stands for "no time" in the rows.
    messages.push_back(open_at("1970-01-01T00:00:00Z"));
    const auto d = decode(messages);
    const auto* sell = find(d, "coinbase/btc_usd/orders_sell");
    ASSERT_NE(sell, nullptr);
    ASSERT_EQ(sell->rows(), std::size(read));
    for (std::size_t i = 0; i < std::size(read); ++i) EXPECT_EQ(sell->timestamps[i], read[i].t) << read[i].text;
    for (const char* text : not_read)
        EXPECT_EQ(
            log.count(level::error,
                      std::string{"error in writing thread: \"time\" is not an ISO-8601 UTC time: \""} + text + "\""),
            1u)
            << text << "\n"
            << log.dump();
    EXPECT_EQ(log.count(level::error, "error in writing thread: \"time\" is the epoch"), 1u);

    // A ticker keeps a time that does not read as (0, 0).
    log.clear();
    const auto tickers = decode({
        R"({"type":"ticker","sequence":1,"price":"1","best_bid":"1","best_ask":"2","side":"buy","time":"now","trade_id":2,"last_size":"3"})",
        R"({"type":"ticker","sequence":1,"price":"1","best_bid":"1","best_ask":"2","side":"buy","time":"2021-04-17T16:43:30.244075Z","trade_id":2,"last_size":"3"})",
    });
    const auto* ticker = find(tickers, "coinbase/btc_usd/ticker");
    ASSERT_NE(ticker, nullptr);
    ASSERT_EQ(ticker->rows(), 2u);
    EXPECT_EQ(ticker->timestamps[0], (zdr::timespec{0, 0}));
    EXPECT_EQ(ticker->timestamps[1], (zdr::timespec{1618677810, 244075000}));
    EXPECT_EQ(log.count(level::error, "error in writing thread"), 0u) << log.dump();
}

// The order id is the 36-character UUID text, and nothing else.
TEST_F(Decoding, OrderIdsAreTheUuidText)
{
    const auto open_with = [](const std::string& id) {
        return R"({"type":"open","sequence":12,"side":"sell","price":"1","order_id":")" + id +
               R"(","remaining_size":"1","time":"2016-03-12T05:08:36Z"})";
    };
    const char* ids[] = {"fb498858-661f-4496-b91b-e15993eacfe1", "FB498858-661F-4496-B91B-E15993EACFE1"};
    const char* not_ids[] = {"fb498858661f4496b91be15993eacfe1",
                             "{fb498858-661f-4496-b91b-e15993eacfe1}",
                             "fb498858-661f-4496-b91b-e15993eacfe",
                             "fb498858-661f-4496-b91b-e15993eacfe1a",
                             "fb498858-661f-4496-b91be-15993eacfe1",
                             "gb498858-661f-4496-b91b-e15993eacfe1",
                             ""};
    std::vector<std::string> messages;
    for (const char* id : ids) messages.push_back(open_with(id));
    for (const char* id : not_ids) messages.push_back(open_with(id));
    const auto d = decode(messages);
    const auto* sell = find(d, "coinbase/btc_usd/orders_sell");
    ASSERT_NE(sell, nullptr);
    EXPECT_EQ(sell->column("order_id").texts, (std::vector<std::string>{ids[0], ids[1]}));
    EXPECT_EQ(log.count(level::error, "\"order_id\" is not a UUID"), std::size(not_ids)) << log.dump();
}

TEST_F(Decoding, CaptureFlagsDecideTheRows)
{
    settings.capture_orders = false;
    settings.capture_trades = false;
    const auto d = decode({
        R"({"type":"received","sequence":10,"order_id":"fb498858-661f-4496-b91b-e15993eacfe1","order_type":"limit","size":"2.25","price":"413.65","side":"buy","time":"2016-03-12T05:08:36.803603Z"})",
        R"({"type":"match","sequence":20,"trade_id":7,"maker_order_id":"a","taker_order_id":"b","side":"sell","size":"1","price":"2","time":"2016-03-12T05:08:37Z"})",
        R"({"type":"done","side":"buy","sequence":13,"order_id":"c1426110-1a2c-4b79-9398-bc1aef6f26cb","time":"2016-03-12T05:08:38Z"})",
    });
    EXPECT_TRUE(d.pushes.empty());
    EXPECT_EQ(log.count("error in writing thread"), 0u) << "members read after the capture test are not required";
}

class TimedPush : public Writer {
protected:
    using clock = timed_push::clock;

    void add_rows(orders_batch& b, int n)
    {
        for (int i = 0; i < n; ++i) b.append({1, 0}, "open", "id", i, "", "", 1, 2, 3, 4);
    }
};

TEST_F(TimedPush, PushesOnlyAfterTheDelayAndLogsTheRate)
{
    orders_batch batch;
    batch.reserve("coinbase/btc_usd/orders_buy", 8);
    const clock::time_point start{};
    timed_push push{batch, "orders", std::chrono::milliseconds(3000), start};
    zdr_handle_t h = fake_api::instance().open();

    add_rows(batch, 2);
    EXPECT_FALSE(push(h, zdr_exp_batch_push_fast, start + std::chrono::milliseconds(2999)).pushed);
    EXPECT_FALSE(push(h, zdr_exp_batch_push_fast, start + std::chrono::milliseconds(3000)).pushed);
    EXPECT_TRUE(push(h, zdr_exp_batch_push_fast, start + std::chrono::milliseconds(3001)).pushed);
    EXPECT_EQ(batch.row_count(), 0u);

    auto t = start + std::chrono::milliseconds(3001);
    add_rows(batch, 5);
    EXPECT_TRUE(push(h, zdr_exp_batch_push_fast, t + std::chrono::milliseconds(3001)).pushed);
    t += std::chrono::milliseconds(3001);
    // An empty batch calls nothing but restarts its delay.
    EXPECT_TRUE(push(h, zdr_exp_batch_push_fast, t + std::chrono::milliseconds(3001)).pushed);

    const auto pushes = fake_api::instance().pushes();
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_EQ(pushes[0].rows(), 2u);
    EXPECT_EQ(pushes[0].mode, zdr_exp_batch_push_fast);
    EXPECT_EQ(pushes[1].rows(), 5u);
    const auto calls = fake_api::instance().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args.back(), "defaults") << "fields the writer does not set stay 0";
    EXPECT_EQ(calls[0].args[4], "no schemas");
    EXPECT_TRUE(log.contains(level::info, "orders - pushed 2 rows - 3001 ms elapsed since last push (1 msg/s)"))
        << log.dump();
    EXPECT_TRUE(log.contains(level::info, "orders - pushed 5 rows - 3001 ms elapsed since last push (2 msg/s)"));
    EXPECT_TRUE(log.contains(level::info, "orders - pushed 0 rows - 3001 ms elapsed since last push (0 msg/s)"));
    fake_api::instance().close(h);
}

TEST_F(TimedPush, FailedPushKeepsItsRowsForTheNextTry)
{
    orders_batch batch;
    batch.reserve("coinbase/btc_usd/orders_buy", 8);
    const clock::time_point start{};
    timed_push push{batch, "orders", std::chrono::milliseconds(0), start};
    zdr_handle_t h = fake_api::instance().open();
    bool refuse = true;
    fake_api::instance().set_failure_rule([&](const api_call&) { return refuse ? zdr_e_clock_skew : zdr_e_ok; });

    add_rows(batch, 3);
    const auto failed = push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(5));
    EXPECT_FALSE(failed.pushed);
    EXPECT_EQ(failed.error, zdr_e_clock_skew);
    EXPECT_EQ(batch.row_count(), 3u);
    EXPECT_TRUE(
        log.contains(level::error, std::string{"error zdr: "} + zdr::api_error_message(zdr_e_clock_skew) + "\n"));

    refuse = false;
    add_rows(batch, 1);
    // The last push time did not move: 6 ms after the start, 4 rows.
    EXPECT_TRUE(push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(6)).pushed);
    ASSERT_EQ(fake_api::instance().pushes().size(), 1u);
    EXPECT_EQ(fake_api::instance().pushes()[0].rows(), 4u);
    EXPECT_EQ(fake_api::instance().pushes()[0].column("sequence").integers, (std::vector<std::int64_t>{0, 1, 2, 0}));
    EXPECT_TRUE(log.contains(level::info, "orders - pushed 4 rows - 6 ms elapsed since last push (667 msg/s)"));
    fake_api::instance().close(h);
}

// A push refused for what it carries cannot succeed later: its rows are
// dropped and counted, and the table goes on with the rows that follow.
TEST_F(TimedPush, PushRefusedForItsDataDropsItsRowsAndGoesOn)
{
    orders_batch batch;
    batch.reserve("coinbase/btc_usd/orders_buy", 8);
    const clock::time_point start{};
    timed_push push{batch, "orders", std::chrono::milliseconds(0), start};
    zdr_handle_t h = fake_api::instance().open();
    bool refuse = true;
    fake_api::instance().set_failure_rule([&](const api_call&) { return refuse ? zdr_e_invalid_argument : zdr_e_ok; });

    add_rows(batch, 3);
    const auto refused = push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(5));
    EXPECT_FALSE(refused.pushed);
    EXPECT_EQ(refused.dropped, 3u);
    EXPECT_EQ(batch.row_count(), 0u);
    EXPECT_EQ(batch.lost(), 3u);
    EXPECT_TRUE(log.contains(level::error, "orders - 3 rows of coinbase/btc_usd/orders_buy refused and dropped: "))
        << log.dump();

    refuse = false;
    add_rows(batch, 2);
    EXPECT_TRUE(push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(10)).pushed);
    ASSERT_EQ(fake_api::instance().pushes().size(), 1u);
    EXPECT_EQ(fake_api::instance().pushes()[0].rows(), 2u);
    EXPECT_EQ(batch.lost(), 3u);
    fake_api::instance().close(h);

    // Refusals of the input count as refusals of the data; those of the cluster do not.
    EXPECT_TRUE(refused_for_its_data(zdr_e_invalid_argument));
    EXPECT_TRUE(refused_for_its_data(zdr_e_alias_too_long));
    EXPECT_FALSE(refused_for_its_data(zdr_e_invalid_handle));
    EXPECT_FALSE(refused_for_its_data(zdr_e_timeout));
    EXPECT_FALSE(refused_for_its_data(zdr_e_connection_refused));
    EXPECT_FALSE(refused_for_its_data(zdr_e_ok));
}

// While the cluster refuses every push, its line is logged once per interval
// with the count of the failures held back, not once per message.
TEST_F(TimedPush, RepeatedFailureIsLoggedOncePerInterval)
{
    orders_batch batch;
    batch.reserve("coinbase/btc_usd/orders_buy", 8);
    const clock::time_point start{};
    timed_push push{batch, "orders", std::chrono::milliseconds(0), start};
    zdr_handle_t h = fake_api::instance().open();
    bool refuse = true;
    fake_api::instance().set_failure_rule(
        [&](const api_call&) { return refuse ? zdr_e_connection_refused : zdr_e_ok; });
    add_rows(batch, 1);
    const std::string line = std::string{"error zdr: "} + zdr::api_error_message(zdr_e_connection_refused);
    // Failures at 1 ms, then every 100 ms up to 9.9 s: one line.
    for (int ms = 1; ms < 10000; ms += 100) push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(ms));
    EXPECT_EQ(log.count(level::error, "error zdr: "), 1u) << log.dump();
    EXPECT_TRUE(log.contains(level::error, line + "\n"));
    // The interval has passed: one line with the 99 failures held back.
    push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(10001));
    EXPECT_TRUE(log.contains(level::error, line + " (99 more failed pushes since the last line)\n")) << log.dump();
    refuse = false;
    EXPECT_TRUE(push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(10002)).pushed);
    refuse = true;
    add_rows(batch, 1);
    // After a success the next failure is logged at once.
    push(h, zdr_exp_batch_push_async, start + std::chrono::milliseconds(10003));
    EXPECT_EQ(log.count(level::error, "error zdr: "), 3u) << log.dump();
    fake_api::instance().close(h);
}

constexpr const char* buy_message =
    R"({"type":"received","sequence":%d,"order_id":"fb498858-661f-4496-b91b-e15993eacfe1","order_type":"limit","size":"1","price":"2","side":"buy","time":"2016-03-12T05:08:36Z"})";
constexpr const char* sell_message =
    R"({"type":"open","sequence":%d,"side":"sell","price":"3","order_id":"fb498858-661f-4496-b91b-e15993eacfe1","remaining_size":"4","time":"2016-03-12T05:08:37Z"})";

std::string numbered(const char* format, int n)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

TEST_F(Writer, FailedTableDoesNotHoldBackTheOthers)
{
    settings.push_delay = std::chrono::milliseconds(0);
    bool refuse = true;
    fake_api::instance().set_failure_rule([&](const api_call& c) {
        const bool buy_push = c.function == "zdr_exp_batch_push_with_options" && c.args.size() > 1 &&
                              c.args[1] == "coinbase/btc_usd/orders_buy";
        return refuse && buy_push ? zdr_e_try_again : zdr_e_ok;
    });
    auto w = make_writer();
    ASSERT_FALSE(w->run());
    ASSERT_TRUE(log.wait_for("starting writing thread", std::chrono::seconds(5)));
    // A delay of 0 pushes a table whose last push lies at least 1 ms back.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    zdr::test::put(*ring, numbered(buy_message, 1));
    ASSERT_TRUE(log.wait_for("error in writing thread: cannot push to zandora", std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // In this turn the buy table fails again, and the sell table is pushed all the same.
    zdr::test::put(*ring, numbered(sell_message, 2));
    ASSERT_TRUE(zdr::test::eventually([] { return zdr::test::pushed_rows("coinbase/btc_usd/orders_sell") == 1; }))
        << log.dump();
    EXPECT_EQ(zdr::test::pushed_rows("coinbase/btc_usd/orders_buy"), 0u);
    EXPECT_TRUE(log.contains(level::error, "error in writing thread: cannot push to zandora"));

    refuse = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    zdr::test::put(*ring, numbered(buy_message, 3));
    ASSERT_TRUE(zdr::test::eventually([] { return zdr::test::pushed_rows("coinbase/btc_usd/orders_buy") == 2; }))
        << log.dump();
    w->stop();
    std::vector<std::int64_t> sequences;
    for (const auto& p : fake_api::instance().pushes())
        if (p.name == "coinbase/btc_usd/orders_buy")
            for (auto s : p.column("sequence").integers) sequences.push_back(s);
    EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 3}));
}

TEST_F(Writer, StopPushesWhatIsLeftBeforeClosing)
{
    auto w = make_writer(); // push delay far away: no timed push happens
    ASSERT_FALSE(w->run());
    ASSERT_TRUE(log.wait_for("starting writing thread - push mode is async with a delay of 1000000000ms",
                             std::chrono::seconds(5)))
        << log.dump();
    for (int i = 0; i < 500; ++i) zdr::test::put(*ring, numbered(i % 2 ? buy_message : sell_message, i));
    w->stop();
    EXPECT_EQ(zdr::test::pushed_rows("coinbase/btc_usd/orders_buy"), 250u);
    EXPECT_EQ(zdr::test::pushed_rows("coinbase/btc_usd/orders_sell"), 250u);
    EXPECT_TRUE(ring->empty());
    EXPECT_TRUE(log.contains(level::info, "orders - pushed 250 remaining rows of coinbase/btc_usd/orders_buy at stop"))
        << log.dump();
    const auto calls = fake_api::instance().calls();
    EXPECT_EQ(calls.back().function, "zdr_close");
    EXPECT_EQ(calls[calls.size() - 2].function, "zdr_exp_batch_push_with_options") << "pushes come before the close";
    EXPECT_TRUE(log.contains(level::info, "exiting writing thread"));
    EXPECT_EQ(w->rows_lost(), 0u);
    EXPECT_EQ(log.count("could not be stored"), 0u);
}

constexpr const char* match_message =
    R"({"type":"match","sequence":%d,"trade_id":7,"maker_order_id":"a","taker_order_id":"b","side":"sell","size":"1","price":"2","time":"2016-03-12T05:08:37Z"})";
constexpr const char* ticker_message =
    R"({"type":"ticker","sequence":%d,"price":"1","best_bid":"1","best_ask":"2","side":"buy","time":"2021-04-17T16:43:30Z","trade_id":2,"last_size":"3"})";

// A frozen cluster answers nothing: each push waits for the whole request
// time-out. The stop has one deadline, twice that time-out, whatever rows
// the four tables hold; what it cannot store is counted and logged per table.
TEST_F(Writer, StopAgainstAFrozenClusterKeepsItsDeadline)
{
    settings.push_delay = std::chrono::milliseconds(0);
    auto w = make_writer();
    w->set_request_timeout(std::chrono::milliseconds(2000));
    ASSERT_FALSE(w->run());
    ASSERT_TRUE(log.wait_for("starting writing thread", std::chrono::seconds(5)));
    fake_api::instance().freeze(true);
    for (int i = 0; i < 3; ++i) {
        zdr::test::put(*ring, numbered(buy_message, i));
        zdr::test::put(*ring, numbered(sell_message, i));
        zdr::test::put(*ring, numbered(match_message, i));
        zdr::test::put(*ring, numbered(ticker_message, i));
    }
    // The writing thread is inside a push that will take the whole time-out.
    ASSERT_TRUE(zdr::test::eventually([] {
        for (const auto& c : fake_api::instance().calls())
            if (c.function == "zdr_exp_batch_push_with_options") return true;
        return false;
    }));
    const auto begin = std::chrono::steady_clock::now();
    w->stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    // Four tables pushed one after the other would take at least 8 s.
    EXPECT_LT(took, std::chrono::milliseconds(4000 + 1500));
    EXPECT_EQ(w->rows_lost(), 12u);
    for (const char* table : {"orders_buy", "orders_sell", "trades", "ticker"})
        EXPECT_EQ(log.count(level::error, std::string{"3 rows of coinbase/btc_usd/"} + table + " could not be stored"),
                  1u)
            << table << "\n"
            << log.dump();
    EXPECT_GE(log.count(level::error, "not pushed: the stop's deadline has passed"), 1u) << log.dump();
    EXPECT_EQ(fake_api::instance().open_handles(), 0u);
}

} // namespace
