// Aggregations of signed int64 columns with nulls, through zdr_query, over a
// ring of one node and a ring of three: the nodes compute each shard's
// partial states and the client merges them, so a state whose merge loses a
// negative value shows as a wrong sum only where shards of one group lie on
// several nodes. Each statement runs several times (the replies arrive in
// another order each time).
//
// s ($timestamp, a INT64, b INT64, e INT64, k INT64), shard 10 min: 6,500
// rows two seconds apart from 2026-01-01T00:00:00Z (22 shards), from a fixed
// seed:
//   a   -50 .. 49 (the largest magnitude, 50, once a sign), 5% null
//   b   -3, -1, 1, 3 (odd: their wrapped product is never 0), 5% null
//   e   the int64 extremes and values near them, -1, 0, 1; 10% null
//   k   0 .. 4, 5% null
// Statements and expected rows: signed_node_aggregates.py beside this file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "tests/support/python_oracle.hpp"
#include "zdr/zdr_api.h"

namespace test_signed_node_aggregates {

namespace {

using zdr::test::node_ring;
using zdr::test::ring_options;

constexpr std::int64_t t0 = 1767225600; // 2026-01-01T00:00:00Z
constexpr std::size_t row_count = 6500;
constexpr int runs = 4;
constexpr std::int64_t null_int = std::numeric_limits<std::int64_t>::min();

struct rows {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> a, b, e, k;
};

// The rows above from a linear congruential generator.
rows make_rows()
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t extremes[] = {
        max, -max, max - 1, -max + 1, std::int64_t{1} << 62, -(std::int64_t{1} << 62), -1, 0, 1, 123456789, -987654321};
    std::uint64_t state = 20260101;
    const auto below = [&](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    rows r;
    for (std::size_t i = 0; i < row_count; ++i) {
        r.ts.push_back({t0 + 2 * static_cast<std::int64_t>(i), 0});
        r.a.push_back(below(20) == 0 ? null_int : static_cast<std::int64_t>(below(100)) - 50);
        const std::int64_t odd[] = {-3, -1, 1, 3};
        r.b.push_back(below(20) == 0 ? null_int : odd[below(4)]);
        r.e.push_back(below(10) == 0 ? null_int : extremes[below(std::size(extremes))]);
        r.k.push_back(below(20) == 0 ? null_int : static_cast<std::int64_t>(below(5)));
    }
    return r;
}

std::string oracle_input(const rows& r)
{
    const auto text = [](std::int64_t v) { return v == null_int ? std::string{"N"} : std::to_string(v); };
    std::string out;
    for (std::size_t i = 0; i < r.ts.size(); ++i)
        out += fmt::format("{} {} {} {} {}\n", r.ts[i].tv_sec, text(r.a[i]), text(r.b[i]), text(r.e[i]), text(r.k[i]));
    return out;
}

struct expected_statement {
    std::string text;
    std::vector<std::string> rows;
};

std::vector<expected_statement> expected_statements(const rows& r)
{
    std::vector<expected_statement> out;
    for (const std::string& line :
         zdr::test::run_python_oracle("tests/query/execution/signed_node_aggregates.py", oracle_input(r))) {
        if (line.starts_with("SQL "))
            out.push_back({line.substr(4), {}});
        else if (!out.empty())
            out.back().rows.push_back(line);
    }
    return out;
}

std::string cell_text(const zdr_query_cell_t& c)
{
    switch (c.type) {
    case zdr_query_cell_none: return "NULL";
    case zdr_query_cell_int64: return std::to_string(c.payload.int64_);
    case zdr_query_cell_count: return std::to_string(c.payload.count);
    case zdr_query_cell_double: return fmt::format("~{}", c.payload.double_);
    case zdr_query_cell_timestamp: return std::to_string(c.payload.timestamp.tv_sec);
    default: return "?";
    }
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
        out.push_back(line.substr(from, bar - from));
    out.push_back(line.substr(from));
    return out;
}

// Integers and nulls exactly, doubles ("~") within a relative 1e-12.
bool same_row(const std::string& got, const std::string& want)
{
    const std::vector<std::string> g = split(got), w = split(want);
    if (g.size() != w.size()) return false;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (!w[i].starts_with('~') || !g[i].starts_with('~')) {
            if (g[i] != w[i]) return false;
            continue;
        }
        const double x = std::strtod(g[i].c_str() + 1, nullptr), y = std::strtod(w[i].c_str() + 1, nullptr);
        if (!(std::fabs(x - y) <= 1e-12 * std::max(std::fabs(y), 1.0))) return false;
    }
    return true;
}

class SignedNodeAggregates : public ::testing::TestWithParam<std::size_t> {
protected:
    static void SetUpTestSuite()
    {
        data_ = std::make_unique<rows>(make_rows());
        statements_ = std::make_unique<std::vector<expected_statement>>(expected_statements(*data_));
    }
    static void TearDownTestSuite()
    {
        statements_.reset();
        data_.reset();
    }

    void SetUp() override
    {
        ring_ = std::make_unique<node_ring>(ring_options{GetParam()});
        zdr_error_t connected = zdr_e_ok;
        h_ = ring_->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        zdr_query_result_t* result = nullptr;
        ASSERT_EQ(zdr_query(h_.get(),
                            "CREATE TABLE s ($timestamp TIMESTAMP, a INT64, b INT64, e INT64, k INT64) "
                            "SHARD_SIZE = 10min",
                            &result),
                  zdr_e_ok);
        ASSERT_EQ(zdr_release(h_.get(), result), zdr_e_ok);
        const rows& r = *data_;
        const zdr_exp_batch_push_column_t columns[] = {{"a", zdr_column_type_int64, r.a.data()},
                                                       {"b", zdr_column_type_int64, r.b.data()},
                                                       {"e", zdr_column_type_int64, r.e.data()},
                                                       {"k", zdr_column_type_int64, r.k.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "s";
        table.data = {r.ts.size(), 4, r.ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h_.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    // The rows of `statement` as text, sorted; empty with a failure added.
    std::vector<std::string> run(const std::string& statement)
    {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr_query(h_.get(), statement.c_str(), &result);
        std::vector<std::string> out;
        if (result != nullptr) {
            EXPECT_EQ(code, zdr_e_ok) << statement << ": " << std::string(result->message.data, result->message.length);
            for (std::uint64_t row = 0; row < result->row_count; ++row) {
                std::string line;
                for (std::uint64_t c = 0; c < result->column_count; ++c)
                    line += (c == 0 ? "" : "|") + cell_text(result->rows[row][c]);
                out.push_back(std::move(line));
            }
            EXPECT_EQ(zdr_release(h_.get(), result), zdr_e_ok);
        } else {
            ADD_FAILURE() << statement << ": no result, code " << code;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::unique_ptr<rows> data_;
    static std::unique_ptr<std::vector<expected_statement>> statements_;
    std::unique_ptr<node_ring> ring_;
    std::unique_ptr<zdr::client::handle> h_;
};

std::unique_ptr<rows> SignedNodeAggregates::data_;
std::unique_ptr<std::vector<expected_statement>> SignedNodeAggregates::statements_;

TEST_P(SignedNodeAggregates, EveryRunMatchesTheOracle)
{
    ASSERT_GE(statements_->size(), 9u) << "the oracle did not run";
    for (const expected_statement& s : *statements_) {
        std::vector<std::string> want = s.rows;
        std::sort(want.begin(), want.end());
        for (int run_index = 0; run_index < runs; ++run_index) {
            const std::vector<std::string> got = run(s.text);
            bool same = got.size() == want.size();
            for (std::size_t i = 0; same && i < got.size(); ++i) same = same_row(got[i], want[i]);
            EXPECT_TRUE(same) << s.text << " (run " << run_index
                              << ")\n got:  " << fmt::format("{}", fmt::join(got, "\n       "))
                              << "\n want: " << fmt::format("{}", fmt::join(want, "\n       "));
            if (!same) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, SignedNodeAggregates, ::testing::Values(std::size_t{1}, std::size_t{3}),
                         [](const auto& info) { return fmt::format("{}_nodes", info.param); });

} // namespace

} // namespace test_signed_node_aggregates
