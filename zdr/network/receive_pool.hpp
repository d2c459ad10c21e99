// zdr::network::receive_pool: the large receive buffers of one session,
// kept from reply to reply.
//
// A reply of many MB (a node's part of a large SELECT) received into fresh
// memory pays a page fault and the kernel's zeroing for every page before
// its bytes land there, and the release hands the pages back to the system
// when the rows have been read out. A session's replies come one after the
// other and are about the same size from one call to the next, so the
// buffers that held them are kept (at most `keep_count` of them, each of
// `min_bytes` to `max_bytes` of room) and the next large frame is received
// straight into memory whose pages are already there.
//
// Storage the pool makes is a mapping of its own (buffer::mapped), so that
// a frame longer than its room (one whose room follows the bytes that
// arrive) grows it without copying a byte: such a frame takes the largest
// storage kept (`take_largest`), its pages serve the first bytes, and only
// what the frame has beyond them is new. max_bytes lets in the storage of
// the longest frame the default maximum input size admits; the process
// bound below keeps their sum in check.
//
// A shared buffer made by `hold` or `take_shared` gives its storage back to
// the pool when its last owner lets it go, on whatever thread that is; a
// pool that is gone by then leaves the storage to be freed. Smaller and
// larger buffers are never kept: small ones come cheaply from the allocator.
// Kept storage stays until its pool goes (with the sessions that share it),
// a larger buffer given back takes its place, or storage given back later
// needs its share of the process bound below.
//
// A handle has several connections to every node, and which one carries
// the next reply is whichever a client pool hands out: the sessions of one
// endpoint in one client pool share one pool (`endpoint_keep_count`
// buffers), so that a read after a push that opened more connections still
// finds the storage the last read's replies left, whatever session takes it.
//
// The storage all pools of the process keep together is bounded too
// (`process_max_bytes`): storage given back past it frees what the process
// has kept longest, whichever pool keeps it, until it fits. The storage the
// last replies left is what the next like ones take, while storage an
// earlier statement left (on other connections, or on sessions of their
// own) may never be asked for again: kept ahead of the later replies', it
// sent one of a large read's replies into fresh memory at every statement.
// Idle memory after large replies stays within that bound however many
// sessions received them. One lock, the process's, guards what every pool
// keeps (pools take and give back a buffer a large frame), and storage is
// freed outside it.
//
// New storage of at least a huge page is marked for huge pages (advice
// only), so that a first large reply faults once per 2 MiB, not per 4 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zdr/serialization/buffer.hpp"

namespace zdr::network {

class receive_pool : public std::enable_shared_from_this<receive_pool> {
public:
    static constexpr std::size_t keep_count = 2;
    // A node's replies to reads running side by side on its connections.
    static constexpr std::size_t endpoint_keep_count = 4;
    static constexpr std::size_t min_bytes = 1024 * 1024;
    // 256 MiB (the default maximum input size) and the two reads of room
    // a frame that grows with its reads may have beyond its bytes.
    static constexpr std::size_t max_bytes = 258 * 1024 * 1024 + 64 * 1024;
    static constexpr std::size_t process_max_bytes = 512 * 1024 * 1024;

    // A pool keeping at most `keep` buffers.
    [[nodiscard]] static std::shared_ptr<receive_pool> make(std::size_t keep = keep_count);
    // Storage kept right now by every pool of the process.
    [[nodiscard]] static std::size_t process_kept_bytes() noexcept;

    receive_pool(const receive_pool&) = delete;
    receive_pool& operator=(const receive_pool&) = delete;
    ~receive_pool();

    // An empty buffer with room for at least n bytes: kept storage when some
    // is large enough (the smallest such), else new storage. n under
    // min_bytes: a buffer without storage (the caller's growth allocates).
    [[nodiscard]] buffer take(std::size_t n);
    // `b` shared; its storage comes back here at its release.
    [[nodiscard]] std::shared_ptr<buffer> hold(buffer b);
    [[nodiscard]] std::shared_ptr<buffer> take_shared(std::size_t n) { return hold(take(n)); }
    // An empty buffer for a frame whose length is only announced: the
    // largest storage kept, whatever its room (memory the process holds
    // already, whose pages are there), else new storage of n bytes (n at
    // least 1). Either is mapped, to grow without copies.
    [[nodiscard]] buffer take_largest(std::size_t n);

    // Storage kept right now, and its total room (for tests and logs).
    [[nodiscard]] std::size_t kept() const;
    [[nodiscard]] std::size_t kept_bytes() const;

    // Keeps b's storage when it fits the pool's rules, else frees it.
    void give_back(buffer&& b) noexcept;

private:
    // Kept storage, and when it was given back (the process's count of
    // buffers kept, rising).
    struct kept_storage {
        buffer storage;
        std::uint64_t stamp = 0;
    };

    explicit receive_pool(std::size_t keep) : keep_{keep} {}

    // The storage kept at `at` taken out of the pool and its count (under
    // the process's lock): the caller frees it once the lock is let go.
    [[nodiscard]] buffer remove(std::vector<kept_storage>::iterator at) noexcept;
    // One step of give_back under the process's lock: `offered` kept (true,
    // moved from), refused (true, left to its caller to free), or some
    // storage taken out into `victim` to make room (false: try again).
    [[nodiscard]] bool give_back_step(buffer& offered, buffer& victim) noexcept;

    const std::size_t keep_;
    std::vector<kept_storage> kept_;
    // The pools of the process, linked under the process's lock.
    receive_pool* previous_ = nullptr;
    receive_pool* next_ = nullptr;
};

} // namespace zdr::network
