/*
 * Merges access entries into a vector sorted by user id and decodes such entries from the wire
 * straight into a list. All changes to an entry's values go through merge_privileges or
 * merge_inherited, which look up or create the entry and normalise what they store.
 */
#include "zdr/client/bodies/grant_list.hpp"

#include <algorithm>

#include "zdr/serialization/containers.hpp"

namespace zdr::client {

namespace {

constexpr std::uint64_t all_ones_value = ~std::uint64_t{0};

} // namespace

// Inserts at the lower bound, which keeps the ids ascending and unique. The returned iterator is
// good only until the next insertion, which may move the storage.
std::vector<access_entry>::iterator grant_list::find_or_insert(std::uint32_t uid, bool& inserted)
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), uid,
                               [](const access_entry& e, std::uint32_t id) { return e.uid < id; });
    inserted = it == entries_.end() || it->uid != uid;
    if (inserted) it = entries_.insert(it, access_entry{uid, 0, 0});
    return it;
}

void grant_list::merge_privileges(std::uint32_t uid, std::uint64_t value)
{
    // Tested before the lookup, so this value creates no entry. Were it merged, its set bit 0
    // would turn the stored privileges into 1, denied.
    if (value == all_ones_value) return;
    bool inserted = false;
    auto it = find_or_insert(uid, inserted);
    // Denied sticks: a stored 1 merged with 6 gives 7, which normalises back to 1, while 2 merged
    // with 4 gives 6.
    it->privileges = normalize_privileges(it->privileges | value);
}

void grant_list::merge_inherited(std::uint32_t uid, std::uint64_t value)
{
    if (value == all_ones_value) return;
    bool inserted = false;
    auto it = find_or_insert(uid, inserted);
    it->inherited_privileges = normalize_privileges(it->inherited_privileges | value);
}

void grant_list::merge(const access_entry& e)
{
    merge_privileges(e.uid, e.privileges);
    merge_inherited(e.uid, e.inherited_privileges);
}

void grant_list::merge(const grant_list& other)
{
    for (const access_entry& e : other.entries_) merge(e);
}

// Swapping with an empty temporary frees the memory, which clear() would keep as capacity.
void grant_list::release() noexcept { std::vector<access_entry>{}.swap(entries_); }

serialization::error_code read_grant_list(serialization::input_span& in, grant_list& list)
{
    std::uint64_t count = 0;
    if (auto ec = serialization::read_varint64(in, count)) return ec;
    if (serialization::count_exceeds_input(count, in.size)) return serialization::error::unexpected_eof;
    list.reserve(list.size() + static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t uid = 0;
        std::uint64_t value = 0;
        if (auto ec = serialization::read_varint32(in, uid)) return ec;
        if (auto ec = serialization::read_varint64(in, value)) return ec;
        // Merged before the second value is read, so input that ends between the two leaves this
        // half applied. Wire order is free, and a user id sent twice has its values ORed together.
        list.merge_privileges(uid, value);
        if (auto ec = serialization::read_varint64(in, value)) return ec;
        list.merge_inherited(uid, value);
    }
    return {};
}

} // namespace zdr::client
