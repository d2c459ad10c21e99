/*
 * Finds the tables of a batch whose rows are out of timestamp order and builds reordered copies of
 * them. sort_batch_by_timestamp flags the tables, then calls allocate and sort_rows with the same
 * flags, in that order. The copied records point into arrays shared by all reordered tables, so
 * allocate must reserve the full sizes before sort_rows appends anything.
 */
#include "zdr/client/push/sorted_batch.hpp"

#include <algorithm>
#include <numeric>

namespace zdr::client {

bool rows_in_order(const zdr_exp_batch_push_table_t& table) noexcept
{
    const zdr_timespec_t* ts = table.data.timestamps;
    if (ts == nullptr || table.data.row_count < 2) return true;
    // Stops at the first step back: 5, 7, 6 fails at row 2, while 5, 5, 7 passes.
    for (std::uint64_t row = 1; row < table.data.row_count; ++row)
        if (ts[row] < ts[row - 1]) return false;
    return true;
}

void sorted_batch_copy::allocate(std::span<const zdr_exp_batch_push_table_t> tables, const std::vector<bool>& in_order)
{
    // Totals over the unordered tables. A table of 3 rows with two double columns and one
    // timestamp column adds 3 to columns, 6 to doubles and 6 to timestamps, since its row
    // timestamps share that array with the timestamp column.
    std::size_t columns = 0, blobs = 0, strings = 0, doubles = 0, timestamps = 0, int64s = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (in_order[i]) continue;
        const auto& data = tables[i].data;
        timestamps += data.row_count;
        columns += data.column_count;
        for (std::uint64_t c = 0; c < data.column_count; ++c) {
            switch (data.columns[c].data_type) {
            case zdr_column_type_double: doubles += data.row_count; break;
            case zdr_column_type_blob: blobs += data.row_count; break;
            case zdr_column_type_int64: int64s += data.row_count; break;
            case zdr_column_type_timestamp: timestamps += data.row_count; break;
            // Must pick the same array as the default case of gather_column, or that array
            // outgrows its reservation.
            default: strings += data.row_count; break;
            }
        }
    }
    tables_.reserve(tables.size());
    columns_.reserve(columns);
    blobs_.reserve(blobs);
    strings_.reserve(strings);
    doubles_.reserve(doubles);
    timestamps_.reserve(timestamps);
    int64s_.reserve(int64s);
}

namespace {

// Appends values[p] for every p of the permutation; returns the first.
template <typename T>
const T* append_permuted(std::vector<T>& out, const T* values, std::span<const std::uint64_t> permutation)
{
    const std::size_t first = out.size();
    for (const std::uint64_t p : permutation) out.push_back(values[p]);
    // The arrays were reserved for their final size: no reallocation moves
    // what earlier columns point at.
    return out.data() + first;
}

} // namespace

void sorted_batch_copy::gather_column(std::span<const std::uint64_t> permutation,
                                      const zdr_exp_batch_push_column_t& source,
                                      zdr_exp_batch_push_column_t& destination)
{
    // The destination is a copy of the source record, so returning early leaves it with the
    // source's pointer.
    if (permutation.empty() || source.data == nullptr) return;
    switch (source.data_type) {
    case zdr_column_type_double:
        destination.data = append_permuted(doubles_, static_cast<const double*>(source.data), permutation);
        break;
    case zdr_column_type_int64:
        destination.data = append_permuted(int64s_, static_cast<const std::int64_t*>(source.data), permutation);
        break;
    case zdr_column_type_timestamp:
        destination.data = append_permuted(timestamps_, static_cast<const zdr_timespec_t*>(source.data), permutation);
        break;
    case zdr_column_type_blob:
        destination.data = append_permuted(blobs_, static_cast<const pair16*>(source.data), permutation);
        break;
    default: destination.data = append_permuted(strings_, static_cast<const pair16*>(source.data), permutation); break;
    }
}

void sorted_batch_copy::sort_rows(std::span<const zdr_exp_batch_push_table_t> tables, const std::vector<bool>& in_order)
{
    tables_.assign(tables.begin(), tables.end());
    std::vector<std::uint64_t> permutation;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (in_order[i]) continue;
        const auto& source = tables[i];
        auto& copy = tables_[i];
        const std::size_t first_column = columns_.size();
        // The insert stays within the reserved capacity; a reallocation would leave the columns
        // pointers of earlier tables dangling.
        columns_.insert(columns_.end(), source.data.columns, source.data.columns + source.data.column_count);
        copy.data.columns = columns_.data() + first_column;

        const zdr_timespec_t* ts = source.data.timestamps;
        permutation.resize(source.data.row_count);
        std::iota(permutation.begin(), permutation.end(), std::uint64_t{0});
        // Sorts row numbers, not rows: timestamps 30, 10, 20 give the permutation 1, 2, 0, which
        // is then applied to the timestamps and to each column. A stable sort keeps rows of equal
        // timestamp in the caller's order.
        std::stable_sort(permutation.begin(), permutation.end(),
                         [ts](std::uint64_t a, std::uint64_t b) { return ts[a] < ts[b]; });
        copy.data.timestamps = append_permuted(timestamps_, ts, permutation);
        for (std::uint64_t c = 0; c < source.data.column_count; ++c)
            gather_column(permutation, source.data.columns[c], columns_[first_column + c]);
    }
}

std::optional<sorted_batch_copy> sort_batch_by_timestamp(std::span<const zdr_exp_batch_push_table_t> tables,
                                                         const std::vector<bool>* known_in_order)
{
    std::vector<bool> in_order(tables.size(), true);
    bool any = false;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // known_in_order is indexed unchecked and needs an entry for each table.
        in_order[i] = known_in_order != nullptr ? (*known_in_order)[i] : rows_in_order(tables[i]);
        any = any || !in_order[i];
    }
    if (!any) return std::nullopt;
    std::optional<sorted_batch_copy> copy{std::in_place};
    copy->allocate(tables, in_order);
    copy->sort_rows(tables, in_order);
    // Moving the result is fine because moved vectors keep their heap arrays; a copied object's
    // records would still point into the arrays of the one it was copied from.
    return copy;
}

} // namespace zdr::client
