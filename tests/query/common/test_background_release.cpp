// The releasing thread: what it is given is destroyed there, in the order
// given; what is light, or comes while its queue is full, is destroyed where
// it is.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/common/background_release.hpp"

namespace test_background_release {

namespace {

using zdr::query::background_release_queue;
using zdr::query::background_release_weight;
using zdr::query::background_releases;
using zdr::query::release_in_background;
using zdr::query::wait_for_background_releases;

// Where and in which turn each object was destroyed.
struct destructions {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
};

// An object that records its destruction; a moved-from one records nothing.
class recorded {
public:
    recorded(destructions& d, int id) : d_{&d}, id_{id} {}
    recorded(recorded&& other) noexcept : d_{std::exchange(other.d_, nullptr)}, id_{other.id_} {}
    recorded& operator=(recorded&&) = delete;
    ~recorded()
    {
        if (d_ == nullptr) return;
        const std::lock_guard guard{d_->lock};
        d_->order.push_back(id_);
        d_->threads.push_back(std::this_thread::get_id());
    }

private:
    destructions* d_;
    int id_;
};

// An object whose destruction waits until the test lets it end.
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

class held_at_gate {
public:
    explicit held_at_gate(gate& g) : g_{&g} {}
    held_at_gate(held_at_gate&& other) noexcept : g_{std::exchange(other.g_, nullptr)} {}
    held_at_gate& operator=(held_at_gate&&) = delete;
    ~held_at_gate()
    {
        if (g_ == nullptr) return;
        std::unique_lock guard{g_->lock};
        g_->entered = true;
        g_->changed.notify_all();
        g_->changed.wait(guard, [&] { return g_->open; });
    }

private:
    gate* g_;
};

TEST(background_release, heavy_objects_are_destroyed_on_the_releasing_thread_in_the_order_given)
{
    destructions d;
    const auto before = background_releases();
    for (int id = 0; id < 5; ++id) {
        // A container of them, as the statements hand over their groups.
        std::vector<recorded> groups;
        groups.emplace_back(d, id);
        release_in_background(std::move(groups), background_release_weight);
    }
    wait_for_background_releases();
    const auto after = background_releases();
    EXPECT_EQ(after.given - before.given, 5u);
    EXPECT_EQ(after.destroyed, after.given);
    const std::lock_guard guard{d.lock};
    EXPECT_EQ(d.order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (const std::thread::id& t : d.threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST(background_release, a_light_object_is_destroyed_at_once_where_it_is)
{
    destructions d;
    const auto before = background_releases();
    release_in_background(recorded{d, 7}, background_release_weight - 1);
    {
        const std::lock_guard guard{d.lock};
        ASSERT_EQ(d.order, (std::vector<int>{7}));
        EXPECT_EQ(d.threads.front(), std::this_thread::get_id());
    }
    EXPECT_EQ(background_releases().given, before.given);
}

TEST(background_release, while_the_queue_is_full_an_object_is_destroyed_where_it_is)
{
    gate g;
    destructions d;
    release_in_background(held_at_gate{g});
    {
        // The thread is busy with the gate's object: the queue fills behind it.
        std::unique_lock guard{g.lock};
        g.changed.wait(guard, [&] { return g.entered; });
    }
    for (int id = 0; id < static_cast<int>(background_release_queue); ++id) release_in_background(recorded{d, id});
    release_in_background(recorded{d, 100});
    {
        const std::lock_guard guard{d.lock};
        ASSERT_EQ(d.order, (std::vector<int>{100})) << "only the one past the queue's room, at once";
        EXPECT_EQ(d.threads.front(), std::this_thread::get_id());
    }
    {
        const std::lock_guard guard{g.lock};
        g.open = true;
    }
    g.changed.notify_all();
    wait_for_background_releases();
    const std::lock_guard guard{d.lock};
    ASSERT_EQ(d.order.size(), background_release_queue + 1);
    for (std::size_t i = 1; i < d.order.size(); ++i) {
        EXPECT_EQ(d.order[i], static_cast<int>(i - 1));
        EXPECT_NE(d.threads[i], std::this_thread::get_id());
    }
}

} // namespace

} // namespace test_background_release
