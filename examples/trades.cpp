// A C++ program using the zdr library through its public header alone: the
// same steps as trades.c (connect, create a table, push five trades, a SELECT
// and a GROUP BY, drop the table), with the handle and each result owned by
// a unique_ptr that gives them back.
//
//   trades_cpp zdr://127.0.0.1:2836
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "zdr/zdr_api.h"

namespace {

using handle = std::unique_ptr<zdr::client::handle, decltype(&zdr_close)>;

// A failed call's code, and the failed statement's message.
void check(zdr_error_t code, const std::string& what, const zdr_query_result_t* r = nullptr)
{
    if ((code & 0x0f000000u) == 0) return; // severity 0: not a failure
    char hex[16];
    std::snprintf(hex, sizeof hex, "%#x", static_cast<unsigned>(code));
    throw std::runtime_error(what + " failed: " + hex + " " +
                             (r ? std::string(r->message.data, r->message.length) : std::string()));
}

std::string cell_text(const zdr_query_cell_t& c)
{
    char text[32];
    switch (c.type) {
    case zdr_query_cell_double: std::snprintf(text, sizeof text, "%.15g", c.payload.double_); return text;
    case zdr_query_cell_int64: return std::to_string(c.payload.int64_);
    case zdr_query_cell_count: return std::to_string(c.payload.count);
    case zdr_query_cell_string: return {c.payload.string.data, c.payload.string.length};
    case zdr_query_cell_timestamp: {
        const std::time_t t = c.payload.timestamp.tv_sec;
        std::tm utc{};
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&t, &utc));
        return text;
    }
    case zdr_query_cell_none: return "NULL";
    default: return "<type " + std::to_string(c.type) + ">";
    }
}

// Runs a statement and prints its column names and rows, " | " apart.
void run(zdr_handle_t h, const char* statement)
{
    zdr_query_result_t* raw = nullptr;
    const zdr_error_t code = zdr_query(h, statement, &raw);
    const auto release = [h](zdr_query_result_t* r) { zdr_release(h, r); };
    const std::unique_ptr<zdr_query_result_t, decltype(release)> r{raw, release};
    check(code, statement, r.get());
    if (!r || r->column_count == 0) return;
    for (std::uint64_t row = 0; row <= r->row_count; ++row) {
        for (std::uint64_t col = 0; col < r->column_count; ++col) {
            if (col != 0) std::cout << " | ";
            std::cout << (row == 0 ? r->column_names[col].data : cell_text(r->rows[row - 1][col]));
        }
        std::cout << '\n';
    }
}

} // namespace

int main(int argc, char** argv)
try {
    zdr_handle_t raw = nullptr;
    if (argc != 2 || zdr_open(&raw, 0) != zdr_e_ok) return 2;
    const handle h{raw, &zdr_close};
    check(zdr_option_set_timeout(h.get(), 10000), "time-out");
    check(zdr_connect(h.get(), argv[1]), "connect");
    run(h.get(), "CREATE TABLE trades ($timestamp TIMESTAMP, side STRING, price DOUBLE, qty INT64) SHARD_SIZE = 1h");

    // One array per column; NaN and the smallest int64 are the nulls.
    const zdr_timespec_t times[] = {
        {1710235800, 0}, {1710235801, 0}, {1710235802, 0}, {1710235803, 0}, {1710235804, 0}};
    const zdr_string_t side[] = {{"buy", 3}, {"sell", 4}, {"buy", 3}, {"sell", 4}, {"buy", 3}};
    const double price[] = {101.25, 101.5, std::nan(""), 99.75, 100.5};
    const std::int64_t qty[] = {300, 200, 150, std::numeric_limits<std::int64_t>::min(), 50};
    const zdr_exp_batch_push_column_t columns[] = {{"side", zdr_column_type_string, side},
                                                   {"price", zdr_column_type_double, price},
                                                   {"qty", zdr_column_type_int64, qty}};
    zdr_exp_batch_push_table_t table{};
    table.name = "trades";
    table.data = {5, 3, times, columns};
    check(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_transactional, &table, nullptr, 1), "push");

    run(h.get(), "SELECT $timestamp, side, price, qty FROM trades ORDER BY $timestamp");
    run(h.get(), "SELECT side, count(qty) AS trades, sum(qty) AS volume, min(price) AS low, max(price) AS high, "
                 "avg(price) AS mean FROM trades GROUP BY side ORDER BY side");
    run(h.get(), "DROP TABLE trades");
    return 0;
} catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
}
