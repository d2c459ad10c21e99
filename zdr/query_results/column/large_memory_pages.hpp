// How much of a fresh large mapping is marked for huge pages.
//
// A fault in a region marked for huge pages takes a free 2 MB block from the
// kernel. Where none is free (memory cut up by other processes' files and
// pages), the kernel, set as our machines are (huge pages and their
// defragmentation on advice only), compacts or reclaims memory inside the
// fault, on the faulting thread: ten milliseconds and more per 2 MB, some
// 25 times what ordinary 4 KB pages cost for the same bytes, and most of the
// first large SELECT of a process on a busy machine. A fresh mapping is
// therefore marked for huge pages only for as many bytes as the kernel has
// free 2 MB blocks to give without that work; the rest faults in ordinary
// pages. A mapping kept for reuse (mapping_cache.hpp) has its pages already
// and needs none of this.
//
// The free blocks come from /proc/buddyinfo: per zone, the count of free
// blocks of each order (2^order pages). Blocks of the huge-page order and
// above count; a zone the process may not take ordinary pages from ("DMA")
// does not. The figure is a moment's: mappings marked just before may not
// have faulted yet, so what the budget granted within the last `window` is
// taken off, and `kept_free` is left for the rest of the system (the
// kernel's own reserves and watermarks: a block below them is not given
// without reclaiming memory either).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace zdr::query {

// The bytes of free blocks of at least `huge_order` pages of `page_bytes` in
// the text of /proc/buddyinfo; nullopt when no line reads as one.
[[nodiscard]] std::optional<std::size_t> free_huge_bytes(std::string_view buddyinfo, std::size_t page_bytes,
                                                         unsigned huge_order);

class huge_page_budget {
public:
    using clock = std::chrono::steady_clock;
    static constexpr clock::duration window = std::chrono::milliseconds{50};
    static constexpr std::size_t kept_free = std::size_t{64} << 20;

    // `huge_bytes` the size of one huge page.
    explicit huge_page_budget(std::size_t huge_bytes) noexcept : huge_bytes_{huge_bytes} {}

    // How many of the first `asked` bytes of a fresh mapping to mark (whole
    // huge pages), with `free_bytes` of free huge blocks now (nullopt: not
    // known; all of them, as before the budget).
    [[nodiscard]] std::size_t grant(std::size_t asked, std::optional<std::size_t> free_bytes, clock::time_point now);

private:
    struct granted {
        clock::time_point at;
        std::size_t bytes;
    };

    std::size_t huge_bytes_;
    std::mutex lock_;
    std::deque<granted> recent_; // oldest first
    std::size_t recent_bytes_ = 0;
};

// The process's budget over the machine's /proc/buddyinfo: the bytes of a
// fresh mapping of `asked` bytes to mark for huge pages of `huge_bytes` (one
// size for the process: the first call's).
[[nodiscard]] std::size_t huge_bytes_for_fresh_mapping(std::size_t asked, std::size_t huge_bytes);

} // namespace zdr::query
