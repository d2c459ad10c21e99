#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/util/objects_tracker.hpp"

using zdr::detail::invoke_deleter;
using zdr::test::log_capture;
using zdr::util::objects_tracker;

namespace {

// Records the order in which objects are destroyed.
struct destroyed_log {
    std::vector<int> ids;
};

struct probe {
    destroyed_log* log;
    int id;
    ~probe() { log->ids.push_back(id); }
};

invoke_deleter make(destroyed_log& log, int id) { return invoke_deleter::owning(new probe{&log, id}); }

TEST(ObjectsTracker, UntrackDestroysInTrackingOrder)
{
    destroyed_log log;
    objects_tracker t;
    int a = 0;
    int b = 0;
    t.track(&a, make(log, 1), "query result");
    t.track(&a, make(log, 2), "associated buffer");
    t.track(&b, make(log, 3), "JSON status");
    t.untrack(nullptr);
    t.untrack(&log); // never tracked
    EXPECT_TRUE(log.ids.empty());
    t.untrack(&a);
    EXPECT_EQ(log.ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(t.key_count(), 1u);
    t.untrack(&a);
    EXPECT_EQ(log.ids.size(), 2u);
}

TEST(ObjectsTracker, MovedFromPairDestroysNothing)
{
    destroyed_log log;
    invoke_deleter first = make(log, 7);
    invoke_deleter second = std::move(first);
    EXPECT_EQ(first.get(), nullptr);
    second.reset();
    EXPECT_EQ(log.ids, (std::vector<int>{7}));
}

TEST(ObjectsTracker, NoReportWhenEmpty)
{
    log_capture cap;
    {
        objects_tracker t;
    }
    EXPECT_TRUE(cap.messages().empty());
}

// Entries of a given size under distinct keys; the report lists them in the
// map's order, so the test follows that order itself.
struct leak_case {
    std::vector<std::size_t> sizes;
};

TEST(ObjectsTracker, LeakReportListsAtMostAHundredObjects)
{
    const leak_case cases[] = {{{60, 50, 10}}, {{100}}, {{101}}, {{40, 60}}, {{3, 1}}};
    for (const auto& c : cases) {
        log_capture cap;
        destroyed_log log;
        std::vector<int> keys(c.sizes.size());
        std::size_t total = 0;
        {
            objects_tracker t;
            int id = 0;
            for (std::size_t k = 0; k < c.sizes.size(); ++k) {
                for (std::size_t i = 0; i < c.sizes[k]; ++i) t.track(&keys[k], make(log, id++), "bulk reader content");
                total += c.sizes[k];
            }
        }
        EXPECT_EQ(log.ids.size(), total);
        const auto msgs = cap.messages();
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs[0],
                  fmt::format("At objects tracker destructor, got {} tracked pointers with {} associated objects:",
                              c.sizes.size(), total));
        // Follow the report: count listed texts and the closing line.
        std::size_t listed = 0;
        bool more_line = false;
        for (std::size_t i = 1; i < msgs.size(); ++i) {
            const std::string& m = msgs[i];
            if (m.rfind(" | got ", 0) == 0) {
                EXPECT_EQ(m, fmt::format(" | got {} more objects...", total - 100));
                EXPECT_EQ(i, msgs.size() - 1);
                more_line = true;
                continue;
            }
            ASSERT_EQ(m.rfind(" | objects tracked at 0x", 0), 0u) << m;
            const bool cut = m.size() >= 5 && m.substr(m.size() - 5) == ", ...";
            std::size_t texts = 0;
            for (auto p = m.find("bulk reader content"); p != std::string::npos;
                 p = m.find("bulk reader content", p + 1))
                ++texts;
            listed += texts;
            if (cut) {
                EXPECT_EQ(listed, 100u);
            }
        }
        EXPECT_EQ(listed, std::min<std::size_t>(total, 100));
        EXPECT_EQ(more_line, total > 100);
    }
}

} // namespace
