/* A C program's use of the public header: it must compile as C and reach
 * the entry points with the records laid out as C++ sees them. */
#include <stddef.h>

#include "tests/api/c_caller.h"
#include "zdr/zdr_api.h"

/* Records what each call returned and checks nothing itself. The order matters, since the timeout
   and release calls need the handle while it is open. */
void c_caller_run(struct c_caller_outcome* out)
{
    zdr_handle_t handle = NULL;
    out->open = zdr_open(&handle, 0);
    out->handle_made = handle != NULL;
    out->short_timeout = zdr_option_set_timeout(handle, 10);
    out->timeout = zdr_option_set_timeout(handle, 2000);
    /* The address is merely a valid pointer that the library never handed out; the same field then
       receives the result. */
    out->release_unknown = zdr_release(handle, &out->release_unknown);
    out->close = zdr_close(handle);
    out->close_null = zdr_close(NULL);
    /* The handle variable still holds the closed, non-null value here, so finding NULL afterwards
       shows that the failed open cleared it. */
    out->open_bad_protocol = zdr_open(&handle, 1);
    out->bad_protocol_handle_null = handle == NULL;
}

void c_caller_measure(struct c_caller_layouts* out)
{
    out->timespec_size = sizeof(zdr_timespec_t);
    out->column_size = sizeof(zdr_exp_batch_push_column_t);
    out->column_data_offset = offsetof(zdr_exp_batch_push_column_t, data);
    out->table_size = sizeof(zdr_exp_batch_push_table_t);
    out->table_creation_offset = offsetof(zdr_exp_batch_push_table_t, creation);
    out->schema_size = sizeof(zdr_exp_batch_push_column_schema_t);
    out->error_size = sizeof(zdr_error_t);
    out->mode_size = sizeof(zdr_exp_batch_push_mode_t);
    out->failure_code = zdr_e_invalid_handle;
}

#define C_CALLER_CODE(name) {#name, name},

const struct c_caller_code* c_caller_codes(size_t* count)
{
    /* Static storage keeps the returned pointer valid after the call, so the caller must not free
       it. */
    static const struct c_caller_code codes[] = {C_CALLER_CODE_NAMES(C_CALLER_CODE)};
    *count = sizeof codes / sizeof codes[0];
    return codes;
}
