// FIND resolution: the entries of the cluster that satisfy every criterion
// of a request.
//
// The cluster has no "find" operation. The resolution estimates what each
// positive selector (literal tag, PREFIX, SUFFIX) would yield (approximate
// counts of the tag-link prefixes "..tag.'<tag>'." and of the affixes),
// fetches the candidates through the most selective one (the entries a tag
// links to, with their kinds read in one batch per node; or the affix
// listing), and applies every other criterion on the client: kinds, the
// affix not used, and the tags of all candidates (tag_link_requests.hpp,
// one batch per node).
//
// Preparation refuses, with a message for the user:
//   RECURSIVE with more than one criterion     "Recursive FIND request does
//                                              not support conjunctions."  0xf3000011
//   two PREFIX or two SUFFIX                   "FIND request does not support
//                                              multiple prefixes or suffixes." 0xf3000011
//   no literal TAG, PREFIX or SUFFIX           "FIND requests must contain at
//                                              least one of: literal tag,
//                                              prefix, suffix."            0xc2000042
//   an empty tag name, or one holding a zero   "FIND request with an empty tag
//   byte (no link can be named after it)       name." / "FIND request with a
//                                              zero byte in a tag name."   0xc2000042
//   the smallest estimate above the handle's   "FIND request needs to query at
//   maximum cardinality                        least {} aliases, but the client
//                                              has a maximum cardinality of {}." 0xb2000040
// An estimate of 0 gives the empty result at once. The counts are asked with
// a limit one above the maximum cardinality, so that an estimate above it
// shows even from a node that stops counting at the limit; every listing is
// bounded by the maximum cardinality. A driving tag that does not exist, and
// an affix listing that finds nothing, give no candidates.
//
// RECURSIVE (a single TAG criterion): candidates that are tags are expanded
// in turn, each tag once; an entry reached through several tags is listed
// once for each.
//
// `$table` in a tag name (TAG or NOT TAG): the candidate that passes the
// literal criteria is also tested for each statement table N with every
// `$table` spelled N; it joins the group of each table it matches.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/find_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

// The handle's FIND settings (a handle extension): the largest number of
// entries one FIND may estimate or list.
struct find_settings {
    static constexpr std::uint64_t default_max_cardinality = 100003;
    std::atomic<std::uint64_t> max_cardinality{default_max_cardinality};
};

// `request` has its literal tag parts joined already. Entries are sorted.
[[nodiscard]] std::expected<find_result, zdr_error_t>
execute_find(client::handle& h, const chord::ring_vector* statement_ring, const find_request& request,
             std::span<const std::string> tables, std::vector<std::string>& messages);

} // namespace zdr::query
