// Table operations against the cluster: creation (with the aggregation entry
// of an aggregated table), alteration and descriptions of many tables. The
// table-wide reads live with the query engine's distributed reads
// (zdr/query/distributed/typed_reads.hpp).
//
// Creation is the entry point of CREATE TABLE and of the batch push's table
// creation:
//
//   zdr::client::create_table_on_ring(handle, arguments)          direct
//   zdr::client::create_table_in_transaction(transaction, arguments)
//
// Every creation, whoever asks for it (the C API's batch push through
// create_table, CREATE TABLE and CREATE AGGREGATED TABLE through the query
// engine), ends in one of these two, so all of them get the same checks:
// a shard size outside valid_shard_size returns 0xc2000018 with nothing
// sent; a table with columns and creation flags bit 0 or 1 must start with
// `$timestamp` (else zdr::api_exception 0xc2000018 "Missing required
// $timestamp column."; an aggregated table is not checked). The columns
// arrive checked (check_column_definitions / check_column_infos). Then
// request 110 goes to the table's node; an existing table gives 0xb1000009,
// or 0 with if-not-exists. An aggregated table then gets its aggregation
// entry ("..ts.{table}.bkt.{0:018}{suffix}", request 186), whose result is
// returned as it is.
//
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zdr/client/bodies/table_definitions.hpp"
#include "zdr/client/bodies/table_reads.hpp"
#include "zdr/client/metadata/table_cache.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/reserved_columns.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

class handle;
class transaction;
class symbol_cache;
class symbol_table_handle;
struct ring_snapshot;

// Shard sizes (milliseconds) a table may have: 1 to the largest 64-bit value
// divided by one million (its nanoseconds fit in 64 bits), or exactly the
// largest 64-bit value (no sharding).
inline constexpr std::int64_t max_bounded_shard_size = INT64_MAX / 1'000'000; // 9,223,372,036,854
[[nodiscard]] constexpr bool valid_shard_size(std::int64_t ms) noexcept
{
    return (ms >= 1 && ms <= max_bounded_shard_size) || ms == INT64_MAX;
}

struct create_table_arguments {
    std::string_view name;                          // may count a terminating zero
    std::int64_t shard_size = 86'400'000;           // ms; see valid_shard_size
    std::uint64_t ttl = 0;                          // 0: none
    std::span<const query::checked_column> columns; // from check_column_definitions / check_column_infos
    bool first_column_is_timestamp = false;         // the definition began with `$timestamp`
    bool if_not_exists = false;
    const aggregation_definition* aggregation = nullptr; // CREATE AGGREGATED TABLE
    std::uint64_t creation_flags = 1;
};

// The flags request 110 carries: 2 for an aggregated table, else the caller's.
[[nodiscard]] std::uint64_t effective_creation_flags(const create_table_arguments& a) noexcept;

// Throws zdr::api_exception (0xc2000018, "Missing required $timestamp
// column.") when the definition must begin with `$timestamp` and does not.
void check_timestamp_column(const create_table_arguments& a);

// The checks every creation runs before anything is sent: the shard size
// (0xc2000018, no message), then check_timestamp_column.
[[nodiscard]] zdr_error_t check_creation_arguments(const create_table_arguments& a);

// The aggregation entry's name of a table with that TTL.
[[nodiscard]] std::string aggregation_entry_name(std::string_view table, std::uint64_t ttl);

[[nodiscard]] zdr_error_t create_table_on_ring(handle& h, const create_table_arguments& a);
[[nodiscard]] zdr_error_t create_table_in_transaction(transaction& tx, const create_table_arguments& a);

// ALTER TABLE outside a transaction: request 153 with the caller's value.
[[nodiscard]] zdr_error_t alter_table(handle& h, std::string_view table, std::uint64_t value);
// The same request inside a transaction: the owner stages the new value
// until the transaction commits; a rollback leaves the table as it was.
[[nodiscard]] zdr_error_t alter_table_in_transaction(transaction& tx, std::string_view table, std::uint64_t value);
// ALTER TABLE ... ADD inside a transaction: request 118 with the columns.
// 0xb1000008 when the table does not exist.
[[nodiscard]] zdr_error_t insert_columns_in_transaction(transaction& tx, std::string_view table,
                                                        std::span<const query::checked_column> columns);

// ALTER TABLE ... DROP COLUMN and RENAME COLUMN inside a transaction:
// requests 148 (the names) and 140 (old and new name pairs).
[[nodiscard]] zdr_error_t remove_columns_in_transaction(transaction& tx, std::string_view table,
                                                        std::span<const std::string> names);
[[nodiscard]] zdr_error_t rename_columns_in_transaction(transaction& tx, std::string_view table,
                                                        std::span<const std::pair<std::string, std::string>> pairs);

// ---------------------------------------------------------------------------
// Descriptions of many tables (request 117, one per table, grouped by node).

struct table_information {
    struct column {
        std::string name; // without a terminating zero
        std::int8_t type = -1;
        std::uint64_t index = 0;
        std::string symbol_table;
        friend bool operator==(const column&, const column&) = default;
    };
    zdr_error_t code = zdr_e_ok; // the table's own result (0xb1000008: no such table)
    std::uint64_t next_index = 0;
    std::uint64_t shard_size = 0;
    std::uint64_t ttl = 0;
    std::vector<column> columns;
    bool aggregated = false;

    [[nodiscard]] const column* find(std::string_view name) const noexcept;
};

// One result per name, in the caller's order. The operation fails as a whole
// (with the remote origin) when any node fails; a table that does not exist
// is not a failure of the operation but the code of its own result.
[[nodiscard]] std::expected<std::vector<table_information>, zdr_error_t>
get_tables_info(handle& h, std::span<const std::string> tables);

// One table's description; its own code when it cannot be had.
[[nodiscard]] std::expected<table_information, zdr_error_t> get_table_info(handle& h, std::string_view table);

// The selected columns' words (their indexes), in the order asked; all
// columns in table order for an empty list; 0xb1000039 for an unknown name.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, zdr_error_t>
select_request_columns(const table_information& info, std::span<const std::string> names);

// ---------------------------------------------------------------------------
// Checked creation, removal and upkeep of tables and entries: creation with
// its checks, removal of an entry with the internal entries that hang off it,
// the kind check, alteration with the cached description dropped, the descriptions of many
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

} // namespace zdr::client
