// The tags of many entries at once, from every node.
//
// A tag attached to an entry is the link entry "..tag.'<tag>'.'<entry>'.tag",
// placed on the ring by the digest of its own name, so the links of one
// entry lie on any node. get_tag_links asks every node, for every candidate,
// for its local entries whose names end with the candidate's link suffix
// ".'<entry>'.tag" (affix listing, request 10: the suffix, kind 2, 0, no
// limit, flag clear). The request of one candidate is encoded once and
// shared by the carrier requests of all nodes; all requests for one node
// travel in one batch, so a call costs one round trip per node whatever the
// number of candidates. The replies of a candidate carry its client id (the
// candidate's position on every node).
//
// Merging one node's replies, in order: a node without any matching entry
// answers "entry not found", which adds nothing; any other failure ends the
// call with it. The content is an entry list; each link name that splits
// into (tag, entry), with the entry being the candidate asked for, appends
// the tag to that entry's list under the map's lock. A link of another
// entry whose name merely ends like the candidate's, or a name that is no
// link, is skipped (logged at debug level). A tag stored on two nodes is
// listed twice. Entries without any link are absent from the map.
#pragma once

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "zdr/query/distributed/statement_ring.hpp"
#include "zdr/query/find_entries.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

using tag_link_map = std::unordered_map<std::string, std::vector<std::string>>;

// An empty candidate list sends nothing. When building the requests fails,
// `messages` gets "Could not prepare batch to get tags from entry.".
[[nodiscard]] std::expected<tag_link_map, zdr_error_t> get_tag_links(client::handle& h,
                                                                     const chord::ring_vector* statement_ring,
                                                                     const std::vector<found_entry>& candidates,
                                                                     std::vector<std::string>& messages);

} // namespace zdr::query
