// The executors of ATTACH TAGS, DETACH TAGS and GET TAGS: the client's tag
// operations through the query port, once per table in the name order of
// the statement's tables, each in a transaction of its own. The first call
// that returns a non-zero code ends the statement with it; the tables
// handled before keep their changes.
//
// ATTACH and DETACH: no table or no tag is 0xc2000018, nothing sent. Every
// tag goes to each table in one call. A pair whose link could not be told
// apart from another's (tag_links.hpp) is refused by the attach itself
// with 0xc2000018; the executor adds "Tag '{}' cannot be attached to '{}':
// its link name would be ambiguous." for the first such pair.
//
// GET TAGS: one string column per table, in the group "", named after the
// table: its tags in order, one row each with the null timestamp; then every
// column is padded with empty strings to the rows of the longest.
#pragma once

#include <string>
#include <vector>

#include "zdr/client/requests/named_id.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::query {

class cluster_operations;
struct statement_context;

struct prepared_tag_change {
    std::vector<named_id> tables; // by name
    std::vector<named_id> tags;   // as written
    bool attach = true;
};

[[nodiscard]] zdr_error_t execute_tag_change(cluster_operations& cluster, const prepared_tag_change& prepared,
                                             statement_context& statement);
[[nodiscard]] zdr_error_t execute_get_tags(cluster_operations& cluster, const std::vector<named_id>& tables,
                                           statement_context& statement);

} // namespace zdr::query
