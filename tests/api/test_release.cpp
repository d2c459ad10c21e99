// zdr_release: what the handle handed out (a result of zdr_query, the
// inferred schemas of a push) goes back to the handle's objects tracker;
// anything else is refused without being touched.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/node_ring.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/util/objects_tracker.hpp"
#include "zdr/zdr_api.h"

namespace {

using zdr::test::node_ring;

// A statement whose analysis fails, so every call hands back a message
// result (two columns of one name), whatever the cluster holds.
std::string duplicate_column_create(int i) { return fmt::format("CREATE TABLE r{} (c{} DOUBLE, c{} INT64)", i, i, i); }

class release_call : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(zdr_open(&h, 0), zdr_e_ok);
        const std::string uri = ring.uri();
        ASSERT_EQ(zdr_connect(h, uri.c_str()), zdr_e_ok);
    }
    void TearDown() override { EXPECT_EQ(zdr_close(h), zdr_e_ok); }

    [[nodiscard]] std::size_t tracked() const { return h->tracker().object_count(); }

    // Runs a statement that hands back a result.
    zdr_query_result_t* result_of(int i)
    {
        zdr_query_result_t* r = nullptr;
        EXPECT_EQ(zdr_query(h, duplicate_column_create(i).c_str(), &r), zdr_e_invalid_query);
        EXPECT_NE(r, nullptr);
        return r;
    }

    // Creates `table` ($timestamp, v DOUBLE, note STRING; one-hour shards).
    void create_push_table(const std::string& table)
    {
        zdr_query_result_t* r = nullptr;
        const std::string statement =
            "CREATE TABLE " + table + " ($timestamp TIMESTAMP, v DOUBLE, note STRING) SHARD_SIZE = 1h";
        ASSERT_EQ(zdr_query(h, statement.c_str(), &r), zdr_e_ok);
        ASSERT_EQ(zdr_release(h, r), zdr_e_ok);
    }

    // Pushes two rows (second `k` of 2024-03-12) to each of `tables`, asking
    // for the inferred schemas through a pointer to null; they land in
    // `schemas`.
    zdr_error_t push_asking_schemas(const std::vector<std::string>& tables, int k,
                                    const zdr_exp_batch_push_table_schema_t*& schemas)
    {
        const zdr_timespec_t times[] = {{1710201600 + 2 * k, 0}, {1710201601 + 2 * k, 0}};
        const double v[] = {1.5, -2.5};
        const zdr_string_t note[] = {{"a", 1}, {"bc", 2}};
        const zdr_exp_batch_push_column_t columns[] = {{"v", zdr_column_type_double, v},
                                                       {"note", zdr_column_type_string, note}};
        std::vector<zdr_exp_batch_push_table_t> records(tables.size());
        for (std::size_t i = 0; i < tables.size(); ++i) {
            records[i].name = tables[i].c_str();
            records[i].data.row_count = 2;
            records[i].data.column_count = 2;
            records[i].data.timestamps = times;
            records[i].data.columns = columns;
        }
        schemas = nullptr;
        return zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, records.data(), &schemas,
                                               records.size());
    }

    node_ring ring;
    zdr_handle_t h = nullptr;
};

// One schema as the tables were created: one-hour shards, then the pushed
// columns in the push's order, each with its place in the table after
// $timestamp (v 0, note 1).
void expect_created_schema(const zdr_exp_batch_push_table_schema_t& s)
{
    EXPECT_EQ(s.shard_size, 3600000);
    ASSERT_EQ(s.column_count, 2u);
    ASSERT_NE(s.columns, nullptr);
    EXPECT_EQ(s.columns[0].data_type, zdr_column_type_double);
    EXPECT_EQ(s.columns[0].index, 0u);
    EXPECT_EQ(s.columns[1].data_type, zdr_column_type_string);
    EXPECT_EQ(s.columns[1].index, 1u);
}

TEST_F(release_call, unknown_and_released_addresses_are_refused_untouched)
{
    zdr_query_result_t* r = result_of(0);
    ASSERT_EQ(tracked(), 1u);

    // Addresses the handle never handed out: a local, and an address inside
    // the result (not the one zdr_query gave). Neither is read or freed.
    int local = 0;
    EXPECT_EQ(zdr_release(h, &local), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_release(h, reinterpret_cast<const char*>(r) + 1), zdr_e_invalid_argument);
    EXPECT_EQ(h->last_error().first, zdr_e_invalid_argument);
    EXPECT_EQ(tracked(), 1u);

    EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    EXPECT_EQ(tracked(), 0u);
    // Given back twice: the second answer is the refusal, and nothing else
    // is freed (ASan reports a double free if the address were used).
    EXPECT_EQ(zdr_release(h, r), zdr_e_invalid_argument);
    EXPECT_EQ(zdr_release(h, nullptr), zdr_e_ok);
    EXPECT_EQ(zdr_release(nullptr, r), zdr_e_invalid_handle);
}

// Objects the handle tracks for other callers are not query results: the C
// API does not free them.
TEST_F(release_call, other_tracked_objects_are_not_released)
{
    int* kept = new int{7};
    h->tracker().track(kept, zdr::detail::invoke_deleter::owning(kept), "associated buffer");
    EXPECT_EQ(zdr_release(h, kept), zdr_e_invalid_argument);
    EXPECT_EQ(*kept, 7);
    h->tracker().untrack(kept);
}

// Many queries, each result released at once: the tracker does not grow.
TEST_F(release_call, many_queries_each_released_keep_the_tracker_flat)
{
    for (int i = 0; i < 2000; ++i) {
        zdr_query_result_t* r = result_of(i);
        ASSERT_EQ(tracked(), 1u) << i;
        ASSERT_EQ(zdr_release(h, r), zdr_e_ok) << i;
    }
    EXPECT_EQ(tracked(), 0u);
}

// Releases on some threads while others run queries on the same handle:
// every result a thread got is released exactly once, each other thread's
// results stay valid until their own release.
TEST_F(release_call, beside_concurrent_queries)
{
    constexpr int threads = 4;
    constexpr int per_thread = 100;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<zdr_query_result_t*> mine;
            for (int i = 0; i < per_thread; ++i) {
                const int n = t * per_thread + i;
                zdr_query_result_t* r = nullptr;
                if (zdr_query(h, duplicate_column_create(n).c_str(), &r) != zdr_e_invalid_query || r == nullptr) {
                    ++bad;
                    continue;
                }
                mine.push_back(r);
                // Keep one result across the next query, then give back the
                // older one: results cross other threads' queries and releases.
                if (mine.size() == 2) {
                    const std::string expected = fmt::format("The 1st and 2nd columns are the same ('c{}').", n - 1);
                    if (std::string(mine[0]->message.data, mine[0]->message.length) != expected) ++bad;
                    if (zdr_release(h, mine[0]) != zdr_e_ok) ++bad;
                    if (zdr_release(h, mine[0]) != zdr_e_invalid_argument) ++bad;
                    mine.erase(mine.begin());
                }
            }
            for (zdr_query_result_t* r : mine)
                if (zdr_release(h, r) != zdr_e_ok) ++bad;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(tracked(), 0u);
}

// The schemas a push hands back are the caller's to give back: released
// once (0), refused the second time and at an address inside them (the
// second table's schema), and a result beside them is untouched by either.
TEST_F(release_call, push_schemas_are_released_once)
{
    create_push_table("s0");
    create_push_table("s1");
    const zdr_exp_batch_push_table_schema_t* schemas = nullptr;
    ASSERT_EQ(push_asking_schemas({"s0", "s1"}, 0, schemas), zdr_e_ok);
    ASSERT_NE(schemas, nullptr);
    expect_created_schema(schemas[0]);
    expect_created_schema(schemas[1]);
    zdr_query_result_t* r = result_of(0);
    ASSERT_EQ(tracked(), 2u);

    EXPECT_EQ(zdr_release(h, &schemas[1]), zdr_e_invalid_argument);
    EXPECT_EQ(tracked(), 2u);
    EXPECT_EQ(zdr_release(h, schemas), zdr_e_ok);
    EXPECT_EQ(h->last_error().first, zdr_e_ok);
    EXPECT_EQ(tracked(), 1u);
    EXPECT_EQ(zdr_release(h, schemas), zdr_e_invalid_argument);
    EXPECT_EQ(tracked(), 1u);

    // The result is still whole and is given back as before.
    EXPECT_EQ(std::string(r->message.data, r->message.length), "The 1st and 2nd columns are the same ('c0').");
    EXPECT_EQ(zdr_release(h, r), zdr_e_ok);
    EXPECT_EQ(tracked(), 0u);
}

// A long-lived handle that asks every push for its schemas and gives them
// back keeps nothing of them: the tracker is empty after each release.
TEST_F(release_call, many_pushes_each_released_keep_the_tracker_flat)
{
    create_push_table("flat");
    for (int k = 0; k < 500; ++k) {
        const zdr_exp_batch_push_table_schema_t* schemas = nullptr;
        ASSERT_EQ(push_asking_schemas({"flat"}, k, schemas), zdr_e_ok) << k;
        ASSERT_NE(schemas, nullptr) << k;
        ASSERT_EQ(tracked(), 1u) << k;
        ASSERT_EQ(zdr_release(h, schemas), zdr_e_ok) << k;
        ASSERT_EQ(tracked(), 0u) << k;
    }
}

// Two threads share the handle, each pushing to its own table and querying,
// and giving back its schemas and results while the other does the same:
// every release of a handed-out address answers 0 once, then 0xc2000018.
TEST_F(release_call, pushes_and_releases_on_two_threads)
{
    constexpr int threads = 2;
    constexpr int per_thread = 150;
    for (int t = 0; t < threads; ++t) create_push_table("two" + std::to_string(t));
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::vector<std::string> table{"two" + std::to_string(t)};
            for (int k = 0; k < per_thread; ++k) {
                const zdr_exp_batch_push_table_schema_t* schemas = nullptr;
                if (push_asking_schemas(table, k, schemas) != zdr_e_ok || schemas == nullptr) {
                    ++bad;
                    continue;
                }
                zdr_query_result_t* r = nullptr;
                const std::string statement = duplicate_column_create(t * per_thread + k);
                if (zdr_query(h, statement.c_str(), &r) != zdr_e_invalid_query || r == nullptr) ++bad;
                // Read the schemas while the other thread releases its own.
                if (schemas->column_count != 2 || schemas->shard_size != 3600000) ++bad;
                if (zdr_release(h, schemas) != zdr_e_ok) ++bad;
                if (zdr_release(h, schemas) != zdr_e_invalid_argument) ++bad;
                if (zdr_release(h, r) != zdr_e_ok) ++bad;
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(tracked(), 0u);
}

// Results never given back go with the handle (TearDown closes it; a leak
// or a double free would show under the sanitizers).
TEST_F(release_call, unreleased_results_are_freed_by_close)
{
    for (int i = 0; i < 3; ++i) (void)result_of(i);
    EXPECT_EQ(tracked(), 3u);
}

// So do schemas never given back.
TEST_F(release_call, unreleased_schemas_are_freed_by_close)
{
    create_push_table("kept");
    const zdr_exp_batch_push_table_schema_t* schemas = nullptr;
    ASSERT_EQ(push_asking_schemas({"kept"}, 0, schemas), zdr_e_ok);
    EXPECT_NE(schemas, nullptr);
    EXPECT_EQ(tracked(), 1u);
}

} // namespace
