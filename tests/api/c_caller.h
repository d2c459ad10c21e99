/* What tests/api/c_caller.c, compiled as C, saw. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct c_caller_outcome {
    uint32_t open;
    int handle_made;
    uint32_t short_timeout;
    uint32_t timeout;
    uint32_t close;
    uint32_t close_null;
    uint32_t open_bad_protocol;
    int bad_protocol_handle_null;
};

struct c_caller_layouts {
    size_t timespec_size;
    size_t column_size;
    size_t column_data_offset;
    size_t table_size;
    size_t table_creation_offset;
    size_t schema_size;
    size_t error_size;
    size_t mode_size;
    uint32_t failure_code;
};

void c_caller_run(struct c_caller_outcome* out);
void c_caller_measure(struct c_caller_layouts* out);

#ifdef __cplusplus
}
#endif
