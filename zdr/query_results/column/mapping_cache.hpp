// Released large mappings of results (cell blocks, row arrays and result
// columns, see large_memory.hpp), kept for the results that follow.
//
// Writing a large result into fresh memory costs the kernel's clearing of
// every page it touches: a third of the receive threads' time in a SELECT of
// millions of rows. Memory a released result gave back has its pages
// already, so the next result of a like size is written at the speed of the
// memory alone.
//
// Bounds, so that the cache holds what a steady stream of like results
// reuses and not what one large result left behind:
//   - at most `limit_bytes` in at most `limit_count` mappings; keeping one
//     beyond that gives back the oldest kept first;
//   - a mapping not taken again within `keep_for` is given back at the next
//     take or keep;
//   - a take gets the smallest kept mapping of at least the bytes asked and
//     at most a quarter more (a larger one would hold pages nobody writes).
// Times come from the caller, so that tests decide them.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace zdr::query {

class mapping_cache {
public:
    using clock = std::chrono::steady_clock;

    struct limits {
        std::size_t limit_bytes = std::size_t{1} << 30;
        std::size_t limit_count = 16;
        clock::duration keep_for = std::chrono::seconds{10};
    };

    // `give_back` unmaps a mapping (memory, bytes).
    using give_back_function = void (*)(void*, std::size_t) noexcept;

    mapping_cache(limits l, give_back_function give_back) noexcept : limits_{l}, give_back_{give_back} {}
    mapping_cache(const mapping_cache&) = delete;
    mapping_cache& operator=(const mapping_cache&) = delete;
    ~mapping_cache();

    struct taken {
        void* memory = nullptr; // null: nothing kept fits
        std::size_t bytes = 0;  // the mapping's whole size
    };
    // A kept mapping of at least `bytes` and at most a quarter more, with
    // `exact` one of exactly `bytes`.
    [[nodiscard]] taken take(std::size_t bytes, clock::time_point now, bool exact = false);
    // Keeps a mapping for later takes; false (nothing kept) when it alone is
    // beyond the byte limit.
    bool keep(void* memory, std::size_t bytes, clock::time_point now);

    [[nodiscard]] std::size_t kept_bytes() const;
    [[nodiscard]] std::size_t kept_count() const;

private:
    struct kept {
        void* memory;
        std::size_t bytes;
        clock::time_point since;
    };
    // Under the lock: gives back what waited longer than keep_for.
    void expire(clock::time_point now) noexcept;
    void give_back_at(std::size_t k) noexcept;

    limits limits_;
    give_back_function give_back_;
    mutable std::mutex lock_;
    std::vector<kept> kept_; // oldest first
    std::size_t bytes_ = 0;
};

} // namespace zdr::query
