/*
 * The C view of a query result: what zdr_query hands its caller.
 *
 * A result is a table of rows of fixed-size cells, or only a message (a
 * failed statement's text). Every pointer of the view points into the one
 * object the handle's objects tracker keeps under the view's address; the
 * caller reads it until it gives that address back.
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
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zdr/zdr_api.h"

typedef enum zdr_query_cell_type_t : int32_t {
    zdr_query_cell_none = -1,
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
    zdr_query_cell_string_array = 10
} zdr_query_cell_type_t;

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

static_assert(sizeof(zdr_query_cell_t) == 24, "a cell is three 64-bit words");
static_assert(offsetof(zdr_query_cell_t, payload) == 8, "the payload follows the type and its padding");
static_assert(sizeof(zdr_query_result) == 56, "a result view is seven 64-bit words");
