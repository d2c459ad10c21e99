/*
 * Copies the chunks of a bulk reply into memory of their own and recycles the large arrays that
 * hold them. A read first parses views from the input, then copies each into a chunk whose arrays
 * come from one process-wide bin. The chunk's destructor hands its number and time arrays back, so
 * a later read can fill them again without a new allocation. One mutex guards the bin, which
 * threads share.
 */
#include "zdr/query/distributed/kept_chunks.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/query/distributed/table_readers.hpp"

namespace zdr::query {

namespace ser = serialization;

namespace {

// The value arrays given back by destroyed chunks, for the chunks of the
// reads that follow (see kept_chunks.hpp).
class kept_array_bin {
public:
    // Applies to taking and giving back alike: 8192 doubles (65536 bytes) go through the bin, 8191
    // bypass it and its lock.
    static constexpr std::size_t min_bytes = 64 * 1024;
    static constexpr std::size_t max_bytes = 256 * 1024 * 1024;
    // With at least 64 KiB each, 4096 arrays already amount to 256 MiB, so the byte limit is met
    // no later than this one.
    static constexpr std::size_t max_count = 4096;
    static constexpr std::chrono::seconds keep_for{10};

    // An empty array with room for `n` values: a kept one of at least n and
    // at most a quarter more (the smallest such), else a new one.
    template <typename T>
    column_vector<T> take(std::size_t n)
    {
        column_vector<T> out;
        if (n * sizeof(T) >= min_bytes) {
            std::lock_guard guard{lock_};
            auto& kept = list<T>();
            expire(std::chrono::steady_clock::now());
            auto best = kept.end();
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                const std::size_t room = it->values.capacity();
                // Testing room >= n first keeps the unsigned room - n from wrapping. For n =
                // 10000, capacities from 10000 to 12500 fit, and of those the smallest wins.
                if (room >= n && room - n <= n / 4 && (best == kept.end() || room < best->values.capacity())) best = it;
            }
            if (best != kept.end()) {
                out.swap(best->values);
                bytes_ -= out.capacity() * sizeof(T);
                kept.erase(best);
                // Drops the old values but keeps the capacity, so a reused array looks like a
                // newly reserved one.
                out.clear();
                return out;
            }
        }
        // Reached with the lock released, so a new allocation holds up no other thread.
        out.reserve(n);
        return out;
    }

    template <typename T>
    void give_back(column_vector<T>& v) noexcept
    {
        const std::size_t bytes = v.capacity() * sizeof(T);
        if (bytes < min_bytes) return;
        // Read before waiting for the lock, so entries need not lie in time order; expire
        // therefore looks at each one.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard guard{lock_};
        expire(now);
        auto& kept = list<T>();
        if (bytes_ + bytes > max_bytes || count() >= max_count) return; // freed with its chunk
        try {
            // The empty entry goes in first because growing the list may throw; v is then still
            // untouched, and the swap below cannot fail.
            kept.push_back({column_vector<T>{}, now});
        } catch (...) {
            return;
        }
        kept.back().values.swap(v);
        bytes_ += bytes;
    }

    [[nodiscard]] std::size_t bytes() const noexcept
    {
        std::lock_guard guard{lock_};
        return bytes_;
    }

private:
    template <typename T>
    struct entry {
        column_vector<T> values;
        std::chrono::steady_clock::time_point since;
    };
    template <typename T>
    using entries = std::vector<entry<T>>;

    template <typename T>
    entries<T>& list() noexcept
    {
        if constexpr (std::is_same_v<T, double>)
            return doubles_;
        else if constexpr (std::is_same_v<T, zdr::timespec>)
            return times_;
        else
            return ints_;
    }
    [[nodiscard]] std::size_t count() const noexcept { return ints_.size() + doubles_.size() + times_.size(); }

    // Under the lock: frees what waited longer than keep_for.
    void expire(std::chrono::steady_clock::time_point now) noexcept
    {
        const auto drop_old = [&](auto& kept) {
            using value = typename std::remove_reference_t<decltype(kept)>::value_type;
            std::erase_if(kept, [&](value& e) {
                if (now - e.since <= keep_for) return false;
                bytes_ -= e.values.capacity() * sizeof(typename decltype(e.values)::value_type);
                return true;
            });
        };
        drop_old(ints_);
        drop_old(doubles_);
        drop_old(times_);
    }

    mutable std::mutex lock_;
    entries<std::int64_t> ints_;
    entries<double> doubles_;
    entries<zdr::timespec> times_;
    // Sum of the capacities, not sizes, in bytes over the three lists; changes together with them
    // under lock_.
    std::size_t bytes_ = 0;
};

// Never destroyed: chunks destroyed during exit still find it.
kept_array_bin& array_bin()
{
    static kept_array_bin* const bin = new kept_array_bin;
    return *bin;
}

// The view's values copied into `c`, into arrays from the bin.
void copy_kept_view(const query::bulk_chunk_view& view, kept_chunk& c)
{
    query::copy_chunk_view(view, c, [](auto& out, std::size_t n) {
        using value = typename std::remove_reference_t<decltype(out)>::value_type;
        out = array_bin().take<value>(n);
    });
}

} // namespace

kept_chunk::~kept_chunk()
{
    kept_array_bin& bin = array_bin();
    bin.give_back(offsets_ns);
    for (auto& [index, values] : columns)
        std::visit(
            [&bin](auto& v) {
                // The bin has no list for strings, so those columns are freed with the chunk.
                if constexpr (!std::is_same_v<std::remove_reference_t<decltype(v)>, std::vector<std::string>>)
                    bin.give_back(v);
            },
            values);
}

// The row must be below the size of offsets_ns; it is not checked here.
zdr::timespec kept_chunk::row_time(std::size_t row) const noexcept { return query::row_time(base_ms, offsets_ns[row]); }

const kept_column_values* kept_chunk::find(std::uint64_t index) const noexcept
{
    for (const auto& [i, values] : columns)
        if (i == index) return &values;
    return nullptr;
}

// Replaces `out` only once all chunks are copied; on an error or a timeout it keeps what it had.
ser::error_code read_kept_chunks(ser::input_span& in, std::vector<kept_chunk>& out)
{
    std::vector<query::bulk_chunk_view> views;
    if (auto ec = query::read_bulk_chunk_views(in, views)) return ec;
    std::vector<kept_chunk> chunks(views.size());
    network::deadline_check deadline;
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The extra 1 makes a chunk without rows count towards the deadline check too.
        if (deadline.passed(views[i].rows + 1)) return network::call_timeout_error();
        copy_kept_view(views[i], chunks[i]);
    }
    out = std::move(chunks);
    return {};
}

std::size_t kept_chunk_bin_bytes() noexcept { return array_bin().bytes(); }

} // namespace zdr::query
