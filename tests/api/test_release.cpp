// zdr_release: a result that zdr_query handed out goes back to the handle's
// objects tracker; anything else is refused without being touched.
#include <atomic>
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

    node_ring ring;
    zdr_handle_t h = nullptr;
};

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

// Results never given back go with the handle (TearDown closes it; a leak
// or a double free would show under the sanitizers).
TEST_F(release_call, unreleased_results_are_freed_by_close)
{
    for (int i = 0; i < 3; ++i) (void)result_of(i);
    EXPECT_EQ(tracked(), 3u);
}

} // namespace
