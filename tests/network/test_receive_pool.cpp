// Large replies are received into kept storage: the pool's rules, a frame
// read into it byte for byte, and a sealed reply opened into it, each a
// second time into the storage the first one gave back.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/network/frame_feed.hpp"
#include "tests/support/node/node_wire.hpp"
#include "zdr/network/reply_decoding.hpp"
#include "zdr/network/session.hpp"

// Named: the tests of this folder build as one unit.
namespace receive_pool_test {

using namespace zdr;
using bytes = std::vector<std::uint8_t>;
using network::receive_pool;

constexpr std::size_t mib = 1024 * 1024;

bytes filled(std::size_t n, std::uint8_t seed)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 9));
    return b;
}

TEST(receive_pool, KeepsLargeStorageWithinItsLimits)
{
    auto pool = receive_pool::make();
    // Small requests get no storage: the allocator serves them.
    EXPECT_EQ(pool->take(receive_pool::min_bytes - 1).capacity(), 0u);

    const std::uint8_t* first = nullptr;
    {
        auto b = pool->take_shared(3 * mib);
        EXPECT_GE(b->capacity(), 3 * mib);
        EXPECT_EQ(b->size(), 0u);
        b->resize(3 * mib);
        std::memset(b->data(), 0x5A, b->size());
        first = b->data();
        EXPECT_EQ(pool->kept(), 0u);
    }
    ASSERT_EQ(pool->kept(), 1u);
    {
        // A smaller request reuses it, empty.
        buffer again = pool->take(2 * mib);
        EXPECT_EQ(again.data(), first);
        EXPECT_EQ(again.size(), 0u);
        EXPECT_EQ(pool->kept(), 0u);
        pool->give_back(std::move(again));
    }
    // A larger request than anything kept gets new storage; the kept one stays.
    EXPECT_GE(pool->take(5 * mib).capacity(), 5 * mib);
    EXPECT_EQ(pool->kept(), 1u);

    // At most keep_count kept, the largest ones; too small or too large never.
    const std::size_t sizes[] = {1 * mib, 4 * mib, 2 * mib, receive_pool::max_bytes + 1};
    for (std::size_t n : sizes) {
        buffer b;
        b.reserve(n);
        pool->give_back(std::move(b));
    }
    buffer tiny;
    tiny.reserve(4096);
    pool->give_back(std::move(tiny));
    EXPECT_EQ(pool->kept(), receive_pool::keep_count);
    EXPECT_GE(pool->kept_bytes(), 7 * mib);
    EXPECT_LT(pool->kept_bytes(), receive_pool::max_bytes);
}

// However many sessions received large replies, what their pools keep
// together stays within the process's bound, and a pool that goes takes
// its share off the count.
TEST(receive_pool, AllPoolsTogetherKeepWithinTheProcessBound)
{
    const std::size_t before = receive_pool::process_kept_bytes();
    constexpr std::size_t each = 64 * mib; // reserved, never touched: no resident pages
    {
        std::vector<std::shared_ptr<receive_pool>> pools;
        for (int i = 0; i < 8; ++i) {
            pools.push_back(receive_pool::make());
            for (std::size_t k = 0; k < receive_pool::keep_count; ++k) {
                buffer b;
                b.reserve(each);
                pools.back()->give_back(std::move(b));
            }
        }
        // 8 x 2 x 64 MiB offered: 1 GiB, twice the bound.
        EXPECT_LE(receive_pool::process_kept_bytes(), receive_pool::process_max_bytes);
        EXPECT_GT(receive_pool::process_kept_bytes() + each + mib, receive_pool::process_max_bytes - before);
        std::size_t summed = 0;
        for (const auto& pool : pools) summed += pool->kept_bytes();
        EXPECT_EQ(summed + before, receive_pool::process_kept_bytes());
        // The storage given back last is what stays: the first pools' went
        // to make room for it.
        EXPECT_EQ(pools.front()->kept(), 0u);
        EXPECT_EQ(pools.back()->kept(), receive_pool::keep_count);
        // Storage taken out of a pool is no longer counted.
        const std::size_t kept_before_take = receive_pool::process_kept_bytes();
        buffer taken = pools.back()->take(each);
        EXPECT_GE(taken.capacity(), each);
        EXPECT_EQ(receive_pool::process_kept_bytes(), kept_before_take - taken.capacity());
    }
    EXPECT_EQ(receive_pool::process_kept_bytes(), before);
}
// At the process's bound the storage kept longest goes for a later reply's,
// whichever pool keeps it: storage a statement long done left, on this
// session or on others, must not keep the next like read out of kept memory
// for good, while what the last replies left stays.
TEST(receive_pool, ALaterReplyTakesThePlaceOfEarlierOnesAtTheProcessBound)
{
    const std::size_t room = receive_pool::process_max_bytes - receive_pool::process_kept_bytes();
    const std::size_t each = room / 3 - mib; // reserved, never touched: no resident pages
    const auto offer = [](receive_pool& pool, std::size_t n) {
        buffer b;
        b.reserve(n);
        const std::uint8_t* at = b.data();
        pool.give_back(std::move(b));
        return at;
    };
    {
        auto pool = receive_pool::make(receive_pool::endpoint_keep_count);
        const std::uint8_t* oldest = offer(*pool, each);
        offer(*pool, each);
        offer(*pool, each);
        ASSERT_EQ(pool->kept(), 3u);
        // Three kept and this one are past the bound: the oldest goes.
        const std::uint8_t* later = offer(*pool, each + 3 * mib);
        EXPECT_EQ(pool->kept(), 3u);
        EXPECT_LE(receive_pool::process_kept_bytes(), receive_pool::process_max_bytes);
        EXPECT_EQ(pool->take(each + 3 * mib).data(), later);
        for (int i = 0; i < 2; ++i) EXPECT_NE(pool->take(each).data(), oldest);
        EXPECT_EQ(pool->kept(), 0u);
    }
    {
        // The bound held by another pool's storage of earlier replies: its
        // oldest goes, and what it was given after stays. A pool gone in
        // between is no longer looked at.
        auto earlier = receive_pool::make();
        offer(*earlier, room / 2);
        const std::uint8_t* second = offer(*earlier, room / 2 - 4 * mib);
        receive_pool::make()->give_back([] {
            buffer b;
            b.reserve(2 * mib);
            return b;
        }());
        auto pool = receive_pool::make();
        const std::uint8_t* mine = offer(*pool, 8 * mib);
        EXPECT_LE(receive_pool::process_kept_bytes(), receive_pool::process_max_bytes);
        ASSERT_EQ(earlier->kept(), 1u);
        EXPECT_EQ(earlier->take(room / 2 - 4 * mib).data(), second);
        EXPECT_EQ(pool->take(8 * mib).data(), mine);
    }
}

TEST(receive_pool, BufferOutlivingItsPoolIsFreed)
{
    std::shared_ptr<buffer> b;
    {
        auto pool = receive_pool::make();
        b = pool->take_shared(2 * mib);
        b->resize(2 * mib);
    }
    b->data()[0] = 1;
    b.reset(); // no pool to go back to: freed (the sanitizers watch)
}

using zdr::test::feed;

TEST(receive_pool, LargeFramesAreReadIntoKeptStorage)
{
    auto pool = receive_pool::make();
    const std::uint8_t* last = nullptr;
    // Pieces that split the header, a first read's size, and the read limit.
    const std::size_t pieces[] = {7, 1500, network::max_read_size};
    std::uint8_t seed = 1;
    for (std::size_t piece : pieces) {
        SCOPED_TRACE(piece);
        const bytes body = filled(2 * mib + 333, seed++);
        bytes frame{0x14, 0x0B, 0x30, 0x00};
        for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
        frame.insert(frame.end(), body.begin(), body.end());
        bytes sent = frame;
        sent.resize(sent.size() + 20, 0xEE); // the start of a next frame

        network::frame_reader r{network::default_max_input_size, pool};
        ASSERT_FALSE(feed(r, sent, piece));
        ASSERT_TRUE(r.done());
        std::shared_ptr<buffer> got = std::move(r.frame());
        EXPECT_EQ(bytes(got->begin(), got->end()), frame);
        if (last != nullptr) {
            EXPECT_EQ(got->data(), last); // the storage the last frame gave back
        }
        last = got->data();
        got.reset();
        EXPECT_EQ(pool->kept(), 1u);
    }
    // A small frame stays out of the pool.
    network::frame_reader small{network::default_max_input_size, pool};
    const bytes tiny{0x14, 0x0B, 0x30, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 9};
    ASSERT_FALSE(feed(small, tiny, 1500));
    EXPECT_EQ(bytes(small.frame()->begin(), small.frame()->end()), tiny);
    EXPECT_EQ(pool->kept(), 1u);
}

// Storage a frame of known length left (advised for huge pages) serves a
// longer frame whose room follows its bytes: the frame grows past it and
// every byte stays where it landed.
TEST(receive_pool, LongFrameGrowsOutOfStorageAShorterOneLeft)
{
    auto pool = receive_pool::make();
    const std::uint8_t* kept_at = nullptr;
    {
        auto b = pool->take_shared(6 * mib);
        b->resize(6 * mib);
        std::memset(b->data(), 0x33, b->size());
        kept_at = b->data();
    }
    ASSERT_EQ(pool->kept(), 1u);
    const std::size_t body = network::whole_room_limit + 2 * mib + 9;
    bytes head{0x14, 0x0B, 0x30, 0x00};
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<std::uint8_t>(std::uint64_t{body} >> (8 * i)));
    network::frame_reader r{network::default_max_input_size, pool};
    std::size_t at = 0;
    bool took_kept = false;
    while (!r.done()) {
        auto [p, room] = r.next_read();
        for (std::size_t i = 0; i < room; ++i)
            p[i] = at + i < head.size() ? head[at + i] : static_cast<std::uint8_t>((at + i) * 3 + ((at + i) >> 14));
        at += room;
        ASSERT_FALSE(r.on_bytes(room));
        if (at == r.received() && r.frame()->data() == kept_at) took_kept = true;
    }
    EXPECT_TRUE(took_kept);
    const buffer& f = *r.frame();
    ASSERT_EQ(f.size(), head.size() + body);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    std::size_t wrong = 0;
    for (std::size_t i = head.size(); i < f.size(); ++i)
        wrong += f.data()[i] != static_cast<std::uint8_t>(i * 3 + (i >> 14));
    EXPECT_EQ(wrong, 0u);
}

TEST(receive_pool, SealedRepliesOpenIntoKeptStorage)
{
    test::node::channel_keys node_keys;
    crypto::key_state client_keys;
    for (std::size_t i = 0; i < 32; ++i) {
        node_keys.send_key[i] = static_cast<std::uint8_t>(5 * i + 3);
        client_keys.receive_key[i] = static_cast<std::uint8_t>(5 * i + 3);
    }
    node_keys.secure = client_keys.secure = true;
    auto pool = receive_pool::make();
    protocol::frame_buffers bufs;
    // Body modes 1 (the message itself) and 4 (compressed), twice each, so
    // that the second reply of each opens into what the first gave back.
    for (const std::uint8_t kind : {1, 1, 4, 4}) {
        SCOPED_TRACE(int{kind});
        const bytes content = filled(3 * mib, kind);
        chord::carrier_replies replies(1);
        replies[0].result.content = zdr::slice{content.data(), content.size()};
        replies[0].result.value = 11;
        const bytes sealed = test::node::pack_frame(test::node::encode_message(replies), kind, &node_keys);
        auto received = make_shared_buffer();
        received->append(sealed.data(), sealed.size());

        chord::chord_message out;
        auto decoded = network::decode_reply_frame(received, &client_keys, bufs, 1 << 26, out, pool.get());
        ASSERT_FALSE(decoded.error) << decoded.error.message();
        const auto& got = std::get<chord::carrier_replies>(out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(bytes(got[0].result.content.data(), got[0].result.content.data() + got[0].result.content.size()),
                  content);
        EXPECT_EQ(got[0].result.value, 11);
        const std::size_t kept_before = pool->kept();
        out = chord::chord_message{};
        decoded.buffer.reset();
        EXPECT_EQ(pool->kept(), kept_before + 1); // the opened text's storage came back
    }
}

// Buffers go back on other threads than the ones that took them, some after
// their pool is gone, while the pool lends storage again: the pool's rules
// and the process count stay exact (and the thread sanitizer watches the
// storage change hands).
TEST(receive_pool, BuffersReleasedOnOtherThreadsKeepTheCountsExact)
{
    const std::size_t before = receive_pool::process_kept_bytes();
    auto shared_pool = receive_pool::make();
    std::mutex lock;
    std::vector<std::shared_ptr<buffer>> passed; // taken by one thread, released by another
    constexpr int threads = 4;
    constexpr int rounds = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                std::shared_ptr<buffer> mine;
                if (i % 5 == 4) {
                    // A pool of its own that goes before its buffer does.
                    auto own = receive_pool::make();
                    mine = own->take_shared(receive_pool::min_bytes);
                } else {
                    mine = shared_pool->take_shared(static_cast<std::size_t>(1 + (t + i) % 3) * mib);
                }
                mine->resize(64);
                std::memset(mine->data(), t, 64);
                std::shared_ptr<buffer> other;
                {
                    std::lock_guard guard{lock};
                    passed.push_back(std::move(mine));
                    if (passed.size() > 2) {
                        other = std::move(passed.front());
                        passed.erase(passed.begin());
                    }
                }
                if (other) {
                    EXPECT_EQ(other->size(), 64u);
                    other.reset(); // back to the pool, or freed with its pool gone
                }
            }
        });
    for (auto& w : workers) w.join();
    passed.clear();
    EXPECT_LE(shared_pool->kept(), receive_pool::keep_count);
    EXPECT_EQ(shared_pool->kept(), receive_pool::keep_count); // buffers of 1 to 3 MiB came back all along
    EXPECT_EQ(receive_pool::process_kept_bytes(), before + shared_pool->kept_bytes());
    shared_pool.reset();
    EXPECT_EQ(receive_pool::process_kept_bytes(), before);
}

} // namespace receive_pool_test
