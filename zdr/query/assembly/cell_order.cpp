/*
 * Orders the rows of a result by moving row pointers, never cells. sort_rows wraps the keys in a
 * row_order and hands it to a stable sort; for a pair of rows, row_order walks the keys until
 * compare_cells finds a difference. compare_cells settles differing types by their code and equal
 * types by value, with text and blobs going through compare_bytes. The result's column count must
 * be set beforehand, since it bounds the key positions.
 */
#include <algorithm>
#include <cstring>

#include "zdr/network/call_deadline.hpp"
#include "zdr/query/assembly/result_assembly.hpp"

namespace zdr::query {

namespace {

template <typename T>
int three_way(T a, T b) noexcept
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// words[0] carries the address, words[1] the length. When the common prefix is equal the shorter
// value comes first, so "ab" is before "abc"; an empty value never has its address read.
int compare_bytes(const zdr_query_cell_t& a, const zdr_query_cell_t& b) noexcept
{
    const auto* pa = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(a.payload.words[0]));
    const auto* pb = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(b.payload.words[0]));
    const std::uint64_t na = a.payload.words[1];
    const std::uint64_t nb = b.payload.words[1];
    const std::size_t common = static_cast<std::size_t>(std::min(na, nb));
    if (common != 0) {
        const int c = std::memcmp(pa, pb, common);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    return three_way(na, nb);
}

class row_order {
public:
    row_order(std::span<const order_key> keys, std::size_t columns) : keys_{keys}, columns_{columns} {}

    bool operator()(const zdr_query_cell_t* a, const zdr_query_cell_t* b) const noexcept
    {
        for (const order_key& key : keys_) {
            // A key past the row's width would read outside its cells, so it is skipped and the
            // next key decides.
            if (key.position >= columns_) continue;
            const int c = compare_cells(a[key.position], b[key.position]);
            // A tie on every key ends in false for both argument orders, so equal rows keep their
            // order under descending keys too.
            if (c != 0) return key.descending ? c > 0 : c < 0;
        }
        return false;
    }

private:
    std::span<const order_key> keys_;
    std::size_t columns_;
};

} // namespace

int compare_cells(const zdr_query_cell_t& a, const zdr_query_cell_t& b) noexcept
{
    if (a.type != b.type) return three_way<std::int32_t>(a.type, b.type);
    switch (a.type) {
    case zdr_query_cell_double: return three_way(a.payload.double_, b.payload.double_);
    case zdr_query_cell_int64: return three_way(a.payload.int64_, b.payload.int64_);
    case zdr_query_cell_count: return three_way(a.payload.count, b.payload.count);
    case zdr_query_cell_timestamp: {
        const int c = three_way(a.payload.timestamp.tv_sec, b.payload.timestamp.tv_sec);
        return c != 0 ? c : three_way(a.payload.timestamp.tv_nsec, b.payload.timestamp.tv_nsec);
    }
    case zdr_query_cell_blob:
    case zdr_query_cell_string: return compare_bytes(a, b);
    // Types without a value comparison of their own tie here, leaving the decision to the next
    // key.
    default: return 0;
    }
}

void sort_rows(query_result& result, std::span<const order_key> keys)
{
    if (keys.empty()) return;
    // The rows are pointers into the result's blocks: a sort that ends past
    // the call's deadline leaves them in some order, the blocks whole.
    const row_order order{keys, result.column_count()};
    network::deadline_check deadline;
    std::stable_sort(result.rows.begin(), result.rows.end(), [&](const zdr_query_cell_t* a, const zdr_query_cell_t* b) {
        deadline.step();
        return order(a, b);
    });
}

} // namespace zdr::query
