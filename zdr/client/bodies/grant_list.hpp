// Grant lists: the access entries of one entry, one per user, as the rights
// reads (request 17) answer them and the inherited-rights update (request 101)
// sends them. Tag operations merge the lists of several tags into one.
//
// Wire form (varints are unsigned LEB128):
//
//   varint64 count; per user: user id (varint32), privileges (varint64),
//   inherited privileges (varint64)
//
// A count larger than ten times the bytes left after it is refused with
// serialization error 2 before anything is allocated.
//
// Entries are kept ascending by user id, one per user. A stored value is
// normalised: exactly 1 (denied) when bit 0 is set, else its low 20 bits.
// The two values of an entry merge each on its own: an all-ones value (never
// stored by a node) changes nothing, so a user whose privileges arrive as all
// ones still gets its inherited privileges.
#pragma once

#include <cstdint>
#include <vector>

#include "zdr/serialization/reader.hpp"

namespace zdr::client {

// Privileges as they travel: DENIED (bit 0) alone means exactly 1; without it
// only the 20 low bits count.
[[nodiscard]] constexpr std::uint64_t normalize_privileges(std::uint64_t v) noexcept
{
    return (v & 1u) ? 1u : (v & 0xFFFFFu);
}

struct access_entry {
    std::uint32_t uid = 0;
    std::uint64_t privileges = 0;
    std::uint64_t inherited_privileges = 0;

    friend bool operator==(const access_entry&, const access_entry&) = default;
};

class grant_list {
public:
    [[nodiscard]] const std::vector<access_entry>& entries() const noexcept { return entries_; }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
    void reserve(std::size_t n) { entries_.reserve(n); }

    // ORs `value` into the user's privileges and normalises the result; a
    // user without an entry gets one (privileges `value` normalised,
    // inherited 0). The all-ones value changes nothing.
    void merge_privileges(std::uint32_t uid, std::uint64_t value);
    // The same on the inherited privileges (a new entry: privileges 0).
    void merge_inherited(std::uint32_t uid, std::uint64_t value);
    // Both values of `e`, privileges first.
    void merge(const access_entry& e);
    // Every entry of `other`, in order.
    void merge(const grant_list& other);
    // Empties the list and frees its storage.
    void release() noexcept;

private:
    std::vector<access_entry>::iterator find_or_insert(std::uint32_t uid, bool& inserted);
    std::vector<access_entry> entries_;
};

// Decodes a grant list and merges it into `list`; what was merged before a
// failure stays. Truncated input or an implausible count: serialization
// error 2.
[[nodiscard]] serialization::error_code read_grant_list(serialization::input_span& in, grant_list& list);

} // namespace zdr::client
