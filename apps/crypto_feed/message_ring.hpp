// The hand-over of exchange messages from the websocket stream to the writing
// thread: a bounded, lock-free, single-producer single-consumer ring of
// buffer pointers.
//
//   capacity   10240 messages in 10241 slots: one slot always stays free, so
//              "empty" (read == write) and "full" (next(write) == read) differ
//   indices    each written by one side only, on its own 64-byte line
//   ownership  a successful push hands the buffer to the consumer, which frees
//              it before it pops the slot
//
// The producer is the thread that runs the stream's event loop, the consumer
// the writer's thread; nothing else may call push or front/pop.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/beast/core/flat_buffer.hpp>

namespace zdr::finance::coinbase {

// One websocket message: its bytes are the buffer's readable region.
using message_buffer = boost::beast::basic_flat_buffer<std::allocator<char>>;

class message_ring {
public:
    static constexpr std::size_t capacity = 10240;
    static constexpr std::size_t slot_count = capacity + 1;

    message_ring() = default;
    message_ring(const message_ring&) = delete;
    message_ring& operator=(const message_ring&) = delete;

    // Buffers still queued belong to the ring and go with it.
    ~message_ring()
    {
        while (!empty()) {
            delete front();
            pop();
        }
    }

    // Producer: one attempt; false (and nothing changed) when full.
    bool push(message_buffer* buffer) noexcept
    {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        const std::uint64_t next = successor(w);
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = buffer;
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer side.
    [[nodiscard]] bool empty() const noexcept
    {
        return read_.load(std::memory_order_relaxed) == write_.load(std::memory_order_acquire);
    }
    [[nodiscard]] message_buffer* front() const noexcept { return slots_[read_.load(std::memory_order_relaxed)]; }
    void pop() noexcept { read_.store(successor(read_.load(std::memory_order_relaxed)), std::memory_order_release); }

    // Messages queued; exact only when neither side is moving.
    [[nodiscard]] std::size_t size() const noexcept
    {
        const std::uint64_t w = write_.load(std::memory_order_acquire);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(w >= r ? w - r : w + slot_count - r);
    }

    [[nodiscard]] std::uint64_t write_index() const noexcept { return write_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t read_index() const noexcept { return read_.load(std::memory_order_acquire); }

private:
    static constexpr std::uint64_t successor(std::uint64_t i) noexcept { return i == capacity ? 0 : i + 1; }

    alignas(64) std::atomic<std::uint64_t> write_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
    alignas(64) std::array<message_buffer*, slot_count> slots_{};
};

} // namespace zdr::finance::coinbase
