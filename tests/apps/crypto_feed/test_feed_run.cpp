// The feed handler against the local exchange replaying recorded data, with
// the C API replaced by the recording double.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <boost/json.hpp>

#include "apps/crypto_feed/crypto_feed_application.hpp"
#include "apps/crypto_feed/https_get_json.hpp"
#include "apps/crypto_feed/stream.hpp"
#include "tests/apps/crypto_feed/writer_fixture.hpp"
#include "tests/support/exchange/exchange.hpp"
#include "zdr/finance/crypto/coinbase/snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using zdr::log::level;
using zdr::test::fake_api;

const fs::path data_dir = fs::path{ZDR_SHARED_DIR} / "data" / "exchange";
const fs::path messages_file = data_dir / "btc-usd-2016-03-12" / "messages.jsonl";
const fs::path book_file = data_dir / "btc-usd-2016-03-12" / "book.json";
const fs::path ticker_file = data_dir / "ticker-2021-04-17.jsonl";

// Marks the end of a replay: the writer logs it as an unknown message.
constexpr const char* end_marker = R"({"end_of_replay":true})";

// The ticker recording follows the order messages. The oracle is given the two files in the same
// order, which lets the rows be compared by position.
std::vector<std::string> recorded_messages()
{
    auto lines = zdr::test::read_lines(messages_file);
    for (auto& l : zdr::test::read_lines(ticker_file)) lines.push_back(std::move(l));
    return lines;
}

// Sets up one application against a local exchange and the recording double. A test calls
// start_exchange() first, since make_app() asks the exchange for its port, and then runs the
// application on its own thread or directly.
class FeedRun : public ::testing::Test {
protected:
    FeedRun() { fake_api::instance().reset(); }
    ~FeedRun() override
    {
        // The application goes first, while the exchange and the double it talks to still exist.
        // The exchange is a member and is destroyed only after this body; resetting the double
        // then leaves nothing behind for the next test.
        app.reset();
        fake_api::instance().reset();
        if (!settings_path.empty()) fs::remove(settings_path);
    }

    void start_exchange(zdr::test::exchange_options o)
    {
        // A test may call this repeatedly: the new exchange is built before the assignment
        // destroys the old one. An application made earlier keeps the old port in its settings.
        exchange = std::make_unique<zdr::test::exchange>(std::move(o));
        // The client trusts the test CA exactly as it trusts the system's.
        ::setenv("SSL_CERT_FILE", exchange->ca_file().c_str(), 1);
    }

    // An application configured for the local exchange; `extra` adds settings.
    void make_app(const std::string& extra = "", std::vector<std::string> args = {"--product", "btc-usd"},
                  const std::string& host = "localhost", unsigned short port = 0)
    {
        // Port 0 stands for the exchange's own port; another value lets a test aim at a port where
        // nothing listens.
        const auto p = std::to_string(port ? port : exchange->port());
        settings_path = fs::temp_directory_path() / ("zdr_feed_run_" + std::to_string(::getpid()) + ".json");
        // `extra` is pasted behind a complete value, so it must be empty or begin with a comma. A
        // test that adds "load_snapshot":true repeats a key already written here and relies on the
        // later value winning.
        std::ofstream{settings_path} << R"({"websocket_host":")" << host << R"(","websocket_port":")" << p
                                     << R"(","rest_host":")" << host << R"(","rest_port":")" << p
                                     << R"(","load_snapshot":false)" << extra << "}";
        // The program name and the settings file go in front of the test's arguments, because
        // argv[0] is not read as an option. The pointers below are taken after this insert, which
        // may move the strings.
        args.insert(args.begin(), {"zdr_crypto_feed", "-c", settings_path.string()});
        std::vector<const char*> argv;
        for (const auto& a : args) argv.push_back(a.c_str());
        app = std::make_unique<zdr::crypto_feed_application>();
        app->configure(static_cast<int>(argv.size()), argv.data());
        // Short steps and a short connection limit keep the failure tests brief. A test that needs
        // the first wait to last longer sets its own step after make_app().
        app->set_wait_step(std::chrono::milliseconds(50));
        app->set_connect_timeout(std::chrono::milliseconds(500));
    }

    zdr::test::log_capture log;
    std::unique_ptr<zdr::test::exchange> exchange;
    std::unique_ptr<zdr::crypto_feed_application> app;
    fs::path settings_path;
};

// The oracle's rows of one table: [[sec, nsec], values...].
boost::json::object oracle_rows()
{
    // The script works out the expected rows from the same recordings, independently of the C++
    // decoder, so an error in the decoder does not find its way into the expectation.
    const std::string cmd = std::string{"/usr/bin/python3 "} + ZDR_TEST_SOURCE_DIR + "/feed_rows_oracle.py '" +
                            messages_file.string() + "' '" + ticker_file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        // A read may return less than a full buffer, so the text is gathered until a read returns
        // nothing.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    // If the script could not be started or printed nothing, parsing the empty text throws and the
    // test fails here, instead of comparing against empty tables.
    return boost::json::parse(out).as_object();
}

// Every pushed row of one table, in push order, in the oracle's form.
std::vector<std::vector<std::string>> pushed_rows_as_text(const std::string& table)
{
    // Pushes hold columns, while the comparison needs rows, so row r is put together from element
    // r of each column. Rows of successive pushes are joined, which makes the result independent
    // of how the writer split them into batches.
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : fake_api::instance().pushes()) {
        if (p.name != table) continue;
        for (std::size_t r = 0; r < p.rows(); ++r) {
            // Seconds and nanoseconds are joined without padding: 5 s and 7 ns give "5.7". This is
            // a label for comparing, not a decimal number, and oracle_as_text() forms it in the
            // same way.
            std::vector<std::string> row{std::to_string(p.timestamps[r].tv_sec) + "." +
                                         std::to_string(p.timestamps[r].tv_nsec)};
            for (const auto& c : p.columns) {
                if (c.type == zdr_column_type_double) {
                    char buf[64];
                    // Hexadecimal notation shows the exact value, so 0.5 becomes 0x1p-1 and two
                    // doubles that differ in their last bit give different texts. NaN is replaced
                    // by a fixed word, because its printed form may carry a sign.
                    std::snprintf(buf, sizeof buf, "%a", c.doubles[r]);
                    row.push_back(std::isnan(c.doubles[r]) ? "nan" : buf);
                } else if (c.type == zdr_column_type_int64)
                    row.push_back(std::to_string(c.integers[r]));
                else
                    row.push_back(c.texts[r]);
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<std::vector<std::string>> oracle_as_text(const boost::json::array& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& r : rows) {
        const auto& a = r.as_array();
        // Element 0 is the [seconds, nanoseconds] pair; the values start at index 1, in the order
        // of the table's columns.
        const auto& ts = a[0].as_array();
        std::vector<std::string> row{std::to_string(ts[0].as_int64()) + "." + std::to_string(ts[1].as_int64())};
        for (std::size_t i = 1; i < a.size(); ++i) {
            // The JSON type selects the form: an integer is printed as such, an object such as
            // {"double":"0.5"} is parsed and printed as 0x1p-1, and anything else must be a
            // string. as_string() throws on another type, so an unexpected value cannot pass
            // unnoticed.
            if (a[i].is_int64())
                row.push_back(std::to_string(a[i].as_int64()));
            else if (a[i].is_object()) {
                // Python's repr of a double reads back to the same bits.
                const std::string s{a[i].as_object().at("double").as_string()};
                char buf[64];
                std::snprintf(buf, sizeof buf, "%a", std::strtod(s.c_str(), nullptr));
                row.push_back(s == "nan" ? std::string{"nan"} : std::string{buf});
            } else
                row.push_back(std::string{a[i].as_string()});
        }
        out.push_back(std::move(row));
    }
    return out;
}

TEST_F(FeedRun, RecordedDataBecomesTheRowsOfTheFourTables)
{
    zdr::test::exchange_options o;
    o.messages = recorded_messages();
    // Counted before the marker is added, so the exchange is expected to send one message more
    // than this.
    const std::size_t recorded = o.messages.size();
    o.messages.push_back(end_marker);
    o.book = zdr::test::read_file(book_file);
    start_exchange(std::move(o));
    make_app(R"(,"push_delay":0)");

    auto run = std::async(std::launch::async, [&] { return app->run(); });
    // The marker is the last message, so once the writer logs it, the recorded ones before it have
    // been handled. Stopping earlier could cut the replay short and leave the tables incomplete.
    ASSERT_TRUE(log.wait_for("ignored unknown message", std::chrono::seconds(60))) << log.dump();
    app->request_stop();
    // The bounded wait reports a stop that hangs as a failure of its own; get() below then returns
    // at once.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);

    EXPECT_EQ(exchange->messages_sent(), recorded + 1);
    // The product was given as btc-usd. The subscription must carry it in upper case, while the
    // table names further down use btc_usd.
    EXPECT_EQ(
        exchange->subscribe_messages(),
        std::vector<std::string>{R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["full","ticker"]})"});
    const auto ws = exchange->websocket_requests();
    // An assertion, not an expectation, because the lines below index the first element.
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0].target, "/");
    EXPECT_EQ(ws[0].host, "localhost:" + std::to_string(exchange->port()));
    EXPECT_EQ(ws[0].user_agent, "Boost.Beast/359 websocket-client-async-ssl");
    EXPECT_EQ(exchange->client_closes(), 1u) << "the stop closes the websocket with a close frame";

    // Every recorded message decoded: nothing refused, nothing unknown but the marker.
    EXPECT_EQ(log.count("error in writing thread"), 0u) << log.dump();
    EXPECT_EQ(log.count(level::warning, "ignored unknown message"), 1u);
    EXPECT_EQ(log.count(level::info, "received subscription confirmation"), 4u) << "ours and the recording's three";
    const auto lines = log.lines();
    // Finds whichever of the two messages was logged first, so the check below is about their
    // order and not just their presence.
    const auto first = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.message == "received empty message" || l.message == "received subscription confirmation";
    });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(first->message, "received empty message") << "the subscribe write's empty buffer comes first";
    for (const char* text :
         {"streaming from coinbase (localhost:", "capturing full orders for BTC-USD on coinbase",
          "capturing trades for BTC-USD on coinbase", "capturing ticker for BTC-USD on coinbase",
          "market snapshot disabled, market state may be incomplete",
          "starting websocket streaming with a handshake timeout of 30000ms and an idle timeout of 0ms",
          "websocket streamer service started", "zdr writing service started", "exiting writing thread"})
        EXPECT_EQ(log.count(text), 1u) << text;

    const auto oracle = oracle_rows();
    for (const char* kind : {"orders_buy", "orders_sell", "trades", "ticker"}) {
        SCOPED_TRACE(kind);
        const auto expected = oracle_as_text(oracle.at(kind).as_array());
        const auto got = pushed_rows_as_text(std::string{"coinbase/btc_usd/"} + kind);
        // Equal sizes must hold before the loop indexes both lists. The loop asserts as well, so
        // one shifted row ends the test at the first difference instead of printing thousands of
        // them.
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
    }
    // A fixed total that does not come from the oracle: if the script and the feed both left out
    // the same rows, the comparison above would pass and this would not.
    EXPECT_EQ(zdr::test::pushed_rows("coinbase/btc_usd/orders_buy") +
                  zdr::test::pushed_rows("coinbase/btc_usd/orders_sell"),
              2375u);
    for (const auto& p : fake_api::instance().pushes()) EXPECT_EQ(p.mode, zdr_exp_batch_push_async);

    // The tables were created and tagged before any push, in the writer's order.
    std::vector<std::string> setup;
    // Collection stops at the first push, so a table created or tagged after it would be missing
    // from the list and fail the comparison. Other calls, such as opening a handle, are skipped.
    for (const auto& c : fake_api::instance().calls()) {
        if (c.function == "zdr_exp_batch_push_with_options") break;
        if (c.function == "zdr_query") setup.push_back(c.args[0]);
        if (c.function == "zdr_attach_tag") setup.push_back(c.args[0] + " " + c.args[1]);
    }
    // The statements' texts themselves are checked by the writer's tests.
    using namespace zdr::finance::coinbase;
    // The format arrives as a function argument, which fmt cannot check at compile time, hence the
    // runtime wrapper.
    const auto create = [](std::string_view format, const char* name) {
        return fmt::format(fmt::runtime(format), name);
    };
    const std::vector<std::string> expected_setup = {
        create(trades_table_format, "coinbase/btc_usd/trades"),
        "coinbase/btc_usd/trades coinbase",
        "coinbase/btc_usd/trades trades",
        "coinbase/btc_usd/trades btc_usd",
        create(orders_table_format, "coinbase/btc_usd/orders_buy"),
        "coinbase/btc_usd/orders_buy coinbase",
        "coinbase/btc_usd/orders_buy orders",
        "coinbase/btc_usd/orders_buy btc_usd",
        create(orders_table_format, "coinbase/btc_usd/orders_sell"),
        "coinbase/btc_usd/orders_sell coinbase",
        "coinbase/btc_usd/orders_sell orders",
        "coinbase/btc_usd/orders_sell btc_usd",
        create(ticker_table_format, "coinbase/btc_usd/ticker"),
        "coinbase/btc_usd/ticker coinbase",
        "coinbase/btc_usd/ticker ticker",
        "coinbase/btc_usd/ticker btc_usd",
    };
    EXPECT_EQ(setup, expected_setup);
    // The application still exists at this point, so run() itself must have closed its handles and
    // not left them to the destructor.
    EXPECT_EQ(fake_api::instance().open_handles(), 0u);
}

// An in-memory stand-in for the cluster's blob store.
class memory_store final : public zdr::finance::coinbase::snapshot_store {
public:
    zdr_error_t list_by_prefix(std::string_view, std::size_t, std::vector<std::string>&) override
    {
        // Each lookup answers that the entry does not exist, so the code storing a snapshot sees
        // an empty store, however many blobs were kept before.
        return zdr_e_alias_not_found;
    }
    zdr_error_t read_entry(const zdr::entry_ref&) override { return zdr_e_alias_not_found; }
    zdr_error_t get_blob_content(const zdr::entry_ref&, std::vector<std::uint8_t>&) override
    {
        return zdr_e_alias_not_found;
    }
    zdr_error_t update_blob(const zdr::entry_ref&, std::span<const std::uint8_t> content) override
    {
        // The span only views the caller's bytes, so they are copied. The entry reference is
        // ignored: blobs are told apart by the order of the calls.
        blobs.emplace_back(content.begin(), content.end());
        return zdr_e_ok_created;
    }
    std::vector<std::vector<std::uint8_t>> blobs;
};

TEST_F(FeedRun, SnapshotLoadsTheRecordedBookOverHttps)
{
    zdr::test::exchange_options o;
    o.book = zdr::test::read_file(book_file);
    start_exchange(std::move(o));
    make_app(R"(,"load_snapshot":true,"snapshot_interval":60000)");
    memory_store store;
    std::vector<std::string> products;
    // Replaces only the place where the snapshot ends up: the real store_snapshot() still
    // serialises the book, but into the memory store. The lambda refers to this test's locals,
    // which are read only after run() has returned.
    app->set_snapshot_storer([&](zdr_handle_t, const zdr::finance::coinbase::execution_engine& engine,
                                 std::string_view product, zdr::timespec t, bool always) {
        products.emplace_back(product);
        EXPECT_TRUE(always);
        return zdr::finance::coinbase::store_snapshot(store, engine, product, t, always);
    });

    auto run = std::async(std::launch::async, [&] { return app->run(); });
    ASSERT_TRUE(log.wait_for("loaded order book snapshot", std::chrono::seconds(60))) << log.dump();
    app->request_stop();
    EXPECT_EQ(run.get(), 0);

    // The settings asked for 60000 ms, yet the run is expected to announce 300000 ms: so short an
    // interval is not taken as given.
    EXPECT_TRUE(log.contains(level::info, "will snapshot the market every 300000ms")) << log.dump();
    // One entry shows that the first snapshot was stored and that the run ended before another was
    // due.
    EXPECT_EQ(products, std::vector<std::string>{"BTC-USD"});
    const auto rest = exchange->rest_requests();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].target, "/products/BTC-USD/book?level=3");
    EXPECT_EQ(rest[0].host, "localhost");
    EXPECT_EQ(rest[0].content_type, "application/json");
    EXPECT_EQ(rest[0].user_agent, zdr::finance::coinbase::default_user_agent());
    ASSERT_EQ(store.blobs.size(), 1u);

    zdr::finance::coinbase::execution_engine restored;
    // deserialize() returns an error that tests false on success. Reading the stored blob into an
    // empty engine checks the whole way from the HTTPS reply to the serialised form, not just the
    // book in memory.
    ASSERT_FALSE(restored.deserialize(store.blobs[0]));
    EXPECT_EQ(restored.sequence, 760636963u);
    EXPECT_EQ(restored.order_counts(), (std::pair<std::size_t, std::size_t>{4054, 3055}));
}

TEST_F(FeedRun, FirstSnapshotThatCannotBeStoredEndsTheRun)
{
    zdr::test::exchange_options o;
    o.book = zdr::test::read_file(book_file);
    start_exchange(std::move(o));
    make_app(R"(,"load_snapshot":true)");
    // The program's own storer: no snapshot store behind the handle yet.
    try {
        // Runs on the test's own thread, since the failure ends the run without a stop request. An
        // exception of another type is not caught below and fails the test as well.
        app->run();
        ADD_FAILURE() << "the run must end with the snapshot's failure";
    } catch (const boost::system::system_error& e) {
        EXPECT_TRUE(std::string{e.what()}.starts_with("cannot load or store the market snapshot: ")) << e.what();
    }
    EXPECT_TRUE(log.contains(level::error, "cannot load or store the market snapshot: ")) << log.dump();
    // run() was left by an exception here, so the handles are counted only after an explicit
    // shutdown.
    app->shutdown();
    EXPECT_EQ(fake_api::instance().open_handles(), 0u);
}

TEST_F(FeedRun, StreamFailuresEndTheRun)
{
    // A port where nothing listens.
    unsigned short closed_port = 0;
    {
        boost::asio::io_context ioc;
        // Binding to port 0 makes the system pick a free port. The acceptor closes at the end of
        // this block, so the number is known but a connection to it is refused.
        boost::asio::ip::tcp::acceptor a{ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}};
        closed_port = a.local_endpoint().port();
    }
    // Each road breaks the stream at a later stage than the one before: resolving the name,
    // connecting, the TLS handshake, and reading from an established websocket. `log_text` starts
    // with the stage that must be named.
    struct road {
        const char* name;
        const char* host;
        bool use_closed_port;
        bool silent_tls;
        bool close_frame;
        const char* log_text;
    };
    // The empty label makes the resolver refuse the name without asking a name
    // server, so the road takes no longer on a machine whose DNS is slow or away.
    const road roads[] = {
        {"unreachable host", "no-such-host..invalid", false, false, false, "error: resolve: "},
        {"refused connection", "127.0.0.1", true, false, false, "error: connect: Connection refused"},
        {"silent TLS server", "localhost", false, true, false, "error: ssl_handshake: "},
        {"close frame", "localhost", false, false, true, "error: read: "},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        fake_api::instance().reset();
        log.clear();
        zdr::test::exchange_options o;
        o.silent_tls = r.silent_tls;
        o.close_after_replay = r.close_frame;
        o.close_delay = std::chrono::milliseconds(500);
        o.messages = {R"({"type":"heartbeat"})"};
        // The exchange is started even for the roads that do not reach it, because make_app() is
        // given its port unless the closed one is asked for.
        start_exchange(std::move(o));
        make_app("", {"--product", "BTC-USD"}, r.host, r.use_closed_port ? closed_port : exchange->port());

        // The entry turns a failed run (1) and an escaping exception alike into exit status 1.
        int status = -1;
        // A stream may fail before or after the run counts it as started: the first throws, the
        // second returns 1. Both are accepted, but an exception with any other text fails the
        // check in the handler.
        try {
            status = app->run();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string{e.what()}, "could not start streaming");
            status = 1;
        }
        EXPECT_EQ(status, 1);
        // Exactly one line: the fault must be logged, and not a second time by the code that ends
        // the run.
        EXPECT_EQ(log.count(level::error, r.log_text), 1u) << log.dump();
        // The application is destroyed before the handles are counted, which covers runs left by
        // an exception, and before the exchange it was connected to.
        app.reset();
        EXPECT_EQ(fake_api::instance().open_handles(), 0u);
        exchange.reset();
    }
}

// A stream that ran and then ended within the first wait step did start:
// the run ends as a failed stream (1), with every row stored, and does not
// claim the start failed.
TEST_F(FeedRun, StreamThatEndsRightAfterItsMessagesDidStart)
{
    zdr::test::exchange_options o;
    o.messages = zdr::test::read_lines(messages_file);
    o.close_after_replay = true;
    start_exchange(std::move(o));
    make_app(R"(,"push_delay":0)");
    // Sixty times the fixture's 50 ms, so that the replay and the close both fall within the first
    // wait. With the short step the stream could be seen running before it ended, and the case
    // would not be tested.
    app->set_wait_step(std::chrono::milliseconds(3000));
    // Starting from -1 makes the check for 1 fail as well if run() throws and leaves the variable
    // unassigned.
    int status = -1;
    EXPECT_NO_THROW(status = app->run()) << log.dump();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log.count("could not start streaming"), 0u) << log.dump();
    EXPECT_EQ(log.count(level::error, "error: read: "), 1u) << log.dump();
    EXPECT_EQ(zdr::test::pushed_rows("coinbase/btc_usd/orders_buy") +
                  zdr::test::pushed_rows("coinbase/btc_usd/orders_sell"),
              2375u);
}

// A websocket fault of the exchange's (a text frame that is not UTF-8, a
// message over the websocket's size limit) is logged as that fault, while
// the exchange goes on sending.
TEST_F(FeedRun, WebsocketFaultsAreLoggedAsThemselves)
{
    const std::string valid = zdr::test::read_lines(messages_file)[1];
    struct road {
        const char* name;
        std::string message;
        const char* log_text;
    };
    // The byte 0xff cannot occur in UTF-8. The second message is 17 << 20 = 17825792 spaces, one
    // mebibyte more than the 16 MiB that Beast allows a message by default, so it is refused for
    // its size before its content matters.
    const road roads[] = {
        {"invalid UTF-8", "{\"type\":\"\xff\"}", "error: read: The WebSocket frame payload was not valid utf8"},
        {"over the size limit", std::string(17 << 20, ' '),
         "error: read: The WebSocket message exceeded the locally configured limit"},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        fake_api::instance().reset();
        log.clear();
        zdr::test::exchange_options o;
        // The valid message in front shows the stream working before the fault. The 2000 behind it
        // keep the exchange writing while the client gives up, when an error from closing could
        // hide the one that caused it; the "after close notify" check below guards against that.
        o.messages = {valid, r.message};
        for (int i = 0; i < 2000; ++i) o.messages.push_back(valid);
        start_exchange(std::move(o));
        make_app();
        int status = -1;
        EXPECT_NO_THROW(status = app->run()) << log.dump();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(log.count(level::error, r.log_text), 1u) << log.dump();
        EXPECT_EQ(log.count("after close notify"), 0u) << log.dump();
        app.reset();
        exchange.reset();
    }
}

// Rows that could not be stored at stop make the run's result 1.
TEST_F(FeedRun, RowsLostAtStopFailTheRun)
{
    zdr::test::exchange_options o;
    o.messages = zdr::test::read_lines(messages_file);
    const std::size_t count = o.messages.size();
    start_exchange(std::move(o));
    make_app(R"(,"push_delay":1000000000)"); // no timed push: the rows wait in the batches
    // A push to the frozen double waits for the handle's time-out before it fails, and the double
    // starts out with 60000 ms. One second for each push lets the stop finish within the 30
    // seconds allowed below.
    app->set_request_timeout(std::chrono::milliseconds(1000));
    auto run = std::async(std::launch::async, [&] { return app->run(); });
    // This shows only that the exchange has sent the messages, not that the writer has put their
    // rows into its batches; the pause below gives it time to do so.
    ASSERT_TRUE(exchange->wait_messages_sent(count, std::chrono::seconds(60)));
    ASSERT_TRUE(log.wait_for("streaming from", std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The freeze must come before the stop request: the other way round, the final push could
    // still succeed and no row would be lost.
    fake_api::instance().freeze(true);
    app->request_stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(run.get(), 1);
    EXPECT_TRUE(log.contains(level::error, "rows could not be stored")) << log.dump();
    EXPECT_TRUE(log.contains(level::error, "rows of coinbase/btc_usd/orders_sell could not be stored")) << log.dump();
}

TEST_F(FeedRun, RestFetchHasATimeLimitAndChecksTheStatus)
{
    zdr::test::exchange_options o;
    o.silent_rest = true;
    start_exchange(std::move(o));
    make_app(R"(,"handshake_timeout":300)");
    const std::string port = std::to_string(exchange->port());
    // The fetch throws a bare error_code, which is not derived from std::exception, so the handler
    // has to name that type. It is called directly, without run(), to keep the stream out of the
    // test.
    try {
        app->fetch_order_book("localhost", port, "BTC-USD");
        ADD_FAILURE() << "a server that never answers must not hold the fetch";
    } catch (const boost::system::error_code& ec) {
        EXPECT_EQ(ec, boost::beast::error::timeout);
    }
    EXPECT_TRUE(log.contains(level::error, "cannot read from localhost/products/BTC-USD/book?level=3:" + port + ": "))
        << log.dump();

    zdr::test::exchange_options plain;
    // Replaces the silent exchange by one that answers. The application's settings still hold the
    // old port, so the remaining checks call https_get_json() themselves.
    start_exchange(std::move(plain));
    boost::asio::ssl::context tls{boost::asio::ssl::context::tlsv12_client};
    // Loads the CA file named by SSL_CERT_FILE, which start_exchange() has just set; the order
    // matters, since the variable is read at this call.
    tls.set_default_verify_paths();
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
    const auto missing = zdr::finance::coinbase::https_get_json(tls, "localhost", std::to_string(exchange->port()),
                                                                "/nothing", {}, "agent/1", std::chrono::seconds(10));
    // The connection itself worked, but a 404 status is reported as an error too, with a null
    // value, so a caller cannot mistake an error page for data.
    EXPECT_EQ(missing.ec, boost::system::errc::make_error_code(boost::system::errc::network_unreachable));
    EXPECT_TRUE(missing.value.is_null());
    EXPECT_TRUE(log.contains(level::error, "could not connect to localhost: http error 404"));
    EXPECT_EQ(exchange->rest_requests().back().user_agent, "agent/1");

    // A certificate issued for another name is refused, chain valid or not.
    zdr::test::exchange_options other;
    // The client connects to localhost, which this certificate does not cover by name or by
    // address. Its issuer is trusted as before, so only the name check can refuse it.
    other.certificate_names = {"exchange.example"};
    other.certificate_addresses = {};
    start_exchange(std::move(other));
    // A new context is needed because the earlier one loaded its certificates while SSL_CERT_FILE
    // named the previous exchange's CA. Reusing it could make the chain fail and hide whether the
    // name was checked.
    boost::asio::ssl::context fresh{boost::asio::ssl::context::tlsv12_client};
    fresh.set_default_verify_paths();
    fresh.set_verify_mode(boost::asio::ssl::verify_peer);
    const auto wrong_name =
        zdr::finance::coinbase::https_get_json(fresh, "localhost", std::to_string(exchange->port()),
                                               "/products/BTC-USD/book?level=3", {}, "", std::chrono::seconds(10));
    EXPECT_TRUE(wrong_name.ec);
    EXPECT_TRUE(log.contains(level::error, "cannot connect to localhost:" + std::to_string(exchange->port()) + ": "))
        << log.dump();
    // The refusal must come during the handshake, before any request has been sent to the wrong
    // server.
    EXPECT_TRUE(exchange->rest_requests().empty());
}

} // namespace
