/*
 * Computes medians from aggregation state in two ways, chosen by the alternative that the state
 * holds. Value-to-count maps are copied into a vector, sorted by key and walked with a running
 * count, which gives an exact answer. Digests take a longer path: each heap id becomes a key
 * range, the ranges are sorted by lower bound, and a similar walk yields a 128-bit key that is
 * then turned back into a value of the digest's type. Nothing is cached or modified in the state,
 * so each call sorts afresh.
 */
#include "zdr/aggregation/finalize/median.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <boost/system/errc.hpp>

namespace zdr::aggregation {

namespace {

constexpr double median_fraction = 0.5;

// NaN keys (never produced by the folds, but a reply may hold them) sort
// after every number, so that the order stays a strict weak order.
bool key_less(double a, double b) noexcept { return a < b || (!std::isnan(a) && std::isnan(b)); }

bool key_less(std::int64_t a, std::int64_t b) noexcept { return a < b; }

// Halfway between two keys, without overflow for int64 keys.
double midpoint(double a, double b) noexcept { return (a + b) * 0.5; }

double midpoint(std::int64_t a, std::int64_t b) noexcept
{
    // The sum of two int64 keys needs up to 65 bits, so it is formed in 128 and becomes a double
    // only afterwards. Keys 1 and 2 give 1.5, which is why int64 maps have a double median.
    return static_cast<double>(static_cast<int128>(a) + static_cast<int128>(b)) * 0.5;
}

template <typename K>
double exact_median_of(const value_counts<K>& counts, double fraction)
{
    if (counts.empty()) return std::numeric_limits<double>::quiet_NaN();

    std::vector<std::pair<K, std::uint64_t>> entries;
    entries.reserve(counts.size());
    std::uint64_t total = 0;
    for (const auto& [key, n] : counts) {
        entries.emplace_back(key, static_cast<std::uint64_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return key_less(a.first, b.first); });

    // With counts {1: 2, 5: 2} the target is 2, reached exactly at key 1, so the result is 3. With
    // {1: 1, 5: 2} it is 1.5, passed at key 5, which is returned as it is.
    const double target = static_cast<double>(total) * fraction;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        running += entries[i].second;
        const double reached = static_cast<double>(running);
        if (reached < target) continue;
        // Landing exactly on the target with an even total: the two middle
        // values are this key and the next.
        if (reached == target && total % 2 == 0 && i + 1 < entries.size())
            return midpoint(entries[i].first, entries[i + 1].first);
        return static_cast<double>(entries[i].first);
    }
    // Reached when the fraction is above 1, as the target then exceeds the total.
    return std::numeric_limits<double>::quiet_NaN();
}

// Highest set bit of a non-zero id.
unsigned level_of(uint128 node) noexcept
{
    // Node 1 gives level 0 and node 5 gives level 2. An id of 0 also gives 0 and skips the loop.
    unsigned level = 0;
    while (node > 1) {
        node >>= 1;
        ++level;
    }
    return level;
}

// The key at the median of the digest's nodes, or none when the counts of
// its nodes never reach it.
template <typename T>
std::optional<int128> qdigest_median_key(const qdigest<T>& digest)
{
    if (digest.counter == 0) return digest.offset;
    // Rounded up, so a counter of 5 looks for the third value and a counter of 4 for the second.
    // Unlike the exact median, two middle values are not averaged.
    const auto target = static_cast<std::uint64_t>(std::ceil(static_cast<double>(digest.counter) * median_fraction));
    std::uint64_t running = 0;
    for (const qdigest_node& node : qdigest_sorted_nodes(digest)) {
        running += node.count;
        if (running >= target) return node.lower;
    }
    // The counter and the node counts are separate fields of the digest and may disagree; each
    // caller picks its own fallback key.
    return std::nullopt;
}

} // namespace

double exact_median(const value_counts<double>& counts, double fraction) { return exact_median_of(counts, fraction); }

double exact_median(const value_counts<std::int64_t>& counts, double fraction)
{
    return exact_median_of(counts, fraction);
}

template <typename T>
std::pair<int128, int128> qdigest_node_range(const qdigest<T>& digest, uint128 node)
{
    // Unsigned arithmetic: ids and universes from a peer may be anything, and
    // wrapping is defined where signed overflow is not.
    const unsigned level = level_of(node);
    // For a universe of 8 at offset 0, node 5 is on level 2: width 2, position 1, so keys 2 to 3.
    uint128 width = digest.tree_size >> level;
    // Ids deeper than the universe allows would shift the width to 0 and put the upper bound below
    // the lower; they count as single keys instead.
    if (width == 0) width = 1;
    const uint128 first_of_level = uint128{1} << level;
    const uint128 position = node >= first_of_level ? node - first_of_level : 0;
    const uint128 lower = static_cast<uint128>(digest.offset) + position * width;
    const uint128 upper = lower + width - 1;
    return {static_cast<int128>(lower), static_cast<int128>(upper)};
}

template <typename T>
std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<T>& digest)
{
    std::vector<qdigest_node> nodes;
    nodes.reserve(digest.cells.size());
    for (const auto& [id, count] : digest.cells) {
        const auto [lower, upper] = qdigest_node_range(digest, id);
        nodes.push_back({lower, upper, count});
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const qdigest_node& a, const qdigest_node& b) { return a.lower < b.lower; });
    return nodes;
}

// The template bodies are visible only in this source file, so another digest value type needs its
// instantiations here and matching extern declarations in the header.
template std::pair<int128, int128> qdigest_node_range(const qdigest<std::int64_t>&, uint128);
template std::pair<int128, int128> qdigest_node_range(const qdigest<double>&, uint128);
template std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<std::int64_t>&);
template std::vector<qdigest_node> qdigest_sorted_nodes(const qdigest<double>&);

std::int64_t qdigest_median(const qdigest<std::int64_t>& digest)
{
    const int128 key = qdigest_median_key(digest).value_or(digest.maximum);
    constexpr int128 lowest = std::numeric_limits<std::int64_t>::min();
    constexpr int128 highest = std::numeric_limits<std::int64_t>::max();
    // Clamped while still 128 bits wide, because a plain narrowing would wrap an out-of-range key
    // to an unrelated value.
    return static_cast<std::int64_t>(std::clamp(key, lowest, highest));
}

double qdigest_median(const qdigest<double>& digest)
{
    const auto found = qdigest_median_key(digest);
    // The fallback is the distance from minimum to maximum in steps, so that the conversion below
    // lands near the maximum.
    const int128 key = found ? *found : double_to_int128((digest.maximum - digest.minimum) / digest_range_step);
    return digest.minimum + digest_range_step * static_cast<double>(key);
}

boost::system::error_code finalize_median(const partial_result& state, result_value& out)
{
    switch (state.index()) {
    case alt::counts_double:
        // The median is computed before `out` is touched, so an exception while copying the
        // entries leaves the old value in place.
        out.emplace<value_alt::double_value>(exact_median(payload<alt::counts_double>(state), median_fraction));
        break;
    case alt::counts_int64:
        out.emplace<value_alt::double_value>(exact_median(payload<alt::counts_int64>(state), median_fraction));
        break;
    case alt::qdigest_int64:
        out.emplace<value_alt::int64_value>(qdigest_median(payload<alt::qdigest_int64>(state)));
        break;
    case alt::qdigest_double:
        out.emplace<value_alt::double_value>(qdigest_median(payload<alt::qdigest_double>(state)));
        break;
    default: return boost::system::errc::make_error_code(boost::system::errc::argument_out_of_domain);
    }
    return {};
}

} // namespace zdr::aggregation
