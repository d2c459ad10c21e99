// The settings of the feed handler: command line, settings file, validation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/crypto_feed/crypto_feed_application.hpp"
#include "apps/crypto_feed/crypto_feed_options.hpp"

namespace {

namespace fs = std::filesystem;

class settings_file {
public:
    explicit settings_file(const std::string& text)
        : path_{fs::temp_directory_path() /
                ("zdr_feed_settings_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + ".json")}
    {
        std::ofstream{path_, std::ios::binary} << text;
    }
    ~settings_file() { fs::remove(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Runs configure with the arguments; returns the failure text, empty on success.
std::string configure(zdr::crypto_feed_application& app, std::vector<std::string> args)
{
    args.insert(args.begin(), "zdr_crypto_feed");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    try {
        app.configure(static_cast<int>(argv.size()), argv.data());
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(FeedSettings, EmptyFileKeepsEveryDefault)
{
    settings_file f{"{}"};
    zdr::crypto_feed_application app;
    ASSERT_EQ(configure(app, {"-c", f.path().string()}), "");
    const auto& s = app.settings();
    EXPECT_EQ(s.zdr_url, "zdr://127.0.0.1:2836");
    EXPECT_EQ(s.exchange, "coinbase");
    EXPECT_EQ(s.product, "");
    EXPECT_EQ(s.websocket_port, "443");
    EXPECT_EQ(s.rest_port, "443");
    EXPECT_EQ(s.push_mode, "async");
    EXPECT_EQ(s.snapshot_interval.count(), 1800000);
    EXPECT_EQ(s.push_delay.count(), 3000);
    EXPECT_EQ(s.handshake_timeout.count(), 30000);
    EXPECT_EQ(s.idle_timeout.count(), 0);
    EXPECT_TRUE(s.load_snapshot && s.capture_orders && s.capture_ticker && s.capture_trades);
}

TEST(FeedSettings, FileWinsOverCommandLineAndCommandLineFillsTheRest)
{
    settings_file f{R"({"exchange":"coinbase","push_delay":3000.0,"websocket_host":"localhost",
                        "capture_ticker":false,"unknown_key":[1,2]})"};
    zdr::crypto_feed_application app;
    ASSERT_EQ(configure(app, {"--exchange", "kraken", "--product", "ETH-EUR", "--url", "zdr://10.0.0.1:2836",
                              "--load-snapshot", "false", "--config", f.path().string()}),
              "");
    const auto& s = app.settings();
    EXPECT_EQ(s.exchange, "coinbase");
    EXPECT_EQ(s.product, "ETH-EUR");
    EXPECT_EQ(s.zdr_url, "zdr://10.0.0.1:2836");
    EXPECT_FALSE(s.load_snapshot);
    EXPECT_EQ(s.push_delay.count(), 3000);
    EXPECT_EQ(s.websocket_host, "localhost");
    EXPECT_FALSE(s.capture_ticker);
    EXPECT_EQ(app.settings_path(), f.path());
}

TEST(FeedSettings, RefusedFilesAndValues)
{
    struct refused {
        const char* file;
        const char* text; // after "cannot load configuration file: {path}: " when the file is at fault
        bool file_error;
    };
    const refused cases[] = {
        {"", "Invalid argument", true},
        {"{\"push_mode\": \"async\",}", "Invalid argument", true},
        {"[1, 2]", "Expected a JSON object", true},
        {R"({"push_delay": -1})", "Expected a number", true},
        {R"({"push_delay": "3000"})", "Expected a number", true},
        {R"({"push_delay": 3000.5})", "Expected a number", true},
        {R"({"idle_timeout": 1.8446744073709552e19})", "Expected a number", true},
        {R"({"capture_ticker": 1})", "Expected a boolean", true},
        {R"({"product": 7})", "Expected a string", true},
        {R"({"capture_orders":false,"capture_ticker":false,"capture_trades":false})", "no capture configured", false},
        {R"({"handshake_timeout": 0})", "invalid handshake timeout value", false},
        {R"({"push_mode": "truncate"})", "invalid push mode", false},
        {R"({"push_mode": "ASYNC"})", "invalid push mode", false},
        {R"({"product": "BTC-USD\"; DROP"})",
         "invalid product \"BTC-USD\"; DROP\": a product name holds only letters, digits and '-'", false},
        {R"({"product": "BTC/USD"})", "invalid product \"BTC/USD\": a product name holds only letters, digits and '-'",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        settings_file f{c.file};
        zdr::crypto_feed_application app;
        const std::string expected =
            c.file_error ? "cannot load configuration file: " + f.path().string() + ": " + c.text : c.text;
        EXPECT_EQ(configure(app, {"-c", f.path().string()}), expected);
    }
}

TEST(FeedSettings, ReadingStopsAtTheFirstWrongValue)
{
    // Fields are read in declaration order: exchange before push_delay before capture_orders.
    settings_file f{R"({"capture_orders": false, "push_delay": "x", "exchange": "other"})"};
    zdr::crypto_feed_options o;
    const auto ec = zdr::load_settings_file(f.path(), o);
    EXPECT_EQ(ec.message(), "Expected a number");
    EXPECT_EQ(o.exchange, "other");
    EXPECT_TRUE(o.capture_orders);
}

TEST(FeedSettings, LargeCountsAndMissingFile)
{
    settings_file f{R"({"snapshot_interval": 18446744073709551615, "push_delay": 1e3})"};
    zdr::crypto_feed_options o;
    ASSERT_FALSE(zdr::load_settings_file(f.path(), o));
    EXPECT_EQ(o.snapshot_interval.count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(o.push_delay.count(), 1000);

    zdr::crypto_feed_application app;
    EXPECT_EQ(configure(app, {"-c", "/nonexistent/settings.json"}),
              "cannot load configuration file: /nonexistent/settings.json: Bad file descriptor");
}

TEST(FeedSettings, CommandLineErrorsComeFromTheOptionLibrary)
{
    zdr::crypto_feed_application a;
    EXPECT_NE(configure(a, {"--load-snapshot"}), "");
    zdr::crypto_feed_application b;
    EXPECT_NE(configure(b, {"--no-such-option"}), "");
    zdr::crypto_feed_application c;
    EXPECT_NE(configure(c, {"positional"}), "");
    zdr::crypto_feed_application d;
    EXPECT_EQ(configure(d, {"--prod", "ETH-USD"}), ""); // unambiguous abbreviation
    EXPECT_EQ(d.settings().product, "ETH-USD");
}

TEST(FeedSettings, ProductNames)
{
    EXPECT_TRUE(zdr::valid_product_name("BTC-USD"));
    EXPECT_TRUE(zdr::valid_product_name("eth-eur2"));
    for (const char* bad : {"", "BTC USD", "BTC_USD", "BTC/USD", "BTC\"", "\xc3\xa9", "a\nb"})
        EXPECT_FALSE(zdr::valid_product_name(bad)) << bad;
    EXPECT_EQ(zdr::invalid_product_message("a\nb\x1b"),
              "invalid product \"a\\nb\\x1b\": a product name holds only letters, digits and '-'");
}

} // namespace
