// The node double's batch push (operations 144, 145 and 146): rows stored
// per table and shard, read back by tests.
//
// A push request names a shard bucket entry ("..ts.{table}.bkt.{start}...");
// its rows are appended to that entry of the node's entry_store, so the
// entry store's transactions decide what is visible: rows pushed inside a
// transaction stay staged until the transaction commits that bucket, and go
// with a rollback. Each row's time is the shard start plus its offset (for
// an unsliced table, the offset itself); each pushed column's values land in
// the table column of the index the request gives. A truncate request
// (145) first removes the bucket's rows inside its pieces. A node whose
// parameters say not to keep pushed rows decodes and checks every request
// the same way and acknowledges it without storing anything.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tests/support/node/entry_store.hpp"

namespace zdr::test::node {

class node_core;

// One stored cell: none, int64 (also symbol codes), double, bytes, time.
using pushed_cell =
    std::variant<std::monostate, std::int64_t, double, std::string, std::pair<std::int64_t, std::int64_t>>;

struct pushed_row {
    std::int64_t shard_start = 0; // milliseconds
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::vector<pushed_cell> cells; // by column index
};

// The committed rows of `table` on this node, bucket by bucket (buckets in
// name order, rows in stored order).
[[nodiscard]] std::vector<pushed_row> pushed_rows(node_core& node, std::string_view table);

// The property maps (request contexts) of the push requests this node
// received since the last call, oldest first (the latest few thousand);
// the call forgets them. Nodes keep them only while
// keep_push_request_properties(true) is in force (for every node of the
// process; off at start).
void keep_push_request_properties(bool keep) noexcept;
[[nodiscard]] std::vector<std::map<std::string, std::string>> push_request_properties(node_core& node);

// The shard start of the bucket entry `name` of `table` ("..ts.{table}.bkt."
// and the start); none when the name is no bucket of that table.
[[nodiscard]] std::optional<std::int64_t> pushed_bucket_shard(std::string_view name, std::string_view table);

// The shard starts of the committed buckets of `table` that hold rows, in
// no particular order, without decoding the rows.
[[nodiscard]] std::vector<std::int64_t> pushed_shard_starts(node_core& node, std::string_view table);

// The committed buckets of `table` by name with their stamps (entry::stamp),
// in no particular but repeatable order, nothing copied: equal lists, equal
// pushed rows.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> pushed_bucket_stamps(node_core& node,
                                                                                      std::string_view table);

// Rewrites the committed rows of `table` on this node: `edit` gets every
// bucket's rows grouped by shard start (rows in stored order) and may erase
// or change them; each shard's rows are then written back into its first
// bucket (any further bucket of the same start is emptied). Nothing is
// written when `edit` throws.
void edit_pushed_rows(node_core& node, std::string_view table,
                      const std::function<void(std::map<std::int64_t, std::vector<pushed_row>>&)>& edit);

// Changes the rows of `table` on this node for transaction `txn` (not all
// zero), bucket by bucket as the transaction sees them: `edit` gets one
// bucket's rows and its shard start and answers how many rows it changed.
// Each bucket with a non-zero count gets its new rows staged under `txn`
// (committed or dropped by the transaction's state requests); the result
// lists those buckets by name with their counts, in name order. When `edit`
// throws nothing is staged; when a bucket cannot be staged (another
// transaction holds a staged change of it) the buckets staged by this call
// are rolled back and the error returned.
struct staged_bucket {
    std::string name;
    std::uint64_t count = 0;
};
[[nodiscard]] error_code
stage_pushed_rows(node_core& node, std::string_view table, const zdr::uuid& txn,
                  const std::function<std::uint64_t(std::vector<pushed_row>&, std::int64_t)>& edit,
                  std::vector<staged_bucket>& staged);

// Whether a transaction other than `txn` (all zero: any) holds staged rows
// of `table` on any node of the ring: a push not yet committed, or a
// DELETE's or UPDATE's rewrite. Removing the table then conflicts with it,
// or the rows would be committed into a table that is gone.
[[nodiscard]] bool table_rows_staged(const node_core& node, std::string_view table, const zdr::uuid& txn);

// Push requests this node accepted so far, by operation code.
[[nodiscard]] std::uint64_t push_requests(node_core& node, std::uint16_t operation);

} // namespace zdr::test::node
