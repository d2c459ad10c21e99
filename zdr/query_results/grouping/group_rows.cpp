#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

#include "zdr/aggregation/state/aggregation_values.hpp"
#include "zdr/query_results/column/bucket_start.hpp"
#include "zdr/query_results/grouping/group_by.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query::grouping {

namespace {

using int128 = __int128;

constexpr int128 ns_per_second = 1'000'000'000;

int128 nanoseconds_of(const zdr::timespec& t) noexcept
{
    return static_cast<int128>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

// The bucket of each row. An exact width keeps the current bucket
// [start, end) and computes a new one only when a row leaves it, so rows in
// time order cost one floor per bucket; calendar widths go through
// bucket_start row by row.
class bucketer {
public:
    explicit bucketer(const time_grouping& time) : time_{time}, none_{time::is_zero(time.width)}
    {
        exact_ = !time::has_calendar_part(time.width);
        if (exact_ && !none_) step_ = nanoseconds_of(time.width.exact);
    }

    [[nodiscard]] bool none() const noexcept { return none_; }

    [[nodiscard]] zdr::timespec of(const zdr::timespec& t)
    {
        if (none_) return zdr::null_timespec;
        if (zdr::is_null(t)) return t;
        if (!exact_ || step_ <= 0) return bucket_start(t, time_.width, time_.origin);
        if (valid_ && !(t < start_) && t < end_) return start_;
        start_ = bucket_start(t, time_.width, time_.origin);
        const int128 end = nanoseconds_of(start_) + step_;
        const int128 s = end >= 0 ? end / ns_per_second : -((-end + ns_per_second - 1) / ns_per_second);
        const int128 limit = std::numeric_limits<std::int64_t>::max();
        if (s > limit) {
            end_ = {std::numeric_limits<std::int64_t>::max(), 999'999'999};
        } else {
            end_ = {static_cast<std::int64_t>(s), static_cast<std::int64_t>(end - s * ns_per_second)};
        }
        valid_ = true;
        return start_;
    }

private:
    time_grouping time_;
    bool none_;
    bool exact_ = true;
    int128 step_ = 0;
    bool valid_ = false;
    zdr::timespec start_{};
    zdr::timespec end_{};
};

// Canonical forms of the key values: what equality and the hash read.
std::uint64_t canonical_double(double v) noexcept
{
    if (std::isnan(v)) return 0x7ff8000000000000ull;
    if (v == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(v);
}

std::string_view bytes_view(const buffer_handle& b) noexcept
{
    if (!b || b->empty()) return {};
    return {reinterpret_cast<const char*>(b->data()), b->size()};
}

template <typename V>
struct timed_key {
    zdr::timespec bucket{};
    V value{};
    friend bool operator==(const timed_key&, const timed_key&) = default;
};

struct key_hash {
    std::size_t operator()(std::int64_t v) const noexcept
    {
        return aggregation::hash_two_words(static_cast<std::uint64_t>(v), 1);
    }
    std::size_t operator()(std::uint64_t v) const noexcept { return aggregation::hash_two_words(v, 2); }
    std::size_t operator()(const zdr::timespec& t) const noexcept { return aggregation::hash_timestamp(t); }
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    template <typename V>
    std::size_t operator()(const timed_key<V>& k) const noexcept
    {
        const std::size_t h = (*this)(k.bucket);
        return h ^ ((*this)(k.value) + 0x9e3779b9 + (h << 6) + (h >> 2));
    }
};

// Builds the groups from a key per row. A row whose key equals the previous
// row's joins the previous row's group without a lookup.
template <typename Key>
class group_builder {
public:
    group_builder(std::vector<group_index>& rows, std::vector<zdr::timespec>& buckets,
                  std::vector<std::size_t>& first_rows)
        : rows_{rows}, buckets_{buckets}, first_rows_{first_rows}
    {}

    // `stable` turns the key into one that stays valid beyond the row (the
    // packed keys live in a scratch buffer until a group is made of them).
    template <typename Stable>
    void add(std::size_t row, const Key& key, const zdr::timespec& bucket, Stable&& stable)
    {
        if (have_last_ && key == last_key_) {
            rows_[row] = last_group_;
            return;
        }
        auto it = map_.find(key);
        if (it == map_.end()) {
            const auto g = static_cast<group_index>(first_rows_.size());
            it = map_.emplace(stable(key), g).first;
            first_rows_.push_back(row);
            buckets_.push_back(bucket);
        }
        last_key_ = it->first;
        last_group_ = it->second;
        have_last_ = true;
        rows_[row] = last_group_;
    }
    void add(std::size_t row, const Key& key, const zdr::timespec& bucket)
    {
        add(row, key, bucket, [](const Key& k) { return k; });
    }

private:
    std::vector<group_index>& rows_;
    std::vector<zdr::timespec>& buckets_;
    std::vector<std::size_t>& first_rows_;
    boost::unordered_flat_map<Key, group_index, key_hash> map_;
    Key last_key_{};
    group_index last_group_ = 0;
    bool have_last_ = false;
};

// The canonical key value of row i of a scalar storage.
std::int64_t key_value(const int64_values& s, std::size_t i) noexcept { return s.values[i]; }
std::uint64_t key_value(const double_values& s, std::size_t i) noexcept { return canonical_double(s.values[i]); }
zdr::timespec key_value(const timestamp_values& s, std::size_t i) noexcept { return s.values[i]; }
std::string_view key_value(const buffer_values& s, std::size_t i) noexcept { return bytes_view(s.values[i]); }

template <typename Store>
inline constexpr bool scalar_store = std::is_same_v<Store, int64_values> || std::is_same_v<Store, double_values> ||
                                     std::is_same_v<Store, timestamp_values> || std::is_same_v<Store, buffer_values>;

// Appends the packed form of one key value: a byte naming the storage, then
// the value (strings with their length first).
template <typename Store>
void pack_value(std::string& out, const Store& s, std::size_t i)
{
    const auto v = key_value(s, i);
    using V = std::remove_cv_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::string_view>) {
        out.push_back('s');
        const auto n = static_cast<std::uint32_t>(v.size());
        out.append(reinterpret_cast<const char*>(&n), sizeof n);
        out.append(v.data(), v.size());
    } else {
        out.push_back(std::is_same_v<V, std::int64_t> ? 'i' : std::is_same_v<V, std::uint64_t> ? 'd' : 't');
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
}

void check_key_column(const timestamped_column& key, std::size_t rows)
{
    std::visit(
        [&](const auto& s) {
            using Store = std::decay_t<decltype(s)>;
            if constexpr (!scalar_store<Store>)
                throw_api_exception(zdr_e_incompatible_type, "cannot group by an array column");
            else if (s.values.size() < rows)
                throw_api_exception(zdr_e_invalid_argument, "a GROUP BY key column has fewer rows than the grouping");
        },
        key.values);
}

template <typename Store>
void group_by_one_key(const Store& store, bucketer& bucket, std::span<const zdr::timespec> timestamps,
                      std::vector<group_index>& rows, std::vector<zdr::timespec>& buckets,
                      std::vector<std::size_t>& first_rows)
{
    using V = std::remove_cv_t<decltype(key_value(store, 0))>;
    const std::size_t n = timestamps.size();
    if (bucket.none()) {
        group_builder<V> builder{rows, buckets, first_rows};
        for (std::size_t i = 0; i < n; ++i) builder.add(i, key_value(store, i), zdr::null_timespec);
        return;
    }
    group_builder<timed_key<V>> builder{rows, buckets, first_rows};
    for (std::size_t i = 0; i < n; ++i) {
        const zdr::timespec b = bucket.of(timestamps[i]);
        builder.add(i, timed_key<V>{b, key_value(store, i)}, b);
    }
}

} // namespace

row_groups group_rows(const time_grouping& time, std::span<const zdr::timespec> timestamps,
                      std::span<const timestamped_column* const> keys)
{
    const std::size_t n = timestamps.size();
    if (n > std::numeric_limits<group_index>::max())
        throw_api_exception(zdr_e_overflow, "too many rows to group in one call");
    for (const timestamped_column* key : keys) check_key_column(*key, n);

    row_groups out;
    out.rows_.resize(n);
    bucketer bucket{time};
    if (keys.empty()) {
        group_builder<zdr::timespec> builder{out.rows_, out.buckets_, out.first_rows_};
        for (std::size_t i = 0; i < n; ++i) {
            const zdr::timespec b = bucket.of(timestamps[i]);
            builder.add(i, b, b);
        }
        return out;
    }
    if (keys.size() == 1) {
        std::visit(
            [&](const auto& s) {
                if constexpr (scalar_store<std::decay_t<decltype(s)>>)
                    group_by_one_key(s, bucket, timestamps, out.rows_, out.buckets_, out.first_rows_);
            },
            keys[0]->values);
        return out;
    }

    // Several keys: each row's values packed into one byte string; the
    // string of a new group is kept in `arena` (a deque does not move its
    // elements), the others are only looked up.
    std::deque<std::string> arena;
    std::string scratch;
    group_builder<timed_key<std::string_view>> builder{out.rows_, out.buckets_, out.first_rows_};
    const auto keep = [&arena](const timed_key<std::string_view>& k) {
        arena.emplace_back(k.value);
        return timed_key<std::string_view>{k.bucket, arena.back()};
    };
    for (std::size_t i = 0; i < n; ++i) {
        scratch.clear();
        for (const timestamped_column* key : keys)
            std::visit(
                [&](const auto& s) {
                    if constexpr (scalar_store<std::decay_t<decltype(s)>>) pack_value(scratch, s, i);
                },
                key->values);
        const zdr::timespec b = bucket.of(timestamps[i]);
        builder.add(i, timed_key<std::string_view>{b, scratch}, b, keep);
    }
    return out;
}

} // namespace zdr::query::grouping
