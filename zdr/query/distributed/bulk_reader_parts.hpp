// The bulk reader's private parts, shared by its files: the reader's own
// state (bulk_reader.cpp), the cutting of its requests (bulk_request_cuts.cpp)
// and the building of its contents (bulk_content.cpp). Not for other users.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zdr/client/cluster_state.hpp"
#include "zdr/protocol/client_requests.hpp"
#include "zdr/query/distributed/bulk_reader.hpp"
#include "zdr/query/distributed/table_readers.hpp"
#include "zdr/util/objects_tracker.hpp"

namespace zdr::query {

namespace bulk_reader_detail {

using bulk_ns = __int128;
inline constexpr std::size_t bulk_arena_cap = 4194304;

[[nodiscard]] inline bool bulk_before(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The ranged-read request (154) of one table's sub-ranges.
[[nodiscard]] client::client_request encode_bulk_request(const bulk_ranges_read& r, const std::string& name,
                                                         std::uint64_t shard_size_ms);

} // namespace bulk_reader_detail

// Bytes copied for one content: strings, blobs and table names.
class bulk_byte_arena {
public:
    explicit bulk_byte_arena(std::size_t first)
        : next_size_(std::clamp<std::size_t>(first, 256, bulk_reader_detail::bulk_arena_cap))
    {}
    [[nodiscard]] const char* copy(const void* bytes, std::size_t n)
    {
        if (n > room_) {
            const std::size_t size = std::max(n, next_size_);
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            top_ = chunks_.back().get();
            room_ = size;
            next_size_ = std::min(bulk_reader_detail::bulk_arena_cap, size * 2);
        }
        char* at = top_;
        std::memcpy(at, bytes, n);
        top_ += n;
        room_ -= n;
        return at;
    }

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* top_ = nullptr;
    std::size_t room_ = 0;
    std::size_t next_size_;
};

struct bulk_fetch_state {
    chord::ring_vector ring; // every request of the reader is routed on it
    std::uint64_t byte_estimate = 0;
    std::unordered_map<std::string, std::unordered_map<std::int64_t, std::string>> symbols;
};

class bulk_reader_table_state {
public:
    std::string name;
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    std::vector<client::time_range> sub_ranges;
    std::size_t next = 0;
    std::deque<bulk_chunk> chunks; // by base; the front one may be partly handed out
    std::size_t cursor = 0;        // rows of the front chunk handed out
    std::uint64_t fetched = 0;
    std::uint64_t consumed = 0;

    [[nodiscard]] std::uint64_t available() const noexcept { return fetched - consumed; }
};

struct bulk_reader::owned_content {
    bulk_reader_content record;
    std::vector<zdr_exp_batch_push_column_t> columns;
    std::deque<std::string> names;
    std::vector<zdr::timespec> timestamps;
    std::unique_ptr<bulk_byte_arena> arena;
    // Value arrays with their tracker labels (moved out when tracked).
    std::vector<std::pair<zdr::detail::invoke_deleter, const char*>> arrays;
};

} // namespace zdr::query
