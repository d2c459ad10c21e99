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
 * The API lives inside the executable; nothing is exported. The header is
 * plain C; C++ callers get the same records and functions, with the library's
 * C++ names for some of them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <compare>
/* C++ fixes the width of the enumerations; a C compiler gives them the type
 * their values need (an int-sized type; the result codes are apart). */
#define ZDR_ENUM_BASE(type) : type
/* C++ zero-initialises the fields of a default-made record. */
#define ZDR_ZERO_INIT = 0
#else
#define ZDR_ENUM_BASE(type)
#define ZDR_ZERO_INIT
#endif

/* Layouts that C and C++ callers must see alike are checked where they are
 * declared, in C++ and C11 by their static assertions; before C11, by an
 * array type whose size is negative when the condition fails. */
#if defined(__cplusplus)
#define ZDR_STATIC_ASSERT(condition, why) static_assert(condition, why)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZDR_STATIC_ASSERT(condition, why) _Static_assert(condition, why)
#else
#define ZDR_STATIC_ASSERT_NAME_(line) zdr_static_assert_line_##line
#define ZDR_STATIC_ASSERT_NAME(line) ZDR_STATIC_ASSERT_NAME_(line)
#define ZDR_STATIC_ASSERT(condition, why) typedef char ZDR_STATIC_ASSERT_NAME(__LINE__)[(condition) ? 1 : -1]
#endif

/* Result codes: an unsigned 32-bit value, bits 28-31 the origin, bits 24-27
 * the severity (0: not a failure), bits 0-15 the number; 0 is success. C++
 * has them as enumerations of fixed width; C, whose enumerators must fit an
 * int, as constants of the same names and values (zdr_api_codes.h). */
#ifdef __cplusplus
typedef enum zdr_error_origin_t ZDR_ENUM_BASE(uint32_t){
    zdr_e_origin_protocol = 0xa0000000u,     zdr_e_origin_operation = 0xb0000000u,
    zdr_e_origin_input = 0xc0000000u,        zdr_e_origin_connection = 0xd0000000u,
    zdr_e_origin_system_local = 0xe0000000u, zdr_e_origin_system_remote = 0xf0000000u,
} zdr_error_origin_t;

typedef enum zdr_error_severity_t ZDR_ENUM_BASE(uint32_t){
    zdr_e_severity_info = 0x00000000u,
    zdr_e_severity_warning = 0x01000000u,
    zdr_e_severity_error = 0x02000000u,
    zdr_e_severity_unrecoverable = 0x03000000u,
} zdr_error_severity_t;

typedef enum zdr_error_t ZDR_ENUM_BASE(uint32_t){
    zdr_e_ok = 0x00000000u,

    /* protocol between client and server */
    zdr_e_remote_protocol_mismatch = 0xa3000004u,
    zdr_e_version_mismatch = 0xa3000016u,
    zdr_e_invalid_reply = 0xa3000031u,

    /* the database operation: outcomes that are not failures */
    zdr_e_unmatched_content = 0xb000001eu,
    zdr_e_element_not_found = 0xb0000025u,
    zdr_e_element_already_exists = 0xb0000026u,
    zdr_e_tag_already_set = 0xb0000029u,
    zdr_e_tag_not_set = 0xb000002au,
    zdr_e_iterator_end = 0xb0000030u,
    zdr_e_ok_created = 0xb0000032u,

    /* the database operation: failures */
    zdr_e_alias_not_found = 0xb1000008u,
    zdr_e_alias_already_exists = 0xb1000009u,
    zdr_e_skipped = 0xb1000021u,
    zdr_e_incompatible_type = 0xb1000022u,
    zdr_e_container_empty = 0xb1000023u,
    zdr_e_container_full = 0xb1000024u,
    zdr_e_overflow = 0xb1000027u,
    zdr_e_underflow = 0xb1000028u,
    zdr_e_column_not_found = 0xb1000039u,
    zdr_e_conflict = 0xb200001au,
    zdr_e_transaction_partially_failed = 0xb200002cu,
    zdr_e_resource_locked = 0xb200002du,
    zdr_e_operation_disabled = 0xb200002eu,
    zdr_e_operation_not_permitted = 0xb200002fu,
    zdr_e_access_denied = 0xb2000037u,
    zdr_e_query_too_complex = 0xb2000040u,
    zdr_e_partial_failure = 0xb2000049u,

    /* the caller's input */
    zdr_e_buffer_too_small = 0xc100000bu,
    zdr_e_out_of_bounds = 0xc1000019u,
    zdr_e_invalid_argument = 0xc2000018u,
    zdr_e_invalid_handle = 0xc200001cu,
    zdr_e_reserved_alias = 0xc200001du,
    zdr_e_invalid_iterator = 0xc200001fu,
    zdr_e_entry_too_large = 0xc200002bu,
    zdr_e_alias_too_long = 0xc2000035u,
    zdr_e_invalid_crypto_key = 0xc2000041u,
    zdr_e_invalid_query = 0xc2000042u,
    zdr_e_invalid_regex = 0xc2000043u,
    zdr_e_unknown_user = 0xc2000044u,
    zdr_e_uninitialized = 0xc300ffffu,

    /* the network connection */
    zdr_e_host_not_found = 0xd2000005u,
    zdr_e_timeout = 0xd200000au,
    zdr_e_connection_reset = 0xd200000fu,
    zdr_e_unstable_cluster = 0xd2000012u,
    zdr_e_try_again = 0xd2000017u,
    zdr_e_not_connected = 0xd200001bu,
    zdr_e_network_error = 0xd2000047u,
    zdr_e_connection_refused = 0xd300000eu,

    /* the local system */
    zdr_e_network_inbuf_too_small = 0xe2000046u,
    zdr_e_system_local = 0xe3000001u,
    zdr_e_internal_local = 0xe3000002u,
    zdr_e_no_memory_local = 0xe3000003u,

    /* the remote system */
    zdr_e_clock_skew = 0xf2000036u,
    zdr_e_login_failed = 0xf2000038u,
    zdr_e_interrupted = 0xf2000045u,
    zdr_e_async_pipe_full = 0xf200004au,
    zdr_e_system_remote = 0xf3000001u,
    zdr_e_internal_remote = 0xf3000002u,
    zdr_e_no_memory_remote = 0xf3000003u,
    zdr_e_not_implemented = 0xf3000011u,
    zdr_e_no_space_left = 0xf3000033u,
    zdr_e_quota_exceeded = 0xf3000034u,
    zdr_e_data_corruption = 0xf3000048u,
} zdr_error_t;
#else
#include "zdr/zdr_api_codes.h"
#endif
/* A point in time counted from 1970-01-01T00:00:00 UTC, or an exact duration:
 * whole seconds (negative before 1970) and nanoseconds 0..999,999,999; the
 * null time point of result columns is (INT64_MIN, INT64_MIN). */

typedef struct zdr_timespec_t {
    int64_t tv_sec ZDR_ZERO_INIT;
    int64_t tv_nsec ZDR_ZERO_INIT;
#ifdef __cplusplus
    /* Ordered by seconds, then nanoseconds, both as signed integers. */
    friend constexpr bool operator==(const zdr_timespec_t&, const zdr_timespec_t&) noexcept = default;
    friend constexpr std::strong_ordering operator<=>(const zdr_timespec_t&, const zdr_timespec_t&) noexcept = default;
#endif
} zdr_timespec_t;

/* A connection to a cluster, opaque to the caller. C++ callers see the
 * library's handle class behind the same pointer. */
#ifdef __cplusplus
namespace zdr::client {
class handle;
}
typedef zdr::client::handle* zdr_handle_t;
#else
typedef struct zdr_handle* zdr_handle_t;
#endif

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

typedef enum zdr_exp_batch_push_mode_t ZDR_ENUM_BASE(int32_t){
    zdr_exp_batch_push_transactional = 0, zdr_exp_batch_push_truncate = 1, zdr_exp_batch_push_fast = 2,
    zdr_exp_batch_push_async = 3} zdr_exp_batch_push_mode_t;

/* Bits of zdr_exp_batch_options_t::push_flags; any other bit is refused. */
#define ZDR_EXP_BATCH_PUSH_FLAG_WRITE_THROUGH ((uint64_t)1)
#define ZDR_EXP_BATCH_PUSH_FLAG_ASYNCHRONOUS_CLIENT_PUSH ((uint64_t)2)

typedef struct zdr_exp_batch_options_t {
    zdr_exp_batch_push_mode_t mode;
    uint64_t push_flags;
} zdr_exp_batch_options_t;

typedef enum zdr_exp_batch_deduplication_mode_t ZDR_ENUM_BASE(int32_t){
    zdr_exp_batch_deduplication_disabled = 0, zdr_exp_batch_deduplication_drop = 1,
    zdr_exp_batch_deduplication_upsert = 2} zdr_exp_batch_deduplication_mode_t;

typedef enum zdr_exp_batch_creation_mode_t ZDR_ENUM_BASE(int32_t){
    zdr_exp_batch_dont_create = 0,   /* the table must exist */
    zdr_exp_batch_create_missing = 1 /* created from its schema when absent */
} zdr_exp_batch_creation_mode_t;

/* Column type codes; -1 is "uninitialized" (allowed only without rows). */
typedef enum zdr_column_type_t ZDR_ENUM_BASE(int32_t){
    zdr_column_type_uninitialized = -1, zdr_column_type_double = 0,    zdr_column_type_blob = 1,
    zdr_column_type_int64 = 2,          zdr_column_type_timestamp = 3, zdr_column_type_string = 4,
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
 * Query results: what zdr_query hands its caller.
 *
 * A result is a table of rows of fixed-size cells, or only a message (a
 * failed statement's text). Every pointer of the view points into the one
 * object the handle keeps under the view's address; the caller reads it
 * until it gives that address back (zdr_release).
 *
 *   zdr_query_result_t (seven 64-bit words)
 *     column_names   column_count views of the column names
 *     rows           row_count pointers, each to column_count cells
 *     point_count    a count the statement reports (0 for most)
 *     message        the result's text; empty for most tables
 *
 *   zdr_query_cell_t (24 bytes: a 32-bit type, padding, two 64-bit words)
 *     type  payload
 *     -1    none (a null value)           -
 *      0    double                         value
 *      1    blob                           content, content_length
 *      2    int64                          value
 *      3    timestamp                      seconds, nanoseconds
 *      4    count                          unsigned value
 *      5    string                         data, length (not terminated)
 *      6    double array                   values, count
 *      7    int64 array                    values, count
 *      8    blob array                     zdr_blob_t values, count
 *      9    timestamp array                zdr_timespec_t values, count
 *     10    string array                   zdr_string_t values, count
 *
 * Column names and the message are followed by a zero byte that their length
 * does not count. An empty array keeps its type; its pointer may be null.
 * ------------------------------------------------------------------------- */

typedef enum zdr_query_cell_type_t ZDR_ENUM_BASE(int32_t){zdr_query_cell_none = -1,
                                                          zdr_query_cell_double = 0,
                                                          zdr_query_cell_blob = 1,
                                                          zdr_query_cell_int64 = 2,
                                                          zdr_query_cell_timestamp = 3,
                                                          zdr_query_cell_count = 4,
                                                          zdr_query_cell_string = 5,
                                                          zdr_query_cell_double_array = 6,
                                                          zdr_query_cell_int64_array = 7,
                                                          zdr_query_cell_blob_array = 8,
                                                          zdr_query_cell_timestamp_array = 9,
                                                          zdr_query_cell_string_array = 10} zdr_query_cell_type_t;

typedef struct zdr_query_cell_t {
    zdr_query_cell_type_t type;
    union {
        double double_;
        zdr_blob_t blob;
        int64_t int64_;
        struct {
            int64_t tv_sec;
            int64_t tv_nsec;
        } timestamp; /* the layout of zdr_timespec_t */
        uint64_t count;
        zdr_string_t string;
        struct {
            const double* values;
            uint64_t count;
        } double_array;
        struct {
            const int64_t* values;
            uint64_t count;
        } int64_array;
        struct {
            const zdr_blob_t* values;
            uint64_t count;
        } blob_array;
        struct {
            const zdr_timespec_t* values;
            uint64_t count;
        } timestamp_array;
        struct {
            const zdr_string_t* values;
            uint64_t count;
        } string_array;
        /* The two payload words as stored. */
        uint64_t words[2];
    } payload;
} zdr_query_cell_t;

struct zdr_query_result {
    const zdr_string_t* column_names;
    uint64_t column_count;
    zdr_query_cell_t* const* rows;
    uint64_t row_count;
    uint64_t point_count;
    zdr_string_t message;
};

ZDR_STATIC_ASSERT(sizeof(zdr_query_cell_type_t) == 4, "a cell's type is a 32-bit code");
ZDR_STATIC_ASSERT(sizeof(zdr_query_cell_t) == 24, "a cell is three 64-bit words");
ZDR_STATIC_ASSERT(offsetof(zdr_query_cell_t, type) == 0, "the type comes first");
ZDR_STATIC_ASSERT(offsetof(zdr_query_cell_t, payload) == 8, "the payload follows the type and its padding");
ZDR_STATIC_ASSERT(sizeof(((zdr_query_cell_t*)0)->payload) == 16, "the payload is two 64-bit words");
ZDR_STATIC_ASSERT(sizeof(((zdr_query_cell_t*)0)->payload.timestamp) == sizeof(zdr_timespec_t), "a zdr_timespec_t");
ZDR_STATIC_ASSERT(sizeof(zdr_query_result_t) == 56, "a result view is seven 64-bit words");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, column_names) == 0, "column names: word 0");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, column_count) == 8, "column count: word 1");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, rows) == 16, "rows: word 2");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, row_count) == 24, "row count: word 3");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, point_count) == 32, "point count: word 4");
ZDR_STATIC_ASSERT(offsetof(zdr_query_result_t, message) == 40, "message: words 5 and 6");

/* ---------------------------------------------------------------------------
 * Entry points.
 * ------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a handle. OUT handle. Protocol 0 only (else 0xa3000004, no handle). */
zdr_error_t zdr_open(zdr_handle_t* handle, zdr_protocol_t protocol);

/* Connects the handle to the cluster named by `uri` ("zdr://host:port,..."). */
zdr_error_t zdr_connect(zdr_handle_t handle, const char* uri);

/* Destroys the handle and everything it holds. */
zdr_error_t zdr_close(zdr_handle_t handle);

/* Time-out in milliseconds, at least 1000, kept in whole seconds. It bounds
 * each call as a whole (every request, wait and retry of zdr_connect,
 * zdr_query, zdr_attach_tag or a push shares it): a call whose cluster stops
 * answering ends with 0xd200000a within about that time. */
zdr_error_t zdr_option_set_timeout(zdr_handle_t handle, int32_t timeout_ms);

/* Number of network threads, at most 1024 (more: 0xc2000018); 0 asks for half the hardware threads,
 * at most the processors the calling thread may run on. Only before zdr_connect. */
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

/* Runs one statement. OUT result: null when there is none (a failure may
 * still hand back a message result); otherwise held by the handle until the
 * caller gives it back with zdr_release, or until zdr_close. */
zdr_error_t zdr_query(zdr_handle_t handle, const char* query, zdr_query_result_t** result);

/* Gives back and frees what this handle handed out: a result of zdr_query,
 * or the inferred schemas of a push (its `table_schemas` OUT). A null address
 * does nothing (0). Any other address (unknown, or already given back)
 * answers 0xc2000018 and is neither read nor freed. May run beside queries,
 * pushes and releases of other threads on the same handle. */
zdr_error_t zdr_release(zdr_handle_t handle, const void* address);

/* Attaches `tag` to the entry `alias`. */
zdr_error_t zdr_attach_tag(zdr_handle_t handle, const char* alias, const char* tag);

/* Pushes every row of `table_count` tables. `table_schemas`: null (none given,
 * none wanted); pointer to null (OUT: the inferred schemas, held by the handle
 * until the caller gives them back with zdr_release, or until zdr_close);
 * pointer to non-null (the schemas of the tables, in table order). */
zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t handle, zdr_exp_batch_push_mode_t mode,
                                            const zdr_exp_batch_push_table_t* tables,
                                            const zdr_exp_batch_push_table_schema_t** table_schemas,
                                            uint64_t table_count);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
namespace zdr {

/* The library's C++ names for the C records. */
using timespec = ::zdr_timespec_t;

namespace api {
using push_table_record = zdr_exp_batch_push_table_t;
using push_column_record = zdr_exp_batch_push_column_t;
} // namespace api

} // namespace zdr
#endif
