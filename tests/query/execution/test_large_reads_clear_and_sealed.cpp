// Large reads whose node replies are sent from the stored values' own
// layout, over a clear and a sealed channel, through zdr_query against
// three node doubles: whole shards, many short runs of rows (a condition
// every other block of rows meets) and a limit that cuts a run, each
// checked cell by cell against the rows' formula.
//
// t ($timestamp, p DOUBLE, n INT64, s STRING), shard 5 min; row i =
// 0..119,999 at 2024-01-01T00:00:00Z + 10 ms * i (four shards of 30,000
// rows over the three nodes):
//   p = i % 100 (the condition p < 40 keeps runs of 40 rows)
//   n = i * 5 - 7
//   s = "r" and i in decimal, repeated 1 + i % 3 times (lengths vary, so
//       the text values are no whole count of any piece size)
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/node/sealed_handle.hpp"
#include "tests/support/node_ring.hpp"
#include "zdr/zdr_api.h"

namespace test_large_reads_clear_and_sealed {

namespace {

constexpr std::int64_t t0 = 1704067200; // 2024-01-01T00:00:00Z
constexpr std::int64_t row_count = 120'000;

zdr_timespec_t time_of(std::int64_t i) { return {t0 + i / 100, (i % 100) * 10'000'000}; }
double p_of(std::int64_t i) { return static_cast<double>(i % 100); }
std::int64_t n_of(std::int64_t i) { return i * 5 - 7; }
std::string s_of(std::int64_t i)
{
    std::string out;
    for (std::int64_t k = 0; k <= i % 3; ++k) out += "r" + std::to_string(i);
    return out;
}

const zdr::test::node::test_credentials& credentials()
{
    static const zdr::test::node::test_credentials c = zdr::test::node::test_credentials::generate();
    return c;
}

zdr::test::ring_options options_of(bool sealed)
{
    zdr::test::ring_options o;
    o.timeout_ms = 60000;
    if (sealed) o.security = credentials().node_side();
    return o;
}

class LargeReadsClearAndSealed : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ring = std::make_unique<zdr::test::node_ring>(options_of(GetParam()));
        h = std::make_unique<zdr::client::handle>(ring->handle_options());
        if (GetParam()) {
            ASSERT_EQ(zdr::test::node::use_sealed_channel(*h, credentials()), zdr_e_ok);
        }
        ASSERT_EQ(h->connect(ring->uri().c_str()), zdr_e_ok);

        zdr_query_result_t* created = nullptr;
        ASSERT_EQ(zdr_query(h.get(),
                            "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, n INT64, s STRING) SHARD_SIZE = 5min",
                            &created),
                  zdr_e_ok);
        EXPECT_EQ(zdr_release(h.get(), created), zdr_e_ok);
        std::vector<zdr_timespec_t> ts;
        std::vector<double> p;
        std::vector<std::int64_t> n;
        texts.reserve(row_count);
        std::vector<zdr_string_t> s;
        for (std::int64_t i = 0; i < row_count; ++i) {
            ts.push_back(time_of(i));
            p.push_back(p_of(i));
            n.push_back(n_of(i));
            texts.push_back(s_of(i));
        }
        for (const std::string& text : texts) s.push_back({text.data(), text.size()});
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p.data()},
                                                       {"n", zdr_column_type_int64, n.data()},
                                                       {"s", zdr_column_type_string, s.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "t";
        table.data = {ts.size(), 3, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

    void TearDown() override
    {
        h.reset();
        ring.reset();
    }

    std::unique_ptr<zdr::test::node_ring> ring;
    std::unique_ptr<zdr::client::handle> h;
    std::vector<std::string> texts;
};

// The differences of a result row's four cells from row i's formula, as
// text (empty: none).
std::string row_faults(std::int64_t i, const zdr_query_cell_t* c)
{
    std::string faults;
    const zdr_timespec_t t = time_of(i);
    if (c[0].type != zdr_query_cell_timestamp || c[0].payload.timestamp.tv_sec != t.tv_sec ||
        c[0].payload.timestamp.tv_nsec != t.tv_nsec)
        faults += "$timestamp ";
    if (c[1].type != zdr_query_cell_double || c[1].payload.double_ != p_of(i)) faults += "p ";
    if (c[2].type != zdr_query_cell_int64 || c[2].payload.int64_ != n_of(i)) faults += "n ";
    if (c[3].type != zdr_query_cell_string ||
        std::string(c[3].payload.string.data, c[3].payload.string.length) != s_of(i))
        faults += "s ";
    return faults;
}

TEST_P(LargeReadsClearAndSealed, EveryRowOfEveryShapeOfReadFollowsTheFormula)
{
    struct read_case {
        const char* statement;
        std::vector<std::int64_t> rows; // the formula's rows expected, in order
    };
    std::vector<std::int64_t> all, low_p, first_ones;
    for (std::int64_t i = 0; i < row_count; ++i) {
        all.push_back(i);
        if (i % 100 < 40) low_p.push_back(i);
        if (i < 70'001) first_ones.push_back(i);
    }
    const read_case cases[] = {
        {"SELECT $timestamp, p, n, s FROM t", all},
        {"SELECT $timestamp, p, n, s FROM t WHERE p < 40", low_p},
        {"SELECT $timestamp, p, n, s FROM t LIMIT 70001", first_ones},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.statement);
        // Twice: the second answer is written into room the first gave back.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            zdr_query_result_t* r = nullptr;
            ASSERT_EQ(zdr_query(h.get(), c.statement, &r), zdr_e_ok);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->column_count, 4u);
            if (r->column_count == 4 && r->row_count == c.rows.size()) {
                int wrong = 0;
                for (std::size_t k = 0; k < c.rows.size() && wrong < 5; ++k) {
                    const std::string faults = row_faults(c.rows[k], r->rows[k]);
                    if (faults.empty()) continue;
                    ++wrong;
                    ADD_FAILURE() << "row " << k << " (formula row " << c.rows[k] << "): " << faults;
                }
            } else {
                ADD_FAILURE() << r->column_count << " columns, " << r->row_count << " rows";
            }
            EXPECT_EQ(zdr_release(h.get(), r), zdr_e_ok);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, LargeReadsClearAndSealed, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "sealed" : "clear"; });

} // namespace

} // namespace test_large_reads_clear_and_sealed
