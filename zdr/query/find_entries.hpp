// What a FIND request finds: entries of the cluster (name and kind), and,
// for a request with `$table` in a tag name, the entries found for each
// table of the statement.
//
// Entries order by name bytes (unsigned, the shorter first on a common
// prefix), then by kind; a name is held without a terminating zero byte.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zdr::query {

// Kind codes of the entries a FIND meets.
inline constexpr std::uint8_t entry_kind_blob = 0;
inline constexpr std::uint8_t entry_kind_integer = 1;
inline constexpr std::uint8_t entry_kind_hset = 2;
inline constexpr std::uint8_t entry_kind_tag = 5;
inline constexpr std::uint8_t entry_kind_tag_leaf = 7;
inline constexpr std::uint8_t entry_kind_deque = 8;
inline constexpr std::uint8_t entry_kind_double = 10;
inline constexpr std::uint8_t entry_kind_timestamp = 11;
inline constexpr std::uint8_t entry_kind_string = 12;
inline constexpr std::uint8_t entry_kind_stream = 17;
inline constexpr std::uint8_t entry_kind_table = 18;

struct found_entry {
    std::string name;
    std::uint8_t type = 255;

    friend auto operator<=>(const found_entry&, const found_entry&) = default;
    friend bool operator==(const found_entry&, const found_entry&) = default;
};

struct find_result {
    std::vector<found_entry> entries;
    // By table name; empty without a `$table` criterion.
    std::unordered_map<std::string, std::vector<found_entry>> groups;
};

// Appends the sorted `run` to the sorted `into`, keeping the whole sorted
// (equal entries stay, the earlier ones first).
void merge_found_entries(std::vector<found_entry>& into, const std::vector<found_entry>& run);

} // namespace zdr::query
