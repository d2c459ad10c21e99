/*
 * The C API of the zandora client library: the entry points the feed handler
 * calls and the records of the batch push.
 *
 * Conventions
 *  - Every entry point returns a zdr_error_t: 0 on success, a failure when
 *    zdr::is_failure() says so (its severity bits are not 0).
 *  - A handle is opaque. zdr_open creates it, zdr_close destroys it; every
 *    other entry point takes it first and answers 0xc200001c ("The handle is
 *    invalid.") for a handle it does not recognise.
 *  - OUT marks a parameter written by the call.
 *  - Records are owned by the caller and only read during the call: when a
 *    call returns, the caller may change or free every record and buffer it
 *    passed in (the batch push included, whatever its mode).
 *  - A handle may be used by several threads at once, except zdr_close, which
 *    must not run while another thread uses the handle.
 *
 * The API lives inside the executable; nothing is exported.
 */
#pragma once

#include <stdint.h>

#include "zdr/sys/result_code.hpp"
#include "zdr/time/timespec.hpp"

namespace zdr::client {
class handle;
}

/* A connection to a cluster (zdr::client::handle behind the pointer). */
typedef zdr::client::handle* zdr_handle_t;

/* The result of a statement (its columns and rows); owned by the caller. */
typedef struct zdr_query_result zdr_query_result_t;

typedef int32_t zdr_protocol_t;            /* 0 is the only protocol */
typedef int32_t zdr_compression_t;         /* 0 none, 1 fast, 3 balanced (2 is not available) */
typedef int32_t zdr_parquet_compression_t; /* 0 Snappy, 1 Gzip, 2 Brotli, 3 Zstandard, 4 LZ4, 5 none */
typedef int32_t zdr_encryption_t;          /* 0 none, 2 sealed channel (1 is not available) */

/* The Parquet level that stands for "the codec's default level". */
#define ZDR_PARQUET_DEFAULT_LEVEL ((int32_t)0x80000000)

/* ---------------------------------------------------------------------------
 * Batch push records. Layouts are exact: every field has a fixed width and
 * the order shown.
 * ------------------------------------------------------------------------- */

typedef enum zdr_exp_batch_push_mode_t : int32_t {
    zdr_exp_batch_push_transactional = 0,
    zdr_exp_batch_push_truncate = 1,
    zdr_exp_batch_push_fast = 2,
    zdr_exp_batch_push_async = 3
} zdr_exp_batch_push_mode_t;

/* Bits of zdr_exp_batch_options_t::push_flags; any other bit is refused. */
#define ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH ((uint64_t)1)
#define ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH ((uint64_t)2)

typedef struct zdr_exp_batch_options_t {
    zdr_exp_batch_push_mode_t mode;
    uint64_t push_flags;
} zdr_exp_batch_options_t;

typedef enum zdr_exp_batch_deduplication_mode_t : int32_t {
    zdr_exp_batch_deduplication_disabled = 0,
    zdr_exp_batch_deduplication_drop = 1,
    zdr_exp_batch_deduplication_upsert = 2
} zdr_exp_batch_deduplication_mode_t;

typedef enum zdr_exp_batch_creation_mode_t : int32_t {
    zdr_exp_batch_dont_create = 0,   /* the table must exist */
    zdr_exp_batch_create_missing = 1 /* created from its schema when absent */
} zdr_exp_batch_creation_mode_t;

/* Column type codes; -1 is "uninitialized" (allowed only without rows). */
typedef enum zdr_column_type_t : int32_t {
    zdr_column_type_uninitialized = -1,
    zdr_column_type_double = 0,
    zdr_column_type_blob = 1,
    zdr_column_type_int64 = 2,
    zdr_column_type_timestamp = 3,
    zdr_column_type_string = 4,
    zdr_column_type_symbol = 5 /* refused in a push: symbols are pushed as strings */
} zdr_column_type_t;

/* One value of a string column (UTF-8, not NUL-terminated). */
typedef struct zdr_string_t {
    const char* data;
    uint64_t length;
} zdr_string_t;

/* One value of a blob column. */
typedef struct zdr_blob_t {
    const void* content;
    uint64_t content_length;
} zdr_blob_t;

typedef struct zdr_time_range_t {
    zdr_timespec_t begin;
    zdr_timespec_t end;
} zdr_time_range_t;

/* One column: `data` points at row_count values of the type:
 * double, zdr_blob_t, int64_t, zdr_timespec_t or zdr_string_t. */
typedef struct zdr_exp_batch_push_column_t {
    const char* name;
    zdr_column_type_t data_type;
    const void* data;
} zdr_exp_batch_push_column_t;

typedef struct zdr_exp_batch_push_table_data_t {
    uint64_t row_count;
    uint64_t column_count;
    const zdr_timespec_t* timestamps; /* row_count values, or null */
    const zdr_exp_batch_push_column_t* columns;
} zdr_exp_batch_push_table_data_t;

typedef struct zdr_exp_batch_push_table_t {
    const char* name;
    zdr_exp_batch_push_table_data_t data;
    const zdr_time_range_t* truncate_ranges; /* read in the truncate mode only */
    uint64_t truncate_range_count;
    zdr_exp_batch_deduplication_mode_t options;
    const char* const* where_duplicate; /* read only when options is not 0 */
    uint64_t where_duplicate_count;
    zdr_exp_batch_creation_mode_t creation;
} zdr_exp_batch_push_table_t;

typedef struct zdr_exp_batch_push_column_schema_t {
    zdr_column_type_t data_type;
    uint64_t index;
    const char* symtable; /* symbol columns only, else null */
    const char* name;
} zdr_exp_batch_push_column_schema_t;

/* The ttl value that keeps a table's current time to live. */
#define ZDR_EXP_BATCH_KEEP_TTL ((int64_t)9223372036854LL)

typedef struct zdr_exp_batch_push_table_schema_t {
    int64_t shard_size; /* milliseconds */
    int64_t ttl;        /* milliseconds */
    const zdr_exp_batch_push_column_schema_t* columns;
    uint64_t column_count;
} zdr_exp_batch_push_table_schema_t;

/* ---------------------------------------------------------------------------
 * Entry points.
 * ------------------------------------------------------------------------- */

extern "C" {

/* Creates a handle. OUT handle. Protocol 0 only (else 0xa3000004, no handle). */
zdr_error_t zdr_open(zdr_handle_t* handle, zdr_protocol_t protocol);

/* Connects the handle to the cluster named by `uri` ("zdr://host:port,..."). */
zdr_error_t zdr_connect(zdr_handle_t handle, const char* uri);

/* Destroys the handle and everything it holds. */
zdr_error_t zdr_close(zdr_handle_t handle);

/* Request time-out in milliseconds, at least 1000, kept in whole seconds. */
zdr_error_t zdr_option_set_timeout(zdr_handle_t handle, int32_t timeout_ms);

/* Number of network threads; 0 asks for half the hardware threads. Only before zdr_connect. */
zdr_error_t zdr_option_set_client_max_parallelism(zdr_handle_t handle, uint64_t thread_count);

/* Soft limit of connections per node address, 2 to 100000. */
zdr_error_t zdr_option_set_connection_per_address_soft_limit(zdr_handle_t handle, uint64_t limit);

zdr_error_t zdr_option_set_compression(zdr_handle_t handle, zdr_compression_t compression);
zdr_error_t zdr_option_set_parquet_compression(zdr_handle_t handle, zdr_parquet_compression_t codec);
zdr_error_t zdr_option_set_parquet_compression_level(zdr_handle_t handle, zdr_parquet_compression_t codec,
                                                     int32_t level);
zdr_error_t zdr_option_set_encryption(zdr_handle_t handle, zdr_encryption_t encryption);

/* Key texts as printed by the cluster's key tools. The secret is held only
 * as a decoded key and wiped when replaced or freed. */
zdr_error_t zdr_option_set_cluster_public_key(zdr_handle_t handle, const char* public_key);
zdr_error_t zdr_option_set_user_credentials(zdr_handle_t handle, const char* user_name, const char* user_secret);

/* Runs one statement. OUT result: null on failure, else owned by the caller. */
zdr_error_t zdr_query(zdr_handle_t handle, const char* query, zdr_query_result_t** result);

/* Attaches `tag` to the entry `alias`. */
zdr_error_t zdr_attach_tag(zdr_handle_t handle, const char* alias, const char* tag);

/* Pushes every row of `table_count` tables. `table_schemas`: null (none given,
 * none wanted); pointer to null (OUT: the inferred schemas, owned by the
 * handle); pointer to non-null (the schemas of the tables, in table order). */
zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode,
                                            const zdr_exp_batch_push_table_t* tables,
                                            const zdr_exp_batch_push_table_schema_t** table_schemas,
                                            uint64_t table_count);

} /* extern "C" */

namespace zdr::api {

// The names the library's C++ code uses for the batch-push records.
using push_table_record = zdr_exp_batch_push_table_t;
using push_column_record = zdr_exp_batch_push_column_t;

} // namespace zdr::api
