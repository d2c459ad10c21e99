// A client of three node doubles forked before its handle opens
// (forked_ring.hpp), for the benchmarks that run statements and pushes end
// to end, and the rows they store: (timestamp, double p, int64 n, symbol k),
// one row every 10 ms from 2024-03-01, in tables of five-minute shards
// spread over the nodes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/forked_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace zdr::bench {

[[nodiscard]] inline bool api_failed(zdr_error_t code) { return (static_cast<std::uint32_t>(code) & 0x0f000000u) != 0; }

inline constexpr const char* trade_symbols[] = {"alpha", "beta", "gamma", "delta", "epsilon"};

// Rows first .. first + count of the stored shape: p = 100 + (row % 1000) / 100,
// n = row, k the row's one of five symbols.
struct trade_rows {
    trade_rows(std::size_t first, std::size_t count) : ts(count), p(count), n(count), k(count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const auto row = static_cast<std::int64_t>(first + i);
            ts[i] = {1709251200 + row / 100, (row % 100) * 10'000'000};
            p[i] = 100.0 + static_cast<double>(row % 1000) / 100.0;
            n[i] = row;
            const char* s = trade_symbols[row % 5];
            k[i] = {s, std::strlen(s)};
        }
    }
    std::vector<zdr_timespec_t> ts;
    std::vector<double> p;
    std::vector<std::int64_t> n;
    std::vector<zdr_string_t> k;
};

class ring_client {
public:
    explicit ring_client(int timeout_ms = 300000) : ring_{three_nodes()}
    {
        if (ring_.uri().empty()) {
            error_ = "the node doubles did not start";
            return;
        }
        if (zdr_open(&h_, 0) != zdr_e_ok) {
            error_ = "zdr_open";
            return;
        }
        (void)zdr_option_set_timeout(h_, timeout_ms);
        if (zdr_connect(h_, ring_.uri().c_str()) != zdr_e_ok) error_ = h_->last_error().second;
    }
    ring_client(const ring_client&) = delete;
    ring_client& operator=(const ring_client&) = delete;
    ~ring_client()
    {
        if (h_ != nullptr) (void)zdr_close(h_);
    }

    // Empty while every call succeeded; else why the last one failed.
    [[nodiscard]] const std::string& error() const noexcept { return error_; }
    // The rows of the last statement's result.
    [[nodiscard]] std::uint64_t last_rows() const noexcept { return last_rows_; }
    // The process of the node doubles.
    [[nodiscard]] pid_t ring_pid() const noexcept { return ring_.pid(); }

    // Wall seconds of the statement; negative on failure.
    double run(const std::string& statement)
    {
        zdr_query_result_t* r = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const zdr_error_t code = zdr_query(h_, statement.c_str(), &r);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        last_rows_ = r != nullptr ? r->row_count : 0;
        if (r != nullptr) (void)zdr_release(h_, r);
        if (!api_failed(code)) return seconds;
        error_ = fmt::format("{:.80}: {:#x} {}", statement, static_cast<std::uint32_t>(code), h_->last_error().second);
        return -1;
    }

    bool create_table(const std::string& name)
    {
        return run(fmt::format(
                   "CREATE TABLE {} ($timestamp TIMESTAMP, p DOUBLE, n INT64, k SYMBOL(keys)) SHARD_SIZE = 5min",
                   name)) >= 0;
    }

    // The rows in one push of the given mode.
    bool push(const std::string& name, const trade_rows& rows, zdr_exp_batch_push_mode_t mode)
    {
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, rows.p.data()},
                                                       {"n", zdr_column_type_int64, rows.n.data()},
                                                       {"k", zdr_column_type_string, rows.k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = name.c_str();
        table.data = {rows.ts.size(), 3, rows.ts.data(), columns};
        const zdr_error_t code = zdr_exp_batch_push_with_options(h_, mode, &table, nullptr, 1);
        return !api_failed(code) || fail("push", code);
    }

    // Creates the table and stores rows 0 .. total in fast pushes of `per_push`.
    bool fill(const std::string& name, std::size_t total, std::size_t per_push)
    {
        if (!create_table(name)) return false;
        for (std::size_t first = 0; first < total; first += per_push)
            if (!push(name, trade_rows{first, std::min(per_push, total - first)}, zdr_exp_batch_push_fast))
                return false;
        return true;
    }

protected:
    bool fail(const char* what, zdr_error_t code)
    {
        error_ = fmt::format("{}: {:#x} {}", what, static_cast<std::uint32_t>(code), h_->last_error().second);
        return false;
    }

    static test::node::node_options three_nodes()
    {
        test::node::node_options o;
        o.count = 3;
        return o;
    }

    forked_ring ring_;
    zdr_handle_t h_ = nullptr;
    std::string error_;
    std::uint64_t last_rows_ = 0;
};

} // namespace zdr::bench
