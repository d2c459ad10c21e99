// The exchange's order tables on a ring, as the feed handler fills them:
// one table per side, rows pushed through the C API, a snapshot stored the
// way the feed handler stores it, and ORDERBOOK answers read back as
// "price amount side" lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "zdr/api/snapshot_store.hpp"
#include "zdr/finance/crypto/coinbase/execution_engine.hpp"
#include "zdr/zdr_api.h"

namespace zdr::finance::test {

// "00000000-0000-0000-0000-0000000000NN": n in twelve decimal digits.
inline std::string order_id_text(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return text;
}

struct order_row {
    zdr_timespec_t t;
    const char* type;
    int id;
    std::int64_t sequence;
    const char* reason;
    double price;
    double size;
};

// CREATE TABLE of "<stem>_buy" and "<stem>_sell"; the code of the first failure.
inline zdr_error_t create_order_tables(zdr_handle_t h, const std::string& stem)
{
    for (const char* side : {"_buy", "_sell"}) {
        const std::string create = "CREATE TABLE \"" + stem + side +
                                   "\" ($timestamp TIMESTAMP, type STRING, order_id STRING, sequence INT64, "
                                   "reason STRING, price DOUBLE, funds DOUBLE, size DOUBLE) SHARD_SIZE = 5min";
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr_query(h, create.c_str(), &result);
        zdr_release(h, result);
        if (code != zdr_e_ok) return code;
    }
    return zdr_e_ok;
}

inline zdr_error_t push_order_rows(zdr_handle_t h, const char* name, const std::vector<order_row>& rows)
{
    std::vector<zdr_timespec_t> ts;
    std::vector<zdr_string_t> type, order_id, reason;
    std::vector<std::string> ids;
    std::vector<std::int64_t> sequence;
    std::vector<double> price, funds, size;
    for (const auto& r : rows) ids.push_back(order_id_text(r.id));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        ts.push_back(r.t);
        type.push_back({r.type, std::strlen(r.type)});
        order_id.push_back({ids[i].data(), ids[i].size()});
        reason.push_back({r.reason, std::strlen(r.reason)});
        sequence.push_back(r.sequence);
        price.push_back(r.price);
        funds.push_back(0);
        size.push_back(r.size);
    }
    const zdr_exp_batch_push_column_t columns[] = {
        {"type", zdr_column_type_string, type.data()},        {"order_id", zdr_column_type_string, order_id.data()},
        {"sequence", zdr_column_type_int64, sequence.data()}, {"reason", zdr_column_type_string, reason.data()},
        {"price", zdr_column_type_double, price.data()},      {"funds", zdr_column_type_double, funds.data()},
        {"size", zdr_column_type_double, size.data()}};
    zdr_exp_batch_push_table_t table{};
    table.name = name;
    table.data = {ts.size(), 7, ts.data(), columns};
    return zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, nullptr, 1);
}

// Loads the level-3 book text ({"sequence", "bids", "asks"}) at time t and
// stores it as the product's snapshot, overwriting, as the feed handler does.
inline zdr_error_t store_book_snapshot(zdr_handle_t h, const char* product, zdr_timespec_t t, const std::string& book)
{
    coinbase::execution_engine engine;
    if (!engine.load_snapshot({t.tv_sec, t.tv_nsec}, boost::json::parse(book))) return zdr_e_invalid_argument;
    return zdr::api::store_snapshot(h, engine, product, {t.tv_sec, t.tv_nsec}, true);
}

struct book_answer {
    zdr_error_t code = zdr_e_ok;
    std::vector<std::string> rows; // "price amount side"
    std::string message;           // the result's message, if any
};

inline book_answer run_book_query(zdr_handle_t h, const std::string& query)
{
    book_answer a;
    zdr_query_result_t* result = nullptr;
    a.code = zdr_query(h, query.c_str(), &result);
    if (result == nullptr) return a;
    if (result->message.data != nullptr) a.message.assign(result->message.data, result->message.length);
    for (std::uint64_t r = 0; a.code == zdr_e_ok && r < result->row_count; ++r) {
        const zdr_query_cell_t* c = result->rows[r];
        char line[96];
        std::snprintf(line, sizeof line, "%g %g %.*s", c[1].payload.double_, c[2].payload.double_,
                      static_cast<int>(c[3].payload.string.length), c[3].payload.string.data);
        a.rows.emplace_back(line);
    }
    zdr_release(h, result);
    return a;
}

} // namespace zdr::finance::test
