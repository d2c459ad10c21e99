// Table operations of a client handle: creation with its checks, removal of
// an entry with the internal entries that hang off it, the kind check,
// alteration with the cached description dropped, the descriptions of many
// tables at once, bucket storage names and NUKE BUCKET.
//
// Entry points:
//   CREATE TABLE (query engine) and the batch push's creation of a missing
//   table call create_table(handle, table, shard size, ttl, columns,
//   if-not-exists); the batch push's schema step calls
//   fetch_table_descriptions(handle, tables).
//
// Removal order (remove_entry): the entry's type is asked first (for "any",
// tag and timeseries); a type other than the expected one ends the removal
// with 0xb1000022 before anything is removed. Then a tag's links ("..tag.'{}'."
// prefix) or a timeseries' cached description and buckets go, then the entry
// itself, then the tag links pointing at it (".'{}'.tag" suffix).
//
// A table's buckets are the entries "..ts.{table}.bkt.{18 digits}..." whose
// table part (up to the last ".bkt.") is exactly the table's name: dropping
// table "a" leaves the buckets of tables "a.bktX" and "a.bkt.b" alone. They
// are removed with one prefix removal on every node when no other table's
// buckets share the prefix "..ts.{table}.bkt.", one by one otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/client/metadata/table_cache.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/client/tables/table_request_bodies.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;
class transaction;

// Creates a table from a column list (`$timestamp`, when given, first; a null
// or empty symbol table means none). An invalid shard size (valid_shard_size)
// returns 0xc2000018; an empty list throws zdr::api_exception 0xc2000018
// "columns info must not be empty."; `$timestamp` in any later place throws
// 0xc2000018 "$timestamp column must be first."; the reserved-column checks'
// failure is returned. Otherwise the table is created through
// create_table_on_ring (option word 1); an existing table gives 0xb1000009,
// or 0 with `if_not_exists`.
//
// The overloads below hand already checked columns to the same creation
// (create_table_on_ring / create_table_in_transaction), which checks the
// shard size and the `$timestamp` rule for every caller.
[[nodiscard]] zdr_error_t create_table(handle& h, const named_id& table, std::int64_t shard_size, std::uint64_t ttl,
                                       std::span<const column_info_text> columns, bool if_not_exists);

// The creation request inside the caller's transaction, with its option word.
[[nodiscard]] zdr_error_t create_table_in_transaction(transaction& tx, const named_id& table, std::int64_t shard_size,
                                                      std::uint64_t ttl, std::span<const query::checked_column> columns,
                                                      bool first_is_timestamp, bool if_not_exists,
                                                      std::uint64_t option_word);

// An aggregated table inside the transaction: no sharding, `$timestamp`
// first, option word 1, then its aggregation entry.
[[nodiscard]] zdr_error_t create_aggregated_table(transaction& tx, const named_id& table, std::uint64_t ttl,
                                                  std::span<const query::checked_column> columns, bool if_not_exists,
                                                  const aggregation_definition& aggregation);

// Entry types the removal tells apart (-1: any type).
inline constexpr std::int8_t any_entry_type = -1;
inline constexpr std::int8_t tag_entry_type = 5;
inline constexpr std::int8_t timeseries_entry_type = 18;

// Removes the entry and what hangs off it (see above). DROP TABLE passes 18.
// 0xc200001c for an invalid handle; 0xb1000008 when the entry does not exist.
[[nodiscard]] zdr_error_t remove_entry(handle* h, const named_id& entry, std::int8_t expected_type);

// The entry's type byte as its node answers it (request 46).
[[nodiscard]] std::pair<std::int8_t, zdr_error_t> entry_type_of(handle* h, const named_id& entry);

// 0 when the table's description (through the cache) says plain or
// aggregated table, 0xc2000018 for another kind; a description that cannot
// be read returns that failure.
[[nodiscard]] zdr_error_t check_table_kind(handle& h, const named_id& table);

// Runs the kind check, then `send` (the alteration request, on the handle or
// inside a transaction); on success the table's cached description is
// dropped. A failure of either is returned.
[[nodiscard]] zdr_error_t alter_table(handle& h, const named_id& table, const std::function<zdr_error_t()>& send);
// The same with the table-alteration request (153) sent on the handle.
[[nodiscard]] zdr_error_t alter_table(handle& h, const named_id& table, std::uint64_t value);

// One schema per table in the order given, or the first failure (a table
// that does not exist fails the call with 0xb1000008).
[[nodiscard]] std::expected<std::vector<table_schema>, zdr_error_t>
fetch_table_descriptions(handle& h, std::span<const named_id> tables);

// The entry where a bucket is stored: the bucket's name followed by the
// storage suffix of its table (nothing for a table without ttl), the table
// read past the cache. 0xc200001c for an invalid handle; the read's failure.
[[nodiscard]] std::pair<zdr_error_t, named_id> bucket_storage_entry(handle* h, const named_id& bucket);

// NUKE BUCKET: writes `content` into the bucket's storage entry. With an
// empty content, the storage entry's own content names a bucket whose
// table's entry content is written instead; a text that names no table is
// logged ("could not parse {} properly") and refused with 0xc2000018.
[[nodiscard]] zdr_error_t nuke_bucket(handle* h, std::string_view content, const named_id& bucket);

// The byte count hashed for a C name: its length bounded to 1024, plus one;
// 0 for a null pointer.
[[nodiscard]] std::size_t checked_strnlen_plus1(const char* name) noexcept;

} // namespace zdr::client
