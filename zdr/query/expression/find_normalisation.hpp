// The operations on a parsed FIND request that run before it is resolved:
// finding `$table` in tag names, joining adjacent literal parts of each tag
// name (so that 'a' || 'b' names the tag "ab" in one part), and hashing
// tag names and whole requests for maps keyed by requests.
//
// Hashes (64-bit unsigned, wrapping): FNV-1a 64 over bytes (basis
// 0xcbf29ce484222325, prime 0x100000001b3), members combined as
//   h = h xor (p + (h << 6) + (h >> 2) + 0x9e3779b9)
// with the 32-bit constant.
//   tag parts  FNV-1a of the 8 bytes of the part count (low byte first),
//              then per part: a literal's FNV-1a, the `$table` identifier's
//              column-reference hash, 0 for a valueless part
//   criteria   FNV-1a of the 8 bytes of the criteria count, then per
//              criterion: TAG its parts hash; NOT TAG (parts hash +
//              0x4c842754025df70) xor 0xaf63bd4c8601b7df; TYPE the FNV-1a of
//              its byte; PREFIX, SUFFIX the FNV-1a of their text
//   request    the criteria hash combined with the FNV-1a of the one byte
//              of `recursive`
// A valueless criterion raises std::bad_variant_access everywhere here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zdr/query/expression/find_request.hpp"

namespace zdr::query {

[[nodiscard]] bool has_table_tag_part(const std::vector<find_request::criterion>& criteria);

void merge_literal_tag_parts(std::vector<find_request::tag_part>& parts);
void merge_literal_tag_parts_of_request(std::vector<find_request::criterion>& criteria);

[[nodiscard]] std::uint64_t fnv1a_bytes(std::string_view bytes) noexcept;
[[nodiscard]] std::uint64_t hash_tag_parts(const std::vector<find_request::tag_part>& parts) noexcept;
[[nodiscard]] std::uint64_t hash_find_criteria(const std::vector<find_request::criterion>& criteria);
[[nodiscard]] std::uint64_t hash_find_request(const find_request& request);

// For hash maps keyed by requests.
struct find_request_hash {
    [[nodiscard]] std::size_t operator()(const find_request& r) const { return hash_find_request(r); }
};

} // namespace zdr::query
