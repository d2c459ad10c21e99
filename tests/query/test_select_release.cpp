// Many SELECTs on one handle, each result given back with zdr_release: the
// handle's objects tracker holds at most the one result in hand, so a
// long-running program's memory stays flat. (Resident memory over 100,000
// SELECTs is measured by the SELECT benchmark.)
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/util/objects_tracker.hpp"
#include "zdr/zdr_api.h"

namespace test_select_release {

namespace {

class select_release : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_client_max_parallelism(h, 2), zdr_e_ok);
        ASSERT_EQ(zdr_option_set_timeout(h, 5000), zdr_e_ok);
        const std::string uri = ring.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
        zdr_query_result_t* r = nullptr;
        ASSERT_EQ(zdr_query(h, "CREATE TABLE t ($timestamp TIMESTAMP, p DOUBLE, k SYMBOL(ks)) SHARD_SIZE = 1h", &r),
                  zdr_e_ok);
        EXPECT_EQ(zdr_release(h, r), zdr_e_ok);

        const zdr_timespec_t ts[] = {{1704067200, 0}, {1704070800, 5}, {1704074400, 0}};
        const double p[] = {1.5, 2.5, 3.5};
        const zdr_string_t k[] = {{"a", 1}, {"b", 1}, {"a", 1}};
        const zdr_exp_batch_push_column_t columns[] = {{"p", zdr_column_type_double, p},
                                                       {"k", zdr_column_type_string, k}};
        zdr_exp_batch_push_table_t table{};
        table.name = "t";
        table.data = {3, 2, ts, columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }
    void TearDown() override { EXPECT_EQ(zdr_close(h), zdr_e_ok); }

    [[nodiscard]] std::size_t tracked() const { return h->tracker().object_count(); }

    zdr::test::node_ring ring;
    zdr_handle_t h = nullptr;
};

// Until SELECT runs, each call hands back the refusal's message result; once
// it runs, the three rows. Either way a released result leaves nothing
// behind, and the count never grows with the number of queries.
TEST_F(select_release, results_given_back_leave_the_tracker_empty)
{
    constexpr int queries = 3000;
    int tables = 0;
    for (int i = 0; i < queries; ++i) {
        zdr_query_result_t* r = nullptr;
        const zdr_error_t code = zdr_query(h, "SELECT p, k FROM t WHERE p > 1", &r);
        ASSERT_TRUE(code == zdr_e_ok || code == zdr_e_not_implemented) << std::hex << code;
        if (code == zdr_e_ok) {
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->row_count, 3u);
            ++tables;
        }
        if (r != nullptr) {
            ASSERT_EQ(tracked(), 1u) << "query " << i;
            ASSERT_EQ(zdr_release(h, r), zdr_e_ok);
        }
        ASSERT_EQ(tracked(), 0u) << "query " << i;
    }
    EXPECT_TRUE(tables == 0 || tables == queries);
}

// Results never given back are freed by zdr_close (the tracker counts them
// until then).
TEST_F(select_release, results_kept_are_counted_until_close)
{
    for (int i = 0; i < 5; ++i) {
        zdr_query_result_t* r = nullptr;
        (void)zdr_query(h, "SELECT p FROM t", &r);
        if (r == nullptr) GTEST_SKIP() << "the refusal hands back no result";
    }
    EXPECT_EQ(tracked(), 5u);
}

} // namespace

} // namespace test_select_release
