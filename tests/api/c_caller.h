/* What tests/api/c_caller.c, compiled as C, saw. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes are held as uint32_t, so this header needs no library type. The two int members are
   truth values, 1 or 0. */
struct c_caller_outcome {
    uint32_t open;
    int handle_made;
    /* Result of asking for a timeout of 10, kept apart from the result for 2000 below so that the
       two can be judged separately. */
    uint32_t short_timeout;
    uint32_t timeout;
    /* Doubles as the unknown address passed to zdr_release, and ends up holding that call's
       result. */
    uint32_t release_unknown;
    uint32_t close;
    uint32_t close_null;
    uint32_t open_bad_protocol;
    /* 1 when the handle variable was NULL after the open with protocol 1, although it held the
       earlier handle before that call. */
    int bad_protocol_handle_null;
};

/* Sizes and offsets in bytes as the C compiler computes them. They are useful only next to the
   same expressions evaluated in C++: a difference means the two languages disagree on a record's
   layout. */
struct c_caller_layouts {
    size_t timespec_size;
    size_t column_size;
    size_t column_data_offset;
    size_t table_size;
    size_t table_creation_offset;
    size_t schema_size;
    size_t error_size;
    size_t mode_size;
    /* Not a layout but the value of zdr_e_invalid_handle, converted to uint32_t by the C side. */
    uint32_t failure_code;
};

/* A result code by its name, as the C translation unit sees it. */
struct c_caller_code {
    /* The enumerator's full spelling, prefix included, made by the preprocessor from the same
       token that gives the value, so name and value cannot drift apart. It points to a string
       literal and is never freed. */
    const char* name;
    uint32_t value;
};

/* Every result code, origin and severity that the public header names, one
   a line (the formatter would pack them into a block). */
/* clang-format off */
#define C_CALLER_CODE_NAMES(X) \
    X(zdr_e_origin_protocol) \
    X(zdr_e_origin_operation) \
    X(zdr_e_origin_input) \
    X(zdr_e_origin_connection) \
    X(zdr_e_origin_system_local) \
    X(zdr_e_origin_system_remote) \
    X(zdr_e_severity_info) \
    X(zdr_e_severity_warning) \
    X(zdr_e_severity_error) \
    X(zdr_e_severity_unrecoverable) \
    X(zdr_e_ok) \
    X(zdr_e_remote_protocol_mismatch) \
    X(zdr_e_version_mismatch) \
    X(zdr_e_invalid_reply) \
    X(zdr_e_unmatched_content) \
    X(zdr_e_element_not_found) \
    X(zdr_e_element_already_exists) \
    X(zdr_e_tag_already_set) \
    X(zdr_e_tag_not_set) \
    X(zdr_e_iterator_end) \
    X(zdr_e_ok_created) \
    X(zdr_e_alias_not_found) \
    X(zdr_e_alias_already_exists) \
    X(zdr_e_skipped) \
    X(zdr_e_incompatible_type) \
    X(zdr_e_container_empty) \
    X(zdr_e_container_full) \
    X(zdr_e_overflow) \
    X(zdr_e_underflow) \
    X(zdr_e_column_not_found) \
    X(zdr_e_conflict) \
    X(zdr_e_transaction_partially_failed) \
    X(zdr_e_resource_locked) \
    X(zdr_e_operation_disabled) \
    X(zdr_e_operation_not_permitted) \
    X(zdr_e_access_denied) \
    X(zdr_e_query_too_complex) \
    X(zdr_e_partial_failure) \
    X(zdr_e_buffer_too_small) \
    X(zdr_e_out_of_bounds) \
    X(zdr_e_invalid_argument) \
    X(zdr_e_invalid_handle) \
    X(zdr_e_reserved_alias) \
    X(zdr_e_invalid_iterator) \
    X(zdr_e_entry_too_large) \
    X(zdr_e_alias_too_long) \
    X(zdr_e_invalid_crypto_key) \
    X(zdr_e_invalid_query) \
    X(zdr_e_invalid_regex) \
    X(zdr_e_unknown_user) \
    X(zdr_e_uninitialized) \
    X(zdr_e_host_not_found) \
    X(zdr_e_timeout) \
    X(zdr_e_connection_reset) \
    X(zdr_e_unstable_cluster) \
    X(zdr_e_try_again) \
    X(zdr_e_not_connected) \
    X(zdr_e_network_error) \
    X(zdr_e_connection_refused) \
    X(zdr_e_network_inbuf_too_small) \
    X(zdr_e_system_local) \
    X(zdr_e_internal_local) \
    X(zdr_e_no_memory_local) \
    X(zdr_e_clock_skew) \
    X(zdr_e_login_failed) \
    X(zdr_e_interrupted) \
    X(zdr_e_async_pipe_full) \
    X(zdr_e_system_remote) \
    X(zdr_e_internal_remote) \
    X(zdr_e_no_memory_remote) \
    X(zdr_e_not_implemented) \
    X(zdr_e_no_space_left) \
    X(zdr_e_quota_exceeded) \
    X(zdr_e_data_corruption)
/* clang-format on */

void c_caller_run(struct c_caller_outcome* out);
/* Needs no handle and calls nothing in the library; it fills every member from compile-time
   constants. */
void c_caller_measure(struct c_caller_layouts* out);
/* The codes of C_CALLER_CODE_NAMES in order; OUT count. */
const struct c_caller_code* c_caller_codes(size_t* count);

#ifdef __cplusplus
}
#endif
