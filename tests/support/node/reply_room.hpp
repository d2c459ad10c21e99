// The room of a node's large answers, kept from answer to answer.
//
// A large read's answer (a hundred MB for a node's part of ten million
// rows) written into fresh memory pays a page fault for every page, and
// its release gives the pages back to the system: most of the double's
// time in a large read, and the ceiling of the client's benchmarks. A
// node keeps the room of its two largest recent answers (of at least
// 1 MiB) and a large answer is written into one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/support/node/node_core.hpp"

namespace zdr::test::node {

class reply_room {
public:
    static constexpr std::size_t min_bytes = 1024 * 1024;
    static constexpr std::size_t keep_count = 2;

    // An empty vector with room for n bytes, kept room where some fits.
    [[nodiscard]] std::vector<std::uint8_t> take(std::size_t n)
    {
        std::vector<std::uint8_t> out;
        if (n >= min_bytes) {
            std::lock_guard guard{lock_};
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->capacity() >= n && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
            if (best != kept_.end()) {
                out.swap(*best);
                kept_.erase(best);
            }
        }
        out.clear();
        out.reserve(n);
        return out;
    }

    // Takes the large vectors of an answer that has been sent; the rest is
    // freed. `storage` is empty afterwards.
    void give_back(answer_storage& storage)
    {
        {
            std::lock_guard guard{lock_};
            for (std::vector<std::uint8_t>& b : storage) {
                if (b.capacity() < min_bytes) continue;
                if (kept_.size() < keep_count) {
                    kept_.push_back(std::move(b));
                    continue;
                }
                auto smallest = kept_.begin();
                for (auto it = kept_.begin(); it != kept_.end(); ++it)
                    if (it->capacity() < smallest->capacity()) smallest = it;
                if (smallest->capacity() < b.capacity()) smallest->swap(b);
            }
        }
        storage.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

} // namespace zdr::test::node
