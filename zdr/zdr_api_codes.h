/*
 * The result codes of the C API for C callers: the names and values that
 * zdr_api.h declares as enumerations for C++. Before C23 an enumerator must
 * fit an int, and most codes do not, so C gets them as unsigned 32-bit
 * constants. Included by zdr_api.h; not to be included on its own.
 */
#pragma once

#ifdef __cplusplus
#error "C++ callers get the result codes as enumerations from zdr_api.h"
#endif

#include <stdint.h>

typedef uint32_t zdr_error_origin_t;
typedef uint32_t zdr_error_severity_t;
typedef uint32_t zdr_error_t;

#define zdr_e_origin_protocol ((zdr_error_origin_t)0xa0000000u)
#define zdr_e_origin_operation ((zdr_error_origin_t)0xb0000000u)
#define zdr_e_origin_input ((zdr_error_origin_t)0xc0000000u)
#define zdr_e_origin_connection ((zdr_error_origin_t)0xd0000000u)
#define zdr_e_origin_system_local ((zdr_error_origin_t)0xe0000000u)
#define zdr_e_origin_system_remote ((zdr_error_origin_t)0xf0000000u)

#define zdr_e_severity_info ((zdr_error_severity_t)0x00000000u)
#define zdr_e_severity_warning ((zdr_error_severity_t)0x01000000u)
#define zdr_e_severity_error ((zdr_error_severity_t)0x02000000u)
#define zdr_e_severity_unrecoverable ((zdr_error_severity_t)0x03000000u)

#define zdr_e_ok ((zdr_error_t)0x00000000u)

/* protocol between client and server */
#define zdr_e_remote_protocol_mismatch ((zdr_error_t)0xa3000004u)
#define zdr_e_version_mismatch ((zdr_error_t)0xa3000016u)
#define zdr_e_invalid_reply ((zdr_error_t)0xa3000031u)

/* the database operation: outcomes that are not failures */
#define zdr_e_unmatched_content ((zdr_error_t)0xb000001eu)
#define zdr_e_element_not_found ((zdr_error_t)0xb0000025u)
#define zdr_e_element_already_exists ((zdr_error_t)0xb0000026u)
#define zdr_e_tag_already_set ((zdr_error_t)0xb0000029u)
#define zdr_e_tag_not_set ((zdr_error_t)0xb000002au)
#define zdr_e_iterator_end ((zdr_error_t)0xb0000030u)
#define zdr_e_ok_created ((zdr_error_t)0xb0000032u)

/* the database operation: failures */
#define zdr_e_alias_not_found ((zdr_error_t)0xb1000008u)
#define zdr_e_alias_already_exists ((zdr_error_t)0xb1000009u)
#define zdr_e_skipped ((zdr_error_t)0xb1000021u)
#define zdr_e_incompatible_type ((zdr_error_t)0xb1000022u)
#define zdr_e_container_empty ((zdr_error_t)0xb1000023u)
#define zdr_e_container_full ((zdr_error_t)0xb1000024u)
#define zdr_e_overflow ((zdr_error_t)0xb1000027u)
#define zdr_e_underflow ((zdr_error_t)0xb1000028u)
#define zdr_e_column_not_found ((zdr_error_t)0xb1000039u)
#define zdr_e_conflict ((zdr_error_t)0xb200001au)
#define zdr_e_transaction_partially_failed ((zdr_error_t)0xb200002cu)
#define zdr_e_resource_locked ((zdr_error_t)0xb200002du)
#define zdr_e_operation_disabled ((zdr_error_t)0xb200002eu)
#define zdr_e_operation_not_permitted ((zdr_error_t)0xb200002fu)
#define zdr_e_access_denied ((zdr_error_t)0xb2000037u)
#define zdr_e_query_too_complex ((zdr_error_t)0xb2000040u)
#define zdr_e_partial_failure ((zdr_error_t)0xb2000049u)

/* the caller's input */
#define zdr_e_buffer_too_small ((zdr_error_t)0xc100000bu)
#define zdr_e_out_of_bounds ((zdr_error_t)0xc1000019u)
#define zdr_e_invalid_argument ((zdr_error_t)0xc2000018u)
#define zdr_e_invalid_handle ((zdr_error_t)0xc200001cu)
#define zdr_e_reserved_alias ((zdr_error_t)0xc200001du)
#define zdr_e_invalid_iterator ((zdr_error_t)0xc200001fu)
#define zdr_e_entry_too_large ((zdr_error_t)0xc200002bu)
#define zdr_e_alias_too_long ((zdr_error_t)0xc2000035u)
#define zdr_e_invalid_crypto_key ((zdr_error_t)0xc2000041u)
#define zdr_e_invalid_query ((zdr_error_t)0xc2000042u)
#define zdr_e_invalid_regex ((zdr_error_t)0xc2000043u)
#define zdr_e_unknown_user ((zdr_error_t)0xc2000044u)
#define zdr_e_uninitialized ((zdr_error_t)0xc300ffffu)

/* the network connection */
#define zdr_e_host_not_found ((zdr_error_t)0xd2000005u)
#define zdr_e_timeout ((zdr_error_t)0xd200000au)
#define zdr_e_connection_reset ((zdr_error_t)0xd200000fu)
#define zdr_e_unstable_cluster ((zdr_error_t)0xd2000012u)
#define zdr_e_try_again ((zdr_error_t)0xd2000017u)
#define zdr_e_not_connected ((zdr_error_t)0xd200001bu)
#define zdr_e_network_error ((zdr_error_t)0xd2000047u)
#define zdr_e_connection_refused ((zdr_error_t)0xd300000eu)

/* the local system */
#define zdr_e_network_inbuf_too_small ((zdr_error_t)0xe2000046u)
#define zdr_e_system_local ((zdr_error_t)0xe3000001u)
#define zdr_e_internal_local ((zdr_error_t)0xe3000002u)
#define zdr_e_no_memory_local ((zdr_error_t)0xe3000003u)

/* the remote system */
#define zdr_e_clock_skew ((zdr_error_t)0xf2000036u)
#define zdr_e_login_failed ((zdr_error_t)0xf2000038u)
#define zdr_e_interrupted ((zdr_error_t)0xf2000045u)
#define zdr_e_async_pipe_full ((zdr_error_t)0xf200004au)
#define zdr_e_system_remote ((zdr_error_t)0xf3000001u)
#define zdr_e_internal_remote ((zdr_error_t)0xf3000002u)
#define zdr_e_no_memory_remote ((zdr_error_t)0xf3000003u)
#define zdr_e_not_implemented ((zdr_error_t)0xf3000011u)
#define zdr_e_no_space_left ((zdr_error_t)0xf3000033u)
#define zdr_e_quota_exceeded ((zdr_error_t)0xf3000034u)
#define zdr_e_data_corruption ((zdr_error_t)0xf3000048u)
