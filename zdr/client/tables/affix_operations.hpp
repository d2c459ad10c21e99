// Counting, removing and listing entries by name affix (or type) on every
// node of the ring.
//
// Requests (their bodies are client/bodies/entry_requests.hpp's; strings go
// as given, the caller decides whether a name's terminating zero byte is part
// of the affix): 15 counts by affix, 183 removes by affix, 10 lists by affix,
// 18 by entry type and 102 by prefix and suffix.
//
// Count: every node gets one request per affix (client id = the affix's
// position); the values of every node are added per affix. Remove: one
// request per node; a node with nothing to remove (0xb1000008) is no failure.
// List: every node's names merged into one sorted list without repeats, cut
// to the maximum count; nothing anywhere is 0xb1000008.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zdr/chord/node_info.hpp"
#include "zdr/client/requests/entry_list.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;

inline constexpr std::uint8_t affix_prefix = 1;
inline constexpr std::uint8_t affix_suffix = 2;

// One count per affix, in the caller's order.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, zdr_error_t> affix_count(handle& h, std::uint8_t affix_type,
                                                                                 std::span<const std::string> affixes,
                                                                                 std::uint64_t count_limit,
                                                                                 bool first_flag, bool second_flag);

[[nodiscard]] zdr_error_t remove_affix(handle& h, std::uint8_t affix_type, std::string_view affix);

// `list` must be empty (0xc2000018 otherwise). A maximum count below 1
// (list_by_affix, list_by_prefix_and_suffix) or negative (list_by_type,
// where 0 means no limit) is 0xc2000018.
[[nodiscard]] zdr_error_t list_by_affix(handle& h, std::uint8_t affix_type, std::string_view affix,
                                        std::int64_t max_count, entry_list& list, bool flag);
// The listing by affix on the nodes of a ring snapshot the caller holds (a
// transaction's): at most `max_count` records (at least 1); an empty ring is
// 0xd2000012.
[[nodiscard]] zdr_error_t list_by_affix_on_ring(handle& h, const std::vector<chord::arc>& ring, std::uint8_t affix_type,
                                                std::string_view affix, std::uint64_t max_count, entry_list& list,
                                                bool flag = false);
[[nodiscard]] zdr_error_t list_by_type(handle& h, entry_list& list, std::uint8_t entry_type, std::int64_t max_count);
[[nodiscard]] zdr_error_t list_by_prefix_and_suffix(handle& h, std::uint8_t affix_type, std::string_view prefix,
                                                    std::string_view suffix, std::int64_t max_count, entry_list& list,
                                                    bool flag);

} // namespace zdr::client
