// A GROUP BY whose rows are the merged groups as they stand, through
// zdr_query over three node doubles: the groups' cells are written straight
// from the merged table in key order. Every cell is checked against rows
// worked out beside the test (aggregated_finish_cells_expected.py), and the
// same statement made to take the columns' road (a HAVING that keeps every
// group) must give the same cells, type and payload.
//
// cells ($timestamp, k INT64, v INT64, p DOUBLE, s STRING), shard 1 min, row
// i = 0 .. 19,999 at 2025-06-01T00:00:00Z + i s, so that a group's rows lie
// in shards of every node and each reply spans several chunks:
//   k   key j = 37 i mod 6007: j = 1 the largest int64, 2 its negation,
//       3 null, else j * 0x9E3779B97F4A7C15 wrapped (signed keys of every
//       magnitude)
//   v   the int64 extremes and values near them, -1, 0, 1; null every 11th
//   p   halves in [-100, 100] (sums exact); null every 13th
//   s   53 texts of two lengths; null every 17th
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "tests/support/python_oracle.hpp"
#include "zdr/zdr_api.h"

namespace test_aggregated_finish_cells {

namespace {

constexpr std::int64_t t0 = 1748736000; // 2025-06-01T00:00:00Z
constexpr std::int64_t row_count = 20'000;
constexpr std::int64_t key_count = 6007;
constexpr std::int64_t null_int = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

std::int64_t k_of(std::int64_t i)
{
    const std::int64_t j = i * 37 % key_count;
    if (j == 1) return largest;
    if (j == 2) return -largest;
    if (j == 3) return null_int;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(j) * 0x9E3779B97F4A7C15ull);
}

std::int64_t v_of(std::int64_t i)
{
    const std::int64_t values[] = {
        largest, -largest, largest - 1, std::int64_t{1} << 62, -(std::int64_t{1} << 62), -1, 0, 1, 12345, -6789};
    return i % 11 == 0 ? null_int : values[i * 7 % 10];
}

double p_of(std::int64_t i)
{
    return i % 13 == 5 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i * 31 % 401 - 200) * 0.5;
}

// Empty for null.
std::string s_of(std::int64_t i)
{
    if (i % 17 == 2) return {};
    const std::int64_t n = i * 11 % 53;
    return n % 4 == 0 ? fmt::format("long-text-{:03}", n) : fmt::format("t{}", n);
}

std::string oracle_input()
{
    std::string out;
    for (std::int64_t i = 0; i < row_count; ++i) {
        const std::int64_t k = k_of(i), v = v_of(i);
        const double p = p_of(i);
        const std::string s = s_of(i);
        out += fmt::format("{} {} {} {} {}\n", t0 + i, k == null_int ? "N" : std::to_string(k),
                           v == null_int ? "N" : std::to_string(v), std::isnan(p) ? "N" : fmt::format("{:.17g}", p),
                           s.empty() ? "N" : s);
    }
    return out;
}

struct expected_statement {
    std::string text;
    std::vector<std::string> rows;
};

std::string cell_text(const zdr_query_cell_t& c)
{
    switch (c.type) {
    case zdr_query_cell_none: return "NULL";
    case zdr_query_cell_int64: return fmt::format("i:{}", c.payload.int64_);
    case zdr_query_cell_count: return fmt::format("c:{}", c.payload.count);
    case zdr_query_cell_double: return fmt::format("d:{:.17g}", c.payload.double_);
    case zdr_query_cell_string: return "s:" + std::string(c.payload.string.data, c.payload.string.length);
    default: return fmt::format("?{}", static_cast<int>(c.type));
    }
}

// A cell as its type and payload words, texts by their bytes.
std::string cell_bits(const zdr_query_cell_t& c)
{
    if (c.type == zdr_query_cell_string)
        return fmt::format("{}:{}", static_cast<int>(c.type),
                           std::string(c.payload.string.data, c.payload.string.length));
    return fmt::format("{}:{:x}:{:x}", static_cast<int>(c.type), c.payload.words[0], c.payload.words[1]);
}

class AggregatedFinishCells : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ring_ = std::make_unique<zdr::test::node_ring>(zdr::test::ring_options{3});
        zdr_error_t connected = zdr_e_ok;
        h_ = ring_->connect(connected);
        ASSERT_EQ(connected, zdr_e_ok);
        zdr_query_result_t* result = nullptr;
        ASSERT_EQ(zdr_query(h_.get(),
                            "CREATE TABLE cells ($timestamp TIMESTAMP, k INT64, v INT64, p DOUBLE, s STRING) "
                            "SHARD_SIZE = 1min",
                            &result),
                  zdr_e_ok);
        ASSERT_EQ(zdr_release(h_.get(), result), zdr_e_ok);
        std::vector<zdr_timespec_t> ts;
        std::vector<std::int64_t> k, v;
        std::vector<double> p;
        std::vector<std::string> texts;
        std::vector<zdr_string_t> s;
        for (std::int64_t i = 0; i < row_count; ++i) {
            ts.push_back({t0 + i, 0});
            k.push_back(k_of(i));
            v.push_back(v_of(i));
            p.push_back(p_of(i));
            texts.push_back(s_of(i));
        }
        for (const std::string& text : texts)
            s.push_back(text.empty() ? zdr_string_t{nullptr, 0} : zdr_string_t{text.data(), text.size()});
        const zdr_exp_batch_push_column_t columns[] = {{"k", zdr_column_type_int64, k.data()},
                                                       {"v", zdr_column_type_int64, v.data()},
                                                       {"p", zdr_column_type_double, p.data()},
                                                       {"s", zdr_column_type_string, s.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "cells";
        table.data = {ts.size(), 4, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h_.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
        expected_ = std::make_unique<std::vector<expected_statement>>();
        for (const std::string& line : zdr::test::run_python_oracle(
                 "tests/query/execution/aggregated_finish_cells_expected.py", oracle_input())) {
            if (line.starts_with("SQL "))
                expected_->push_back({line.substr(4), {}});
            else if (!expected_->empty())
                expected_->back().rows.push_back(line);
        }
    }
    static void TearDownTestSuite()
    {
        expected_.reset();
        h_.reset();
        ring_.reset();
    }

    // The rows of `statement`, each cell made text by `show`, in the
    // result's order; empty with a failure added.
    template <typename Show>
    static std::vector<std::string> run(const std::string& statement, Show show)
    {
        zdr_query_result_t* result = nullptr;
        const zdr_error_t code = zdr_query(h_.get(), statement.c_str(), &result);
        std::vector<std::string> out;
        if (result == nullptr) {
            ADD_FAILURE() << statement << ": no result, code " << code;
            return out;
        }
        EXPECT_EQ(code, zdr_e_ok) << statement << ": " << std::string(result->message.data, result->message.length);
        for (std::uint64_t row = 0; row < result->row_count; ++row) {
            std::string line;
            for (std::uint64_t c = 0; c < result->column_count; ++c)
                line += (c == 0 ? "" : "|") + show(result->rows[row][c]);
            out.push_back(std::move(line));
        }
        EXPECT_EQ(zdr_release(h_.get(), result), zdr_e_ok);
        return out;
    }

    static std::unique_ptr<zdr::test::node_ring> ring_;
    static std::unique_ptr<zdr::client::handle> h_;
    static std::unique_ptr<std::vector<expected_statement>> expected_;
};

std::unique_ptr<zdr::test::node_ring> AggregatedFinishCells::ring_;
std::unique_ptr<zdr::client::handle> AggregatedFinishCells::h_;
std::unique_ptr<std::vector<expected_statement>> AggregatedFinishCells::expected_;

TEST_F(AggregatedFinishCells, GroupsInKeyOrderWithEveryCellAsWorkedOut)
{
    ASSERT_EQ(expected_->size(), 4u) << "the oracle's statements";
    for (const expected_statement& e : *expected_) {
        ASSERT_GE(e.rows.size(), 5u) << e.text;
        const std::vector<std::string> got = run(e.text, cell_text);
        ASSERT_EQ(got.size(), e.rows.size()) << e.text;
        for (std::size_t r = 0; r < got.size(); ++r) ASSERT_EQ(got[r], e.rows[r]) << e.text << ", row " << r;
    }
}

TEST_F(AggregatedFinishCells, TheColumnsRoadGivesTheSameCells)
{
    const char* const statements[] = {
        "SELECT k, count(v), sum(v), min(v), max(v), avg(p), $timestamp, $table FROM cells GROUP BY k",
        "SELECT s, count(v), sum(v), min(p), $table FROM cells GROUP BY s",
        // Numbers alone, of states not finished in place: the rows written
        // at once give way to rows written on one thread.
        "SELECT k, count(v), distinct_count(v), spread(p), min(v) FROM cells GROUP BY k",
    };
    for (const char* statement : statements) {
        const std::vector<std::string> direct = run(statement, cell_bits);
        const std::string text = std::string(statement) + " HAVING count(v) >= 0";
        const std::vector<std::string> through_columns = run(text, cell_bits);
        ASSERT_FALSE(direct.empty()) << statement;
        EXPECT_EQ(direct, through_columns) << statement;
    }
}

} // namespace

} // namespace test_aggregated_finish_cells
