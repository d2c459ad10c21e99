/*
 * Builds, appends, checks, sorts and merges order events kept as parallel columns, where row i is
 * element i of every column. Sorting by sequence moves whole rows through the row iterators;
 * sorting by time and merging first work out a list of row positions, then rebuild the columns
 * from it one by one. These three check for equal column lengths before anything else, because the
 * row count comes from a single column.
 */
#include "zdr/finance/order_columns.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <boost/sort/spreadsort/integer_sort.hpp>

#include "zdr/sys/result_code.hpp"

namespace zdr::finance {

order_columns make_order_columns()
{
    order_columns set;
    set.reserve(order_column_index::count);
    // The alternative is picked by number because a default-made column would hold doubles. Other
    // functions fetch columns by the same positions and numbers, so a change here has to be
    // matched there.
    set.emplace_back(std::in_place_index<2>); // timestamp
    set.emplace_back(std::in_place_index<1>); // buy flag
    set.emplace_back(std::in_place_index<3>); // type
    set.emplace_back(std::in_place_index<3>); // reason
    set.emplace_back(std::in_place_index<3>); // order id
    set.emplace_back(std::in_place_index<1>); // sequence
    set.emplace_back(std::in_place_index<0>); // price
    set.emplace_back(std::in_place_index<0>); // size
    set.emplace_back(std::in_place_index<0>); // funds
    return set;
}

std::size_t order_columns_row_count(const order_columns& set)
{
    if (set.empty()) return 0;
    return std::visit([](const auto& v) { return v.size(); }, set.front());
}

namespace {

// Row iterators over a set whose id column holds `Id`.
template <typename Id>
basic_order_row_iterator<Id> rows_begin(order_columns& set)
{
    namespace ix = order_column_index;
    // Checked before any indexing, since operator[] does not test bounds. A column holding another
    // alternative raises the same exception from std::get.
    if (set.size() < ix::count) throw std::bad_variant_access();
    return basic_order_row_iterator<Id>(basic_order_row_pointers<Id>{
        std::get<2>(set[ix::timestamp]).data(), std::get<1>(set[ix::buy]).data(), std::get<3>(set[ix::type]).data(),
        std::get<3>(set[ix::reason]).data(), std::get<std::vector<Id>>(set[ix::order_id]).data(),
        std::get<1>(set[ix::sequence]).data(), std::get<0>(set[ix::price]).data(), std::get<0>(set[ix::size]).data(),
        std::get<0>(set[ix::funds]).data()});
}

template <typename Id>
basic_order_row_iterator<Id> rows_end(order_columns& set)
{
    auto it = rows_begin<Id>(set);
    // The distance comes from the timestamp column alone, so the other columns must be at least as
    // long.
    return it + static_cast<std::ptrdiff_t>(std::get<2>(set[order_column_index::timestamp]).size());
}

} // namespace

order_row_iterator order_rows_begin(order_columns& set) { return rows_begin<std::string>(set); }

order_row_iterator order_rows_end(order_columns& set) { return rows_end<std::string>(set); }

zdr_error_t append_order_column(order_column& destination, const order_column& source)
{
    // Tested before the indexes are compared: if just one side is valueless they differ, and the
    // call would return an error code instead of throwing.
    if (destination.valueless_by_exception() || source.valueless_by_exception()) throw std::bad_variant_access();
    if (destination.index() != source.index()) return zdr_e_internal_local;
    std::visit(
        [&](auto& dst) {
            using column_type = std::remove_cvref_t<decltype(dst)>;
            const auto& src = std::get<column_type>(source);
            if (&dst == &src) {
                // Appending a column to itself: copy first, the insertion would
                // read from the storage it reallocates.
                const column_type copy = src;
                dst.insert(dst.end(), copy.begin(), copy.end());
            } else {
                dst.insert(dst.end(), src.begin(), src.end());
            }
        },
        destination);
    return zdr_e_ok;
}

namespace {

bool bytes_less(const byte_range& a, const byte_range& b) noexcept
{
    const auto la = static_cast<std::size_t>(a.end - a.begin);
    const auto lb = static_cast<std::size_t>(b.end - b.begin);
    // An empty range may hold null pointers, which memcmp must not get, so the lengths decide
    // there. For "ab" and "abc" the first two bytes match, then 2 < 3 makes "ab" the smaller.
    const int c = la == 0 || lb == 0 ? 0 : std::memcmp(a.begin, b.begin, std::min(la, lb));
    return c != 0 ? c < 0 : la < lb;
}

bool timespec_less(const zdr::timespec& a, const zdr::timespec& b) noexcept
{
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

template <typename T, typename Less>
bool sorted_by(const std::vector<T>& v, Less less)
{
    // Starting at 1 lets empty and one-element columns pass. Equal neighbours pass too: 1, 2, 2 is
    // sorted, 2, 1 is not.
    for (std::size_t i = 1; i < v.size(); ++i)
        if (less(v[i], v[i - 1])) return false;
    return true;
}

} // namespace

bool order_column_is_sorted(const order_column& column)
{
    switch (column.index()) {
    case 0: // NaN compares false either way, so it never fails the test
        return sorted_by(std::get<0>(column), [](double a, double b) { return a < b; });
    case 1: return sorted_by(std::get<1>(column), std::less<>{});
    case 2: return sorted_by(std::get<2>(column), timespec_less);
    case 3: return sorted_by(std::get<3>(column), std::less<>{});
    case 4: return sorted_by(std::get<4>(column), bytes_less);
    case 5: return sorted_by(std::get<5>(column), std::less<>{});
    default: throw std::bad_variant_access();
    }
}

namespace {

// Sorting compares rows still in the columns with rows lifted out into temporaries, so each
// pairing of reference and value has its own overload.
template <typename Id>
struct sequence_less {
    using ref = basic_order_row_ref<Id>;
    using row = basic_order_row<Id>;
    bool operator()(const ref& a, const ref& b) const noexcept { return a.sequence_value() < b.sequence_value(); }
    bool operator()(const row& a, const ref& b) const noexcept { return a.sequence < b.sequence_value(); }
    bool operator()(const ref& a, const row& b) const noexcept { return a.sequence_value() < b.sequence; }
    bool operator()(const row& a, const row& b) const noexcept { return a.sequence < b.sequence; }
};

// integer_sort groups rows by these shifted keys, so the shift must agree with the order of
// sequence_less. A signed right shift rounds down and does: -5 and -4 shifted by 1 give -3 and -2.
template <typename Id>
struct sequence_shift {
    std::int64_t operator()(const basic_order_row_ref<Id>& r, unsigned offset) const noexcept
    {
        return r.sequence_value() >> offset;
    }
    std::int64_t operator()(const basic_order_row<Id>& r, unsigned offset) const noexcept
    {
        return r.sequence >> offset;
    }
};

} // namespace

namespace {

// The row iterator walks all nine columns by the timestamp column's length;
// columns of different lengths would send it past the end of the shorter ones.
void require_equal_lengths(const order_columns& set)
{
    const std::size_t rows = order_columns_row_count(set);
    for (const auto& column : set)
        if (std::visit([](const auto& v) { return v.size(); }, column) != rows)
            throw_internal_error("order columns of different lengths");
}

} // namespace

namespace {

template <typename Id>
void sort_rows(order_columns& set)
{
    auto first = rows_begin<Id>(set);
    auto last = rows_end<Id>(set);
    boost::sort::spreadsort::integer_sort(first, last, sequence_shift<Id>{}, sequence_less<Id>{});
}

// Puts row order[i] at row i in every column, one column at a time: beside
// the set it takes the order and one column's copy, never a second set.
void apply_row_order(order_columns& set, const std::vector<std::size_t>& order)
{
    for (auto& column : set) {
        std::visit(
            [&](auto& v) {
                std::remove_cvref_t<decltype(v)> placed;
                placed.reserve(order.size());
                // Elements are moved out, so the order must name each row exactly once; a repeated
                // position would read a moved-from string. With order {2, 0, 1} the column a, b, c
                // becomes c, a, b.
                for (const std::size_t from : order) placed.push_back(std::move(v[from]));
                v.swap(placed);
            },
            column);
    }
}

// True when the set's ids are read bytes rather than texts.
bool holds_id_bytes(const order_columns& set)
{
    return set.size() > order_column_index::order_id &&
           std::holds_alternative<std::vector<order_id_bytes>>(set[order_column_index::order_id]);
}

} // namespace

void sort_order_rows(order_columns& set)
{
    require_equal_lengths(set);
    if (holds_id_bytes(set))
        sort_rows<order_id_bytes>(set);
    else
        sort_rows<std::string>(set);
}

void sort_order_rows_by_time(order_columns& set)
{
    require_equal_lengths(set);
    const std::size_t rows = order_columns_row_count(set);
    // Also keeps a set without columns from being indexed on the next line.
    if (rows < 2) return;
    const auto& times = std::get<2>(set[order_column_index::timestamp]);
    if (std::is_sorted(times.begin(), times.end(), timespec_less)) return;
    std::vector<std::size_t> order(rows);
    for (std::size_t i = 0; i < rows; ++i) order[i] = i;
    // Sorts positions rather than rows, so the times stay unchanged while the comparison reads
    // them.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return timespec_less(times[a], times[b]); });
    apply_row_order(set, order);
}

void merge_order_runs(order_columns& set, std::size_t n)
{
    require_equal_lengths(set);
    const std::size_t rows = order_columns_row_count(set);
    // One run is empty in these cases, and the index n - 1 or n below would be out of range.
    if (n == 0 || n >= rows) return;
    const auto& sequences = std::get<1>(set[order_column_index::sequence]);
    // Both runs ascend, so comparing the two rows at the seam is enough.
    if (!(sequences[n] < sequences[n - 1])) return; // the runs are in order already
    // The merged order as row positions (the first run's row first among
    // equal sequences), then the columns moved into it.
    std::vector<std::size_t> order;
    order.reserve(rows);
    std::size_t i = 0, j = n;
    while (i < n || j < rows) {
        // The strict comparison keeps the first run ahead on ties. Sequences 1, 5 | 2, 5 with n =
        // 2 take row 0 (1), row 2 (2), row 1 (5, as 5 < 5 is false) and, with the first run used
        // up, row 3, giving the order 0, 2, 1, 3.
        if (j < rows && (i == n || sequences[j] < sequences[i]))
            order.push_back(j++);
        else
            order.push_back(i++);
    }
    apply_row_order(set, order);
}

} // namespace zdr::finance
