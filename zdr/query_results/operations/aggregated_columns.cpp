/*
 * Merges two columns of partial aggregation states by timestamp, and reads quantiles out of such
 * states. A merge walks both state maps in step, combines the states that share a key and pushes
 * each result with its finished value, so the merged column can itself be merged again. Quantiles
 * go row by row through one dispatch on the state's tag: exact for value counts, interpolated for
 * a t-digest, and by cumulative node counts for a q-digest.
 */
#include "zdr/query_results/operations/aggregated_columns.hpp"

#include <cmath>
#include <limits>

#include "zdr/aggregation/finalize/median.hpp"
#include "zdr/aggregation/merge/merge_state.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

namespace {

namespace agg = aggregation;
using int128 = agg::int128;

// Inserting an entry: its row (finished value) at the end and a copy of
// its state in the map.
void take(timestamped_column& result, const zdr::timespec& key, const agg::partial_result& state, std::size_t hint)
{
    // The input column keeps its own state; the result is given this copy.
    agg::partial_result copy = state;
    result.push_value_indexed(copy, key, hint, 0);
}

// Takes what is left of one map after the other has run out; entries with an empty state get no
// row.
void take_tail(timestamped_column& result, partial_state_map::const_iterator it, const partial_state_map& map)
{
    for (; it != map.end(); ++it)
        if (it->second.tag() != agg::alt::empty) take(result, it->first, it->second, map.size());
}

double int128_to_double(int128 v) noexcept
{
    // Negating as unsigned gives the magnitude even of the smallest int128, which has no positive
    // counterpart.
    return v < 0 ? -static_cast<double>(-static_cast<agg::uint128>(v)) : static_cast<double>(v);
}

// The value at rank ceil(N q): each centroid's mean stands at the middle of
// the ranks it covers, and the rank's middle (rank - 1/2) is interpolated
// linearly between the two means around it; before the first mean or past
// the last, that mean. (Weighting the next mean by the rank's distance from
// the centroid's start would pull every rank in the lower half of a large
// centroid towards the next one.)
double tdigest_quantile(const agg::tdigest_state& digest, double q)
{
    const auto& c = digest.centroids;
    if (c.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double total = static_cast<double>(agg::tdigest_total_weight(digest));
    const double wanted = std::ceil(total * q);
    // The rank is saturated because converting a negative, NaN or too large double to uint64 is
    // undefined. Rank 0 ends at the first centroid and gives its mean.
    const std::uint64_t target = !(wanted > 0)                      ? 0
                                 : wanted >= 18446744073709551615.0 ? ~std::uint64_t{0}
                                                                    : static_cast<std::uint64_t>(wanted);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const std::uint64_t running = before + c[i].weight;
        if (running >= target) {
            // With weights 4 and 2, means 10 and 20 and q = 0.5, the target is rank 3 and its
            // position 2.5. The middles are 2 and 5, so the result is 10 + 10 * 0.5 / 3, about
            // 11.67.
            const double position = static_cast<double>(target) - 0.5;
            const double middle = static_cast<double>(before) + static_cast<double>(c[i].weight) * 0.5;
            const auto between = [&](double from_at, double from, double to_at, double to) {
                // Two middles at the same place would divide by zero; the first mean is taken
                // then.
                return to_at > from_at ? from + (to - from) * (position - from_at) / (to_at - from_at) : from;
            };
            if (position < middle && i > 0)
                return between(static_cast<double>(before) - static_cast<double>(c[i - 1].weight) * 0.5, c[i - 1].mean,
                               middle, c[i].mean);
            if (position > middle && i + 1 < c.size())
                return between(middle, c[i].mean,
                               static_cast<double>(running) + static_cast<double>(c[i + 1].weight) * 0.5,
                               c[i + 1].mean);
            return c[i].mean;
        }
        before = running;
    }
    // Reached when the target exceeds the summed weights, as with q above 1.
    return c.back().mean;
}

// Width of one key of a double q-digest: key k stands for minimum + k * key_step. largest_key and
// column_op_quantile must use the same step.
constexpr double key_step = 0.01;

template <typename T>
int128 largest_key(const agg::qdigest<T>& d)
{
    // Integer keys are the values themselves; double keys count steps from the minimum, so 1.5 to
    // 4.0 spans about 250.
    if constexpr (std::is_same_v<T, std::int64_t>)
        return d.maximum;
    else
        return agg::double_to_int128((d.maximum - d.minimum) / key_step);
}

// The lower bound of the first node at which the running count reaches ceil(counter * q). Node
// counts 3, 5 and 2 with q = 0.5 give target 5 and sums 3 and 8, hence the second node. NaN must
// be refused before the call, as column_op_quantile does, since it would pass both range tests and
// reach the integer cast.
template <typename T>
int128 quantile_key(const agg::qdigest<T>& d, double q)
{
    if (q <= 0 || d.counter == 0) return d.offset;
    if (q >= 1) return largest_key(d);
    const double wanted = std::ceil(static_cast<double>(d.counter) * q);
    const auto target = static_cast<std::uint64_t>(wanted);
    std::uint64_t sum = 0;
    for (const auto& node : agg::qdigest_sorted_nodes(d)) {
        sum += node.count;
        if (sum >= target) return node.lower;
    }
    return largest_key(d);
}

} // namespace

// Type and aggregation come from the left column alone, so both sides must hold states of the same
// kernel. The result is built apart and `out` replaced last: an input owned by `out` stays alive
// while it is read, and an exception leaves `out` as it was.
void merge_aggregated_columns(std::shared_ptr<timestamped_column>& out, const timestamped_column& left,
                              const timestamped_column& right)
{
    auto result = std::make_shared<timestamped_column>(left.type, left.aggregation);
    const auto kernel = aggregation_kernel_code(static_cast<zdr::aggregation_type>(left.aggregation));
    const auto& l = left.states;
    const auto& r = right.states;
    auto i = l.begin();
    auto j = r.begin();
    while (i != l.end() && j != r.end()) {
        if (i->first < j->first) {
            take(*result, i->first, i->second, l.size());
            ++i;
        } else if (j->first < i->first) {
            take(*result, j->first, j->second, r.size());
            ++j;
        } else {
            // An empty state adds nothing, so the other side's state is taken without calling the
            // merge.
            if (i->second.tag() == agg::alt::empty)
                take(*result, j->first, j->second, r.size());
            else if (j->second.tag() == agg::alt::empty)
                take(*result, i->first, i->second, l.size());
            else {
                agg::partial_result merged = agg::merge_state(kernel, i->second, j->second);
                result->push_value_indexed(merged, i->first, l.size(), 0);
            }
            ++i;
            ++j;
        }
    }
    // At most one of these two calls finds entries left.
    take_tail(*result, i, l);
    take_tail(*result, j, r);
    result->sort_by_timestamp();
    out = std::move(result);
}

// One row per state in key order, NaN for an empty state. The column made must hold double_values,
// or std::get throws.
void apply_quantile(std::shared_ptr<timestamped_column>& out, const timestamped_column& column, double q)
{
    auto result = make_timestamped_column(0);
    auto& rows = std::get<double_values>(result->values);
    rows.reserve(column.states.size());
    for (const auto& [key, state] : column.states) rows.push_back(key, column_op_quantile(q, state));
    out = std::move(result);
}

double column_op_quantile(double q, const aggregation::partial_result& state)
{
    // No quantile is defined for a q that is not a number.
    if (std::isnan(q)) return std::numeric_limits<double>::quiet_NaN();
    switch (state.tag()) {
    case agg::alt::empty: return std::numeric_limits<double>::quiet_NaN();
    case agg::alt::counts_double: return agg::exact_median(agg::payload<agg::alt::counts_double>(state), q);
    case agg::alt::counts_int64: return agg::exact_median(agg::payload<agg::alt::counts_int64>(state), q);
    case agg::alt::tdigest: return tdigest_quantile(agg::payload<agg::alt::tdigest>(state), q);
    case agg::alt::qdigest_int64: {
        // Keys are 128 bits wide; clamping keeps the cast to int64 from wrapping.
        const int128 k = quantile_key(agg::payload<agg::alt::qdigest_int64>(state), q);
        constexpr int128 lo = std::numeric_limits<std::int64_t>::min();
        constexpr int128 hi = std::numeric_limits<std::int64_t>::max();
        return static_cast<double>(static_cast<std::int64_t>(k < lo ? lo : (k > hi ? hi : k)));
    }
    case agg::alt::qdigest_double: {
        const auto& d = agg::payload<agg::alt::qdigest_double>(state);
        // Turns the key back into a value: key 250 over a minimum of 1.5 gives about 4.0.
        return int128_to_double(quantile_key(d, q)) * key_step + d.minimum;
    }
    default: throw_api_exception(zdr_e_internal_local, "quantile of a state that holds no quantile");
    }
}

} // namespace zdr::query
