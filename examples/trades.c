/* A C11 program using the zdr library through its public header alone:
 * connects to a cluster, creates a table, pushes five trades with the batch
 * push, reads them back with a SELECT and a GROUP BY, prints every cell and
 * drops the table.
 *
 *   trades_c zdr://127.0.0.1:2836
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "zdr/zdr_api.h"

/* Every entry point returns a code; a failed statement also hands back a
 * result holding its message. */
static void check(zdr_handle_t h, zdr_error_t code, zdr_query_result_t* r, const char* what)
{
    if ((code & 0x0f000000u) == 0) return; /* severity 0: not a failure */
    fprintf(stderr, "%s failed: %#x %.*s\n", what, (unsigned)code, r ? (int)r->message.length : 0,
            r ? r->message.data : "");
    zdr_release(h, r);
    zdr_close(h);
    exit(1);
}

static void print_cell(const zdr_query_cell_t* c)
{
    char text[32];
    time_t t;
    switch (c->type) {
    case zdr_query_cell_double: printf("%.15g", c->payload.double_); break;
    case zdr_query_cell_int64: printf("%lld", (long long)c->payload.int64_); break;
    case zdr_query_cell_count: printf("%llu", (unsigned long long)c->payload.count); break;
    case zdr_query_cell_string: printf("%.*s", (int)c->payload.string.length, c->payload.string.data); break;
    case zdr_query_cell_timestamp:
        t = (time_t)c->payload.timestamp.tv_sec;
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", gmtime(&t));
        printf("%s", text);
        break;
    case zdr_query_cell_none: printf("NULL"); break;
    default: printf("<type %d>", (int)c->type); break;
    }
}

/* Runs a statement and prints its column names and rows, " | " apart. */
static void run(zdr_handle_t h, const char* statement)
{
    zdr_query_result_t* r = NULL;
    check(h, zdr_query(h, statement, &r), r, statement);
    for (uint64_t row = 0; r != NULL && row <= r->row_count; ++row) {
        for (uint64_t col = 0; col < r->column_count; ++col) {
            if (col != 0) printf(" | ");
            if (row == 0)
                printf("%s", r->column_names[col].data);
            else
                print_cell(&r->rows[row - 1][col]);
        }
        if (r->column_count != 0) printf("\n");
    }
    zdr_release(h, r); /* every result goes back to the handle */
}

int main(int argc, char** argv)
{
    zdr_handle_t h = NULL;
    if (argc != 2 || zdr_open(&h, 0) != zdr_e_ok) return 2;
    check(h, zdr_option_set_timeout(h, 10000), NULL, "time-out");
    check(h, zdr_connect(h, argv[1]), NULL, "connect");
    run(h, "CREATE TABLE trades ($timestamp TIMESTAMP, side STRING, price DOUBLE, qty INT64) SHARD_SIZE = 1h");

    /* One array per column; NaN and INT64_MIN are the null double and int64. */
    const zdr_timespec_t times[] = {
        {1710235800, 0}, {1710235801, 0}, {1710235802, 0}, {1710235803, 0}, {1710235804, 0}};
    const zdr_string_t side[] = {{"buy", 3}, {"sell", 4}, {"buy", 3}, {"sell", 4}, {"buy", 3}};
    const double price[] = {101.25, 101.5, NAN, 99.75, 100.5};
    const int64_t qty[] = {300, 200, 150, INT64_MIN, 50};
    const zdr_exp_batch_push_column_t columns[] = {{"side", zdr_column_type_string, side},
                                                   {"price", zdr_column_type_double, price},
                                                   {"qty", zdr_column_type_int64, qty}};
    zdr_exp_batch_push_table_t table = {0};
    table.name = "trades";
    table.data.row_count = 5;
    table.data.column_count = 3;
    table.data.timestamps = times;
    table.data.columns = columns;
    check(h, zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &table, NULL, 1), NULL, "push");

    run(h, "SELECT $timestamp, side, price, qty FROM trades ORDER BY $timestamp");
    run(h, "SELECT side, count(qty) AS trades, sum(qty) AS volume, min(price) AS low, max(price) AS high, "
           "avg(price) AS mean FROM trades GROUP BY side ORDER BY side");
    run(h, "DROP TABLE trades");
    return zdr_close(h) == zdr_e_ok ? 0 : 1;
}
