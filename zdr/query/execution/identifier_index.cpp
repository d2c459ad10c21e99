/*
 * Keeps the records sorted by key and finds them by binary search. Lookup and insertion both start
 * from lower_bound, and the order holds only while each insertion uses the position it gave, with
 * no change to the vector in between.
 */
#include "zdr/query/execution/identifier_index.hpp"

#include <algorithm>

namespace zdr::query {

namespace identifier_index_detail {

struct record_before_key {
    bool operator()(const identifier_index_record& record, const aggregated_column_key& key) const noexcept
    {
        return aggregated_column_key_less(record.key, key);
    }
};

} // namespace identifier_index_detail

identifier_index::const_iterator identifier_index::lower_bound(const aggregated_column_key& key) const noexcept
{
    return std::lower_bound(records_.begin(), records_.end(), key, identifier_index_detail::record_before_key{});
}

identifier_index::iterator identifier_index::lower_bound(const aggregated_column_key& key) noexcept
{
    return std::lower_bound(records_.begin(), records_.end(), key, identifier_index_detail::record_before_key{});
}

identifier_index::iterator identifier_index::insert_at(const_iterator position, identifier_index_record&& record)
{
    // Shifts the later records or reallocates the vector, so pointers from find or try_emplace and
    // iterators taken earlier may no longer be valid.
    return records_.insert(position, std::move(record));
}

const identifier_index_record* identifier_index::find(const aggregated_column_key& key) const noexcept
{
    const const_iterator at = lower_bound(key);
    // The lower bound is already not less than the key, so one reversed comparison settles
    // equality.
    if (at == records_.end() || aggregated_column_key_less(key, at->key)) return nullptr;
    return &*at;
}

std::pair<identifier_index_record*, bool> identifier_index::try_emplace(const aggregated_column_key& key)
{
    const iterator at = lower_bound(key);
    if (at != records_.end() && !aggregated_column_key_less(key, at->key)) return {&*at, false};
    const iterator placed = insert_at(at, identifier_index_record{key, {}});
    return {&*placed, true};
}

} // namespace zdr::query
