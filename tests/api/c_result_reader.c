/* A C11 program that knows the library only through its public header: it
 * creates a table on the cluster named by its argument, pushes two rows,
 * runs a SELECT whose cells are of every type a SELECT returns (double, blob,
 * int64, timestamp, count, string, and none for the nulls), reads every
 * cell, checks it against the values written below by hand, gives the
 * result back and exits 0; any difference is printed and exits 1.
 *
 *   c_result_reader <cluster uri>
 *
 * test_c_result_reader.cpp starts the node doubles and runs it. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "zdr/zdr_api.h"

static int failures = 0;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                                    \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

static void print_array(const char* elements, uint64_t count)
{
    fprintf(stderr, "%llu %s", (unsigned long long)count, elements);
}

/* A cell as text, for the report of a cell that differs: every type's
 * payload read through its own member. */
static void print_cell(const zdr_query_cell_t* cell)
{
    const zdr_string_t* s = &cell->payload.string;
    switch (cell->type) {
    case zdr_query_cell_none: fprintf(stderr, "none"); break;
    case zdr_query_cell_double: fprintf(stderr, "double %.17g", cell->payload.double_); break;
    case zdr_query_cell_blob: print_array("bytes of blob", cell->payload.blob.content_length); break;
    case zdr_query_cell_int64: fprintf(stderr, "int64 %lld", (long long)cell->payload.int64_); break;
    case zdr_query_cell_timestamp:
        fprintf(stderr, "timestamp %lld.%09lld", (long long)cell->payload.timestamp.tv_sec,
                (long long)cell->payload.timestamp.tv_nsec);
        break;
    case zdr_query_cell_count: fprintf(stderr, "count %llu", (unsigned long long)cell->payload.count); break;
    case zdr_query_cell_string: fprintf(stderr, "string '%.*s'", (int)s->length, s->data); break;
    case zdr_query_cell_double_array: print_array("doubles", cell->payload.double_array.count); break;
    case zdr_query_cell_int64_array: print_array("int64 values", cell->payload.int64_array.count); break;
    case zdr_query_cell_blob_array: print_array("blobs", cell->payload.blob_array.count); break;
    case zdr_query_cell_timestamp_array: print_array("timestamps", cell->payload.timestamp_array.count); break;
    case zdr_query_cell_string_array: print_array("strings", cell->payload.string_array.count); break;
    default: fprintf(stderr, "type %d", (int)cell->type); break;
    }
}

static void report(size_t row, size_t column, const zdr_query_cell_t* cell)
{
    fprintf(stderr, "  row %zu column %zu holds ", row, column);
    print_cell(cell);
    fprintf(stderr, "\n");
}

static int same_bytes(const void* data, uint64_t length, const char* expected, size_t expected_length)
{
    return length == expected_length && (length == 0 || memcmp(data, expected, expected_length) == 0);
}

/* The column names, each followed by a zero byte its length leaves out. */
static void check_names(const zdr_query_result_t* r, const char* const* names, size_t count)
{
    CHECK(r->column_count == count);
    if (r->column_count != count) return;
    for (size_t i = 0; i < count; ++i) {
        const zdr_string_t* name = &r->column_names[i];
        CHECK(same_bytes(name->data, name->length, names[i], strlen(names[i])));
        CHECK(name->data[name->length] == '\0');
    }
}

static const zdr_timespec_t first_time = {1704067200, 250}; /* 2024-01-01T00:00:00.000000250Z */
static const zdr_timespec_t second_time = {1704074400, 0};  /* two hours later */
static const char blob_bytes[] = {0x00, (char)0xff, 'z'};   /* a zero byte inside, none at the end */

static zdr_error_t create_and_push(zdr_handle_t h)
{
    zdr_query_result_t* created = NULL;
    const zdr_error_t code =
        zdr_query(h,
                  "CREATE TABLE c_cells ($timestamp TIMESTAMP, d DOUBLE, b BLOB, i INT64, t TIMESTAMP, s STRING, "
                  "y SYMBOL(c_symbols)) SHARD_SIZE = 1h",
                  &created);
    if (code != zdr_e_ok) return code;
    CHECK(zdr_release(h, created) == zdr_e_ok);

    /* The second row is null in every column. */
    const zdr_timespec_t times[] = {first_time, second_time};
    const double d[] = {-2.75, NAN};
    const zdr_blob_t b[] = {{blob_bytes, sizeof blob_bytes}, {NULL, 0}};
    const int64_t i[] = {-9007199254740993LL, INT64_MIN};
    const zdr_timespec_t t[] = {{-86401, 999999999}, {INT64_MIN, INT64_MIN}};
    const zdr_string_t s[] = {{"gr\xc3\xbc\xc3\x9f", 6}, {NULL, 0}};
    const zdr_string_t y[] = {{"blue", 4}, {NULL, 0}};
    const zdr_exp_batch_push_column_t columns[] = {
        {"d", zdr_column_type_double, d},    {"b", zdr_column_type_blob, b},   {"i", zdr_column_type_int64, i},
        {"t", zdr_column_type_timestamp, t}, {"s", zdr_column_type_string, s}, {"y", zdr_column_type_string, y},
    };
    zdr_exp_batch_push_table_t table;
    memset(&table, 0, sizeof table);
    table.name = "c_cells";
    table.data.row_count = 2;
    table.data.column_count = sizeof columns / sizeof columns[0];
    table.data.timestamps = times;
    table.data.columns = columns;
    table.creation = zdr_exp_batch_dont_create;
    return zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_fast, &table, NULL, 1);
}

/* The cells of the first row, which holds a value in every column. */
static void check_first_row(const zdr_query_cell_t* row)
{
    CHECK(row[0].type == zdr_query_cell_timestamp);
    CHECK(row[0].payload.timestamp.tv_sec == 1704067200 && row[0].payload.timestamp.tv_nsec == 250);

    CHECK(row[1].type == zdr_query_cell_double);
    CHECK(row[1].payload.double_ == -2.75);

    CHECK(row[2].type == zdr_query_cell_blob);
    CHECK(same_bytes(row[2].payload.blob.content, row[2].payload.blob.content_length, blob_bytes, 3));

    CHECK(row[3].type == zdr_query_cell_int64);
    CHECK(row[3].payload.int64_ == -9007199254740993LL);

    CHECK(row[4].type == zdr_query_cell_timestamp);
    CHECK(row[4].payload.timestamp.tv_sec == -86401 && row[4].payload.timestamp.tv_nsec == 999999999);

    CHECK(row[5].type == zdr_query_cell_string);
    CHECK(same_bytes(row[5].payload.string.data, row[5].payload.string.length, "gr\xc3\xbc\xc3\x9f", 6));

    /* A symbol column reads back as the symbol's text. */
    CHECK(row[6].type == zdr_query_cell_string);
    CHECK(same_bytes(row[6].payload.string.data, row[6].payload.string.length, "blue", 4));

    /* The hour from the row holds only this row: one value of i. */
    CHECK(row[7].type == zdr_query_cell_count);
    CHECK(row[7].payload.count == 1);
}

/* The second row: its time, and no value in any column. The hour from it
 * holds it alone, whose i is null: a count of none. */
static void check_second_row(const zdr_query_cell_t* row)
{
    CHECK(row[0].type == zdr_query_cell_timestamp);
    CHECK(row[0].payload.timestamp.tv_sec == 1704074400 && row[0].payload.timestamp.tv_nsec == 0);
    for (size_t c = 1; c < 7; ++c) {
        CHECK(row[c].type == zdr_query_cell_none);
        CHECK(row[c].payload.words[0] == 0 && row[c].payload.words[1] == 0);
    }
    CHECK(row[7].type == zdr_query_cell_count);
    CHECK(row[7].payload.count == 0);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: c_result_reader <cluster uri>\n");
        return 2;
    }
    zdr_handle_t h = NULL;
    CHECK(zdr_open(&h, 0) == zdr_e_ok);
    if (h == NULL) return 1;
    CHECK(zdr_option_set_timeout(h, 5000) == zdr_e_ok);
    CHECK(zdr_connect(h, argv[1]) == zdr_e_ok);
    CHECK(create_and_push(h) == zdr_e_ok);

    zdr_query_result_t* r = NULL;
    const zdr_error_t code = zdr_query(h,
                                       "SELECT $timestamp, d, b, i, t, s, y, (SELECT count(i) FROM c_cells IN "
                                       "RANGE(c_cells.$timestamp, +1h)) AS n FROM c_cells ORDER BY $timestamp",
                                       &r);
    CHECK(code == zdr_e_ok);
    CHECK(r != NULL);
    if (code == zdr_e_ok && r != NULL) {
        static const char* const names[] = {"$timestamp", "d", "b", "i", "t", "s", "y", "n"};
        check_names(r, names, sizeof names / sizeof names[0]);
        CHECK(r->message.length == 0 && r->message.data != NULL && r->message.data[0] == '\0');
        CHECK(r->row_count == 2);
        if (r->row_count == 2 && r->column_count == 8) {
            const int before = failures;
            check_first_row(r->rows[0]);
            check_second_row(r->rows[1]);
            if (failures != before)
                for (size_t row = 0; row < 2; ++row)
                    for (size_t column = 0; column < 8; ++column) report(row, column, &r->rows[row][column]);
        }
    } else if (r != NULL) {
        fprintf(stderr, "  the SELECT answered %#x: %.*s\n", (unsigned)code, (int)r->message.length, r->message.data);
    }

    /* Given back once; the handle then holds no result at that address. */
    CHECK(zdr_release(h, r) == zdr_e_ok);
    if (r != NULL) CHECK(zdr_release(h, r) == zdr_e_invalid_argument);
    CHECK(zdr_close(h) == zdr_e_ok);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
