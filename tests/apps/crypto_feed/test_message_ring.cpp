// The ring between the stream and the writing thread, and the stream's
// hand-over with its back-pressure.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "apps/crypto_feed/message_ring.hpp"
#include "apps/crypto_feed/stream.hpp"
#include "tests/apps/crypto_feed/log_capture.hpp"

namespace {

using zdr::finance::coinbase::message_buffer;
using zdr::finance::coinbase::message_ring;

// Buffers made by the test, freed with the fixture.
struct buffers {
    std::vector<std::unique_ptr<message_buffer>> owned;
    message_buffer* make()
    {
        owned.push_back(std::make_unique<message_buffer>());
        return owned.back().get();
    }
};

TEST(MessageRing, HoldsTenThousandTwoHundredFortyAndWraps)
{
    auto ring = std::make_unique<message_ring>();
    std::vector<message_buffer*> pushed;
    for (std::size_t i = 0; i < message_ring::capacity; ++i) {
        auto* b = new message_buffer;
        ASSERT_TRUE(ring->push(b)) << i;
        pushed.push_back(b);
    }
    message_buffer extra;
    EXPECT_FALSE(ring->push(&extra));
    EXPECT_EQ(ring->size(), message_ring::capacity);
    EXPECT_EQ(ring->write_index(), message_ring::capacity);

    // One pop frees one slot: the next push fills slot 10240 and wraps the index to 0.
    EXPECT_EQ(ring->front(), pushed[0]);
    delete ring->front();
    ring->pop();
    auto* wrapped = new message_buffer;
    EXPECT_TRUE(ring->push(wrapped));
    EXPECT_EQ(ring->write_index(), 0u);
    EXPECT_FALSE(ring->push(&extra));

    // Order is kept across the wrap.
    for (std::size_t i = 1; i < pushed.size(); ++i) {
        ASSERT_EQ(ring->front(), pushed[i]);
        delete ring->front();
        ring->pop();
    }
    EXPECT_EQ(ring->front(), wrapped);
    // The ring frees what it still holds.
}

TEST(MessageRing, ConsumerSeesEveryBufferInOrderAcrossThreads)
{
    auto ring = std::make_unique<message_ring>();
    constexpr int count = 200000;
    std::thread producer([&] {
        for (int i = 0; i < count; ++i) {
            auto* b = new message_buffer;
            const std::string text = std::to_string(i);
            auto space = b->prepare(text.size());
            std::memcpy(space.data(), text.data(), text.size());
            b->commit(text.size());
            while (!ring->push(b)) std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < count) {
        if (ring->empty()) {
            std::this_thread::yield();
            continue;
        }
        std::unique_ptr<message_buffer> b{ring->front()};
        const std::string text{static_cast<const char*>(b->data().data()), b->size()};
        b.reset();
        ring->pop();
        ASSERT_EQ(text, std::to_string(expected));
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(ring->empty());
}

class StreamDispatch : public ::testing::Test {
protected:
    StreamDispatch()
    {
        settings.product = "BTC-USD";
        stream = std::make_shared<zdr::finance::coinbase::stream>(settings, ioc, tls);
    }

    zdr::test::log_capture log;
    zdr::crypto_feed_options settings;
    boost::asio::io_context ioc;
    boost::asio::ssl::context tls{boost::asio::ssl::context::tlsv12_client};
    std::shared_ptr<zdr::finance::coinbase::stream> stream;
};

TEST_F(StreamDispatch, FreeSlotHandsOverAtOnceWithAFreshBuffer)
{
    auto* given = new message_buffer;
    message_buffer* fresh = stream->dispatch(given);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, given);
    EXPECT_EQ(fresh->size(), 0u);
    EXPECT_EQ(stream->ring().front(), given);
    delete fresh;
    EXPECT_EQ(log.count("message dispatch stalled"), 0u);
}

TEST_F(StreamDispatch, FullRingWaitsAndWarnsOnceAfterTheHandOver)
{
    auto& ring = stream->ring();
    for (std::size_t i = 0; i < message_ring::capacity; ++i) ASSERT_TRUE(ring.push(new message_buffer));
    // A refused buffer stays the caller's.
    auto refused = std::make_unique<message_buffer>();
    message_buffer* fresh_after_refusal = stream->try_push(refused.get());
    EXPECT_EQ(fresh_after_refusal, nullptr) << "try_push must not take a buffer into a full ring";
    if (fresh_after_refusal != nullptr) {
        (void)refused.release(); // the ring owns it now
        delete fresh_after_refusal;
    }

    auto* waiting = new message_buffer;
    std::atomic<bool> handed{false};
    message_buffer* fresh = nullptr;
    std::thread producer([&] {
        fresh = stream->dispatch(waiting);
        handed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(handed.load()) << "the 10241st message must wait while the ring is full";
    EXPECT_EQ(log.count("message dispatch stalled"), 0u) << "no warning before the hand-over";
    delete ring.front();
    ring.pop();
    producer.join();
    ASSERT_NE(fresh, nullptr);
    delete fresh;

    const auto lines = log.lines();
    std::vector<std::string> warnings;
    for (const auto& l : lines)
        if (l.message.find("message dispatch stalled") != std::string::npos) warnings.push_back(l.message);
    ASSERT_EQ(warnings.size(), 1u) << log.dump();
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(warnings[0], m, std::regex{"warning - message dispatch stalled for ([0-9]+)\xc2\xb5s"}))
        << warnings[0];
    // The smallest stall is one 100 ms sleep; the producer retries every 100 ms.
    EXPECT_GE(std::stoll(m[1]), 100000);
    EXPECT_EQ(log.count(zdr::log::level::warning, "warning - message dispatch stalled for"), 1u);
}

} // namespace
