// Helpers shared by the finance tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "zdr/finance/crypto/coinbase/execution_engine.hpp"

namespace zdr::finance::test {

inline coinbase::order_id uuid(const char* text) { return boost::uuids::string_generator{}(std::string(text)); }

// An id whose 16 bytes are all `b`.
inline coinbase::order_id id_of(std::uint8_t b)
{
    coinbase::order_id id;
    for (auto& x : id.data) x = b;
    return id;
}

// A file that cannot be opened gives an empty string and no error, so a wrong path shows up only
// in what the caller does with the text.
inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string exchange_data(const char* file)
{
    return std::string(ZDR_SHARED_DIR) + "/data/exchange/btc-usd-2016-03-12/" + file;
}

// Parsing throws on malformed or empty text, so a missing recording ends the test here with an
// exception.
inline boost::json::value recorded_book() { return boost::json::parse(read_file(exchange_data("book.json"))); }

// Runs tests/finance/book_oracle.py, an independent reading of the recorded
// data, and returns the facts it prints, by name.
inline std::map<std::string, std::pair<double, double>> oracle(const char* extra)
{
    const std::string command = std::string("/usr/bin/python3 ") + ZDR_SOURCE_DIR + "/tests/finance/book_oracle.py " +
                                ZDR_SHARED_DIR + "/data/exchange/btc-usd-2016-03-12 " + extra;
    std::map<std::string, std::pair<double, double>> facts;
    FILE* p = popen(command.c_str(), "r");
    // An empty map stands for failure; a script that cannot start prints nothing and ends up the
    // same way.
    if (p == nullptr) return facts;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::istringstream in(line);
        std::string name;
        double a = 0, b = 0;
        in >> name >> a >> b;
        // A line with a single number leaves b at 0, so "sequence 42" becomes {42, 0}. A repeated
        // name keeps its last line.
        facts[name] = {a, b};
    }
    pclose(p);
    return facts;
}

// The count is returned as a double to compare directly with the oracle's numbers, which are all
// read as doubles.
template <int N>
inline std::pair<double, double> count_and_total(const coinbase::order_map<N>& side)
{
    double total = 0;
    for (const auto& o : side) total += o.size;
    return {static_cast<double>(side.size()), total};
}

template <int N>
inline double level_size(const coinbase::order_map<N>& side, double price)
{
    double total = 0;
    // Prices are compared exactly, so pass one taken from the book itself. Sizes 1.5 and 0.5 at
    // price 10 and 3 at price 11 give 2 for price 10.
    for (const auto& o : side)
        if (o.price == price) total += o.size;
    return total;
}

// The engine's book against the oracle's independent reading.
inline void expect_matches_oracle(const coinbase::execution_engine& e, const char* extra)
{
    const auto facts = oracle(extra);
    // Stops before the lookups below, since at() throws on a missing name.
    ASSERT_EQ(facts.size(), 5u) << "oracle script failed";
    EXPECT_EQ(static_cast<double>(e.sequence), facts.at("sequence").first);
    const auto bids = count_and_total(e.bids), asks = count_and_total(e.asks);
    EXPECT_EQ(bids.first, facts.at("bids").first);
    // Sums of doubles depend on the order of adding, so totals get a tolerance while counts and
    // prices must match exactly.
    EXPECT_NEAR(bids.second, facts.at("bids").second, 1e-6);
    EXPECT_EQ(asks.first, facts.at("asks").first);
    EXPECT_NEAR(asks.second, facts.at("asks").second, 1e-6);
    EXPECT_EQ(e.best_bid().price, facts.at("best_bid").first);
    EXPECT_NEAR(level_size(e.bids, e.best_bid().price), facts.at("best_bid").second, 1e-9);
    EXPECT_EQ(e.best_ask().price, facts.at("best_ask").first);
    EXPECT_NEAR(level_size(e.asks, e.best_ask().price), facts.at("best_ask").second, 1e-9);
}

} // namespace zdr::finance::test
