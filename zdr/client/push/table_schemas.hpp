// Table schemas of a batch push: where each pushed column sits in its table,
// its type and symbol table, the table's shard size and ttl.
//
// Given schemas are checked on their own and against the pushed columns;
// for tables that may be created they are also compared with the existing
// table. Without given schemas they are inferred from the tables'
// descriptions (one fetch for the whole batch) into storage of three arrays
// (schemas, column entries, symbol table names), which may be handed back to
// the caller through the handle's objects tracker.
//
// Every check throws zdr::api_exception (0xc2000018) with a message naming
// the element; lookups and creation return their failure codes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "zdr/client/metadata/table_cache.hpp"
#include "zdr/client/push/shard_request.hpp"
#include "zdr/zdr_api.h"

namespace zdr::client {

class handle;

// The ttl value that stands for "the table's current ttl" (milliseconds).
inline constexpr std::int64_t ttl_placeholder = 9223372036854;

// The push's view of a table's description (columns sorted by name).
[[nodiscard]] push_table_description make_push_description(const table_metadata& metadata);
[[nodiscard]] push_table_description make_push_description(const table_schema& schema);

// Inferred schemas: the records, the column entries of all tables and the
// symbol table names, freed as a whole.
struct table_schema_storage {
    std::vector<zdr_exp_batch_push_table_schema_t> schemas;
    std::vector<zdr_exp_batch_push_column_schema_t> columns;
    std::vector<char> symbol_tables;
};

// The schemas a push works with: the caller's (storage empty) or inferred
// ones; writable, so that ttl placeholders can be replaced.
struct push_schemas {
    zdr_exp_batch_push_table_schema_t* schemas = nullptr;
    std::unique_ptr<table_schema_storage> storage;

    [[nodiscard]] std::span<const zdr_exp_batch_push_table_schema_t> view(std::size_t count) const
    {
        return {schemas, count};
    }
};

// Column j of table i must exist in the description with the same type (a
// string column may feed a symbol column; a column of type -1 has no rows).
void check_table_columns_against_description(const zdr_exp_batch_push_table_t& table, std::uint64_t table_index,
                                             const push_table_description& description);

// Whether a push infers its schemas from the tables' descriptions (no
// schemas given).
[[nodiscard]] inline bool schemas_inferred(const zdr_exp_batch_push_table_schema_t** argument) noexcept
{
    return argument == nullptr || *argument == nullptr;
}

// The descriptions an inferred-schema push works from: one fetch for all the
// tables (every table name must be a valid pointer), in order.
using fetched_descriptions = std::expected<std::vector<table_schema>, zdr_error_t>;
[[nodiscard]] fetched_descriptions fetch_push_descriptions(handle& h,
                                                           std::span<const zdr_exp_batch_push_table_t> tables);

// The inferred schemas from descriptions fetched beforehand (the fetch's
// failure is returned), with the checks exp_batch_push_check_schemas makes.
[[nodiscard]] zdr_error_t infer_schemas(std::span<const zdr_exp_batch_push_table_t> tables,
                                        const fetched_descriptions& fetched, push_schemas& out);

// The schemas to use, or a failure code.
[[nodiscard]] zdr_error_t exp_batch_push_check_schemas(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                                       const zdr_exp_batch_push_table_schema_t** argument,
                                                       push_schemas& out);

// Replaces every ttl placeholder with the table's ttl (x 1000), or 0 when
// the lookup gives a non-failure code other than 0.
[[nodiscard]] zdr_error_t fill_schema_ttls(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                           zdr_exp_batch_push_table_schema_t* schemas, bool use_cache);

// Creates the tables with `creation` 1 whose lookup fails: "$timestamp"
// first, then the schema's entries in `index` order.
[[nodiscard]] zdr_error_t create_missing_tables(handle& h, std::span<const zdr_exp_batch_push_table_t> tables,
                                                const zdr_exp_batch_push_table_schema_t* schemas);

// The objects tracker's label of handed-back schemas: zdr_release gives back
// what carries it.
inline constexpr char table_schemas_label[] = "zdr_exp_batch_push table_schemas";

// Hands the storage to the handle's objects tracker under the address of
// the first schema (table_schemas_label).
void track_table_schemas(handle& h, std::unique_ptr<table_schema_storage> storage);

} // namespace zdr::client
