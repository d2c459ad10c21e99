#include "zdr/query_results/windows/shift_rows.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "zdr/sys/result_code.hpp"

namespace zdr::query::windows {

namespace {

// The ring path's bounds: offsets of a few rows (the usual LAG and LEAD)
// over partitions whose rings stay small.
constexpr std::uint64_t max_ring_offset = 64;
constexpr std::uint64_t max_ring_values = std::uint64_t{1} << 22;

template <typename Store>
using value_of = typename std::remove_cvref_t<Store>::value_type;

// The default's value as a value of the value column's storage V.
template <typename V, typename D>
V converted(const D& d)
{
    if constexpr (std::is_same_v<V, D>)
        return d;
    else if constexpr (std::is_same_v<V, std::int64_t> && std::is_same_v<D, double>) {
        // 2^63 itself does not fit: the range test is half open.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return int64_null;
        return static_cast<std::int64_t>(d); // truncates toward zero
    } else if constexpr (std::is_same_v<V, double> && std::is_same_v<D, std::int64_t>)
        return is_null_value(d) ? null_storage_value<double>() : static_cast<double>(d);
    else
        static_assert(!sizeof(V), "no conversion");
}

template <typename V, typename D>
constexpr bool accepted_default = std::is_same_v<V, D> ||
                                  (std::is_same_v<V, std::int64_t> && std::is_same_v<D, double>) ||
                                  (std::is_same_v<V, double> && std::is_same_v<D, std::int64_t>);

// The default of row `row`: one value for all rows, or the row's own.
template <typename V, typename DStore>
class default_source {
public:
    explicit default_source(const DStore* store) : store_{store}
    {
        if (store_ == nullptr || store_->values.empty()) null_ = null_storage_value<V>();
    }
    [[nodiscard]] V at(std::uint64_t row) const
    {
        if (store_ == nullptr || store_->values.empty()) return null_;
        const auto& d = store_->values;
        return converted<V>(d.size() == 1 ? d[0] : d[row]);
    }

private:
    const DStore* store_;
    V null_{}; // one null shared by every row that needs it
};

template <typename VStore, typename DStore>
void shift_store(const VStore& in, VStore& out, const DStore* fallback, std::uint64_t offset, shift_direction direction,
                 const window_partitions* partitions)
{
    using V = value_of<VStore>;
    const std::uint64_t n = in.values.size();
    const default_source<V, DStore> defaults(fallback);
    out.timestamps = in.timestamps; // shared, not copied
    out.values.resize(n);
    const auto& src = in.values;
    auto& dst = out.values;
    if (partitions == nullptr) {
        const std::uint64_t k = std::min(offset, n);
        if (direction == shift_direction::lead) {
            for (std::uint64_t i = 0; i + k < n; ++i) dst[i] = src[i + k];
            for (std::uint64_t i = n - k; i < n; ++i) dst[i] = defaults.at(i);
        } else {
            for (std::uint64_t i = 0; i < k; ++i) dst[i] = defaults.at(i);
            for (std::uint64_t i = k; i < n; ++i) dst[i] = src[i - k];
        }
        return;
    }
    const std::span<const std::uint32_t> group = partitions->group_of_row;
    const std::size_t groups = partitions->ends.size();
    if (!group.empty() && offset <= max_ring_offset && groups * offset <= max_ring_values) {
        // One pass in row order (or backwards for LEAD) with the last
        // `offset` values of each partition in a ring: memory is read and
        // written in sequence instead of at the rows' random places.
        if (offset == 0) {
            for (std::uint64_t i = 0; i < n; ++i) dst[i] = src[i];
            return;
        }
        std::vector<V> ring(groups * offset);
        std::vector<std::uint64_t> seen(groups, 0);
        const auto step = [&](std::uint64_t i) {
            const std::uint32_t g = group[i];
            const std::uint64_t c = seen[g]++;
            V& slot = ring[g * offset + c % offset];
            dst[i] = c >= offset ? std::move(slot) : defaults.at(i);
            slot = src[i];
        };
        if (direction == shift_direction::lag)
            for (std::uint64_t i = 0; i < n; ++i) step(i);
        else
            for (std::uint64_t i = n; i-- > 0;) step(i);
        return;
    }
    const auto& rows = partitions->permutation;
    for (std::size_t g = 0; g < partitions->ends.size(); ++g) {
        const std::uint64_t b = g == 0 ? 0 : partitions->ends[g - 1];
        const std::uint64_t e = partitions->ends[g];
        const std::uint64_t k = std::min(offset, e - b);
        if (direction == shift_direction::lead) {
            for (std::uint64_t j = b; j + k < e; ++j) dst[rows[j]] = src[rows[j + k]];
            for (std::uint64_t j = e - k; j < e; ++j) dst[rows[j]] = defaults.at(rows[j]);
        } else {
            for (std::uint64_t j = b; j < b + k; ++j) dst[rows[j]] = defaults.at(rows[j]);
            for (std::uint64_t j = b + k; j < e; ++j) dst[rows[j]] = src[rows[j - k]];
        }
    }
}

// The partitions name n rows: ends ascending up to n, every row number
// below n (so no write or read leaves the columns).
bool covers(const window_partitions& p, std::size_t n)
{
    if (p.permutation.size() != n) return false;
    if (n == 0) return p.ends.empty();
    if (p.ends.empty() || p.ends.back() != n) return false;
    for (std::size_t g = 1; g < p.ends.size(); ++g)
        if (p.ends[g] < p.ends[g - 1]) return false;
    std::vector<bool> seen(n, false);
    for (const std::uint64_t row : p.permutation) {
        if (row >= n || seen[row]) return false;
        seen[row] = true;
    }
    // A group index, when given, numbers the partitions in the order of
    // `ends`: one number per row, below the number of partitions.
    if (p.group_of_row.empty()) return true;
    if (p.group_of_row.size() != n) return false;
    return std::all_of(p.group_of_row.begin(), p.group_of_row.end(),
                       [&p](std::uint32_t g) { return g < p.ends.size(); });
}

} // namespace

std::shared_ptr<timestamped_column> shift_rows(const timestamped_column& values, const timestamped_column& fallback,
                                               std::uint64_t offset, shift_direction direction,
                                               const window_partitions* partitions)
{
    const std::size_t n = values.size();
    if (partitions != nullptr && !covers(*partitions, n)) throw_api_exception(zdr_e_invalid_argument);
    const std::size_t d = fallback.size();
    if (d > 1 && d != n)
        throw_api_exception(zdr_e_invalid_argument, "The LEAD or LAG default must be one value or one value per row.");
    auto out = std::make_shared<timestamped_column>(values.type);
    std::visit(
        [&](const auto& in, const auto& def) {
            using VStore = std::remove_cvref_t<decltype(in)>;
            using DStore = std::remove_cvref_t<decltype(def)>;
            if constexpr (accepted_default<value_of<VStore>, value_of<DStore>>) {
                // Blob and string share the storage and serve as each other's default.
                shift_store(in, std::get<VStore>(out->values), &def, offset, direction, partitions);
            } else {
                throw_api_exception(zdr_e_incompatible_type, lead_lag_type_mismatch);
            }
        },
        values.values, fallback.values);
    return out;
}

std::shared_ptr<timestamped_column> number_rows(const timestamped_column& input, const window_partitions* partitions)
{
    const std::size_t n = input.size();
    if (partitions != nullptr && !covers(*partitions, n)) throw_api_exception(zdr_e_invalid_argument);
    auto out = std::make_shared<timestamped_column>(result_type::int64, zdr::aggregation_type::row_number);
    auto& store = std::get<int64_values>(out->values);
    std::visit([&](const auto& in) { store.timestamps = in.timestamps; }, input.values);
    store.values.resize(n);
    if (partitions == nullptr) {
        for (std::size_t i = 0; i < n; ++i) store.values[i] = static_cast<std::int64_t>(i + 1);
        return out;
    }
    if (!partitions->group_of_row.empty()) {
        // One counter per partition, the rows in order.
        std::vector<std::int64_t> count(partitions->ends.size(), 0);
        for (std::size_t i = 0; i < n; ++i) store.values[i] = ++count[partitions->group_of_row[i]];
        return out;
    }
    for (std::size_t g = 0; g < partitions->ends.size(); ++g) {
        const std::uint64_t b = g == 0 ? 0 : partitions->ends[g - 1];
        for (std::uint64_t j = b; j < partitions->ends[g]; ++j)
            store.values[partitions->permutation[j]] = static_cast<std::int64_t>(j - b + 1);
    }
    return out;
}

std::shared_ptr<timestamped_column> number_rows_in_groups(const timestamped_column& input,
                                                          std::span<const std::uint32_t> group_of_row,
                                                          std::size_t partitions)
{
    const std::size_t n = input.size();
    if (group_of_row.size() != n) throw_api_exception(zdr_e_invalid_argument);
    auto out = std::make_shared<timestamped_column>(result_type::int64, zdr::aggregation_type::row_number);
    auto& store = std::get<int64_values>(out->values);
    std::visit([&](const auto& in) { store.timestamps = in.timestamps; }, input.values);
    store.values.resize(n);
    std::vector<std::int64_t> count(partitions, 0);
    std::int64_t* numbers = store.values.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t g = group_of_row[i];
        if (g >= partitions) throw_api_exception(zdr_e_invalid_argument);
        numbers[i] = ++count[g];
    }
    return out;
}

} // namespace zdr::query::windows
