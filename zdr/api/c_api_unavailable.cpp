// TEMPORARY: the bodies of the C entry points until the client library's C
// API exists. Every entry point answers 0xf3000011 ("The requested operation
// is not yet available."), except zdr_open and zdr_close, which hand out and
// take back a placeholder handle so that the feed handler's help, version and
// settings checks run and its connection step fails with a clear message.
// The real C API replaces this whole file; keep it free of any other symbol
// (tests link a recording double of exactly these functions instead).
#include "zdr/api/zdr_api.h"

namespace {

// Never dereferenced: only compared, to recognise the placeholder handle.
char placeholder_handle_storage;

zdr_handle_t placeholder_handle() noexcept
{
    return reinterpret_cast<zdr_handle_t>(&placeholder_handle_storage);
}

bool valid(zdr_handle_t handle) noexcept
{
    return handle == placeholder_handle();
}

zdr_error_t unavailable(zdr_handle_t handle) noexcept
{
    return valid(handle) ? zdr_e_not_implemented : zdr_e_invalid_handle;
}

} // namespace

extern "C" {

zdr_error_t zdr_open(zdr_handle_t * handle, zdr_protocol_t protocol)
{
    if (handle == nullptr) return zdr_e_invalid_argument;
    *handle = nullptr;
    if (protocol != 0) return zdr_e_remote_protocol_mismatch;
    *handle = placeholder_handle();
    return zdr_e_ok;
}

zdr_error_t zdr_close(zdr_handle_t handle)
{
    return valid(handle) ? zdr_e_ok : zdr_e_invalid_handle;
}

zdr_error_t zdr_connect(zdr_handle_t handle, const char *)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_timeout(zdr_handle_t handle, int32_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_client_max_parallelism(zdr_handle_t handle, uint64_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_connection_per_address_soft_limit(zdr_handle_t handle, uint64_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_compression(zdr_handle_t handle, zdr_compression_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_parquet_compression(zdr_handle_t handle, zdr_parquet_compression_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_parquet_compression_level(zdr_handle_t handle, zdr_parquet_compression_t, int32_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_encryption(zdr_handle_t handle, zdr_encryption_t)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_cluster_public_key(zdr_handle_t handle, const char *)
{
    return unavailable(handle);
}

zdr_error_t zdr_option_set_user_credentials(zdr_handle_t handle, const char *, const char *)
{
    return unavailable(handle);
}

zdr_error_t zdr_query(zdr_handle_t handle, const char *, zdr_query_result_t ** result)
{
    if (valid(handle) && result != nullptr) *result = nullptr;
    return unavailable(handle);
}

zdr_error_t zdr_attach_tag(zdr_handle_t handle, const char *, const char *)
{
    return unavailable(handle);
}

zdr_error_t zdr_exp_batch_push_with_options(zdr_handle_t handle,
                                            zdr_exp_batch_push_mode_t,
                                            const zdr_exp_batch_push_table_t *,
                                            const zdr_exp_batch_push_table_schema_t **,
                                            uint64_t)
{
    return unavailable(handle);
}

} // extern "C"
