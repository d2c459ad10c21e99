/* An independent consumer of the Arrow C stream interface, written from the
 * published ABI alone (it includes no header of the library): it takes the
 * batches of a bulk read of the table that test_bulk_arrow.cpp pushes and
 * checks every value against the rule the rows were made by:
 *   row i (from 0)  $timestamp  T0 + i ms (T0 = 1700000000 s)
 *                   price       i * 0.25, null when i % 97 == 0
 *                   qty         3 * i - 7, null when i % 89 == 0
 *                   venue       "v" followed by i % 13 in decimal, null when i % 31 == 0 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Pulls batch after batch from an Arrow stream and compares every value with the one computed from
   its row number. The schema is read once, then get_next runs until it yields a batch with a null
   release; each batch has its layout checked before its values are read. A running row count
   carries the numbering across batches. The first mismatch writes a message and jumps to the
   shared cleanup, which releases the batch and schema but leaves the stream to the caller. The
   structs must keep the ABI's field order and types, since the producer fills them directly. */
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

/* Buffer 0 is the validity bitmap. Fixed-width columns put values in buffer 1; strings put int32
   offsets in buffer 1 and bytes in buffer 2. */
struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

/* Needs error, error_size and the label done in the calling function. The do/while makes it a
   single statement, so it can follow an if without braces. */
#define FAIL(...)                                                                                                      \
    do {                                                                                                               \
        snprintf(error, error_size, __VA_ARGS__);                                                                      \
        goto done;                                                                                                     \
    } while (0)

/* Bits run from the least significant upwards: with offset 0, row 10 is bit 2 of byte 1. An absent
   bitmap means that no row is null. */
static int valid(const struct ArrowArray* a, int64_t row)
{
    const uint8_t* bits = (const uint8_t*)a->buffers[0];
    if (bits == NULL) return 1;
    row += a->offset;
    return (bits[row / 8] >> (row % 8)) & 1;
}

static int64_t count_nulls(const struct ArrowArray* a)
{
    int64_t n = 0;
    for (int64_t r = 0; r < a->length; ++r) n += !valid(a, r);
    return n;
}

/* Checks one stream holding rows first_row onwards; *rows gets the number
 * of rows it held. 0 when every value matches, else 1 with a message. */
int arrow_check_stream(struct ArrowArrayStream* stream, int64_t first_row, int64_t* rows, char* error,
                       size_t error_size)
{
    static const char* names[] = {"$timestamp", "price", "qty", "venue"};
    static const char* formats[] = {"tsn:", "g", "l", "u"};
    /* Flag value 2 marks a field as nullable; only the timestamp must not have it. */
    static const int64_t nullable[] = {0, 2, 2, 2};
    struct ArrowSchema schema;
    struct ArrowArray batch;
    int64_t seen = 0;
    int failed = 1;
    int i;
    /* The cleanup tests both callbacks, so they must be null before the first FAIL can jump there. */
    schema.release = NULL;
    batch.release = NULL;
    error[0] = '\0';

    if (stream->get_schema(stream, &schema) != 0) FAIL("get_schema failed");
    if (strcmp(schema.format, "+s") != 0 || schema.n_children != 4) FAIL("schema is not a struct of 4 columns");
    for (i = 0; i < 4; ++i) {
        const struct ArrowSchema* f = schema.children[i];
        if (strcmp(f->name, names[i]) != 0 || strcmp(f->format, formats[i]) != 0 || (f->flags & 2) != nullable[i])
            FAIL("field %d is %s %s flags %lld", i, f->name, f->format, (long long)f->flags);
    }

    for (;;) {
        const struct ArrowArray *ts, *price, *qty, *venue;
        const int64_t* ts_values;
        const double* price_values;
        const int64_t* qty_values;
        const int32_t* offsets;
        const char* bytes;
        int64_t r;
        if (stream->get_next(stream, &batch) != 0) FAIL("get_next failed");
        /* The end of the stream is a successful call that leaves release null, not an error code. */
        if (batch.release == NULL) break;
        if (batch.n_children != 4) FAIL("batch of %lld columns", (long long)batch.n_children);
        ts = batch.children[0];
        price = batch.children[1];
        qty = batch.children[2];
        venue = batch.children[3];
        /* Offset 0 is required because the value buffers below are indexed by r alone. */
        for (i = 0; i < 4; ++i)
            if (batch.children[i]->length != batch.length || batch.children[i]->offset != 0)
                FAIL("column %d holds %lld rows of %lld", i, (long long)batch.children[i]->length,
                     (long long)batch.length);
        if (ts->n_buffers != 2 || price->n_buffers != 2 || qty->n_buffers != 2 || venue->n_buffers != 3)
            FAIL("unexpected buffer counts");
        if (ts->null_count != 0) FAIL("$timestamp has nulls");
        /* The ABI lets a producer report -1 for a count it has not computed; that is refused here
           too, as the counted number is never negative. */
        if (price->null_count != count_nulls(price) || qty->null_count != count_nulls(qty) ||
            venue->null_count != count_nulls(venue))
            FAIL("a null count differs from the bitmap");
        for (i = 0; i < 4; ++i) {
            int b;
            /* Absent buffers are skipped. This runs before the buffers are read as 64-bit values. */
            for (b = 0; b < batch.children[i]->n_buffers; ++b)
                if (batch.children[i]->buffers[b] != NULL && ((uintptr_t)batch.children[i]->buffers[b] % 8) != 0)
                    FAIL("column %d buffer %d is not 8-byte aligned", i, b);
        }
        ts_values = (const int64_t*)ts->buffers[1];
        price_values = (const double*)price->buffers[1];
        qty_values = (const int64_t*)qty->buffers[1];
        offsets = (const int32_t*)venue->buffers[1];
        bytes = (const char*)venue->buffers[2];
        if (offsets[0] != 0) FAIL("the first string offset is %d", offsets[0]);
        for (r = 0; r < batch.length; ++r) {
            /* With first_row 100000 and nothing seen yet, r = 5 is row 100005 of the table. */
            const int64_t row = first_row + seen + r;
            const int64_t want_ts = 1700000000LL * 1000000000LL + row * 1000000LL;
            char want_venue[8];
            int venue_length;
            if (ts_values[r] != want_ts) FAIL("row %lld: $timestamp %lld", (long long)row, (long long)ts_values[r]);
            if (valid(price, r) != (row % 97 != 0)) FAIL("row %lld: price validity", (long long)row);
            /* Quarters of these row numbers are exact in a double, so no tolerance is needed. A
               null row's value slot is not compared. */
            if (row % 97 != 0 && price_values[r] != (double)row * 0.25)
                FAIL("row %lld: price %.17g", (long long)row, price_values[r]);
            if (valid(qty, r) != (row % 89 != 0)) FAIL("row %lld: qty validity", (long long)row);
            if (row % 89 != 0 && qty_values[r] != 3 * row - 7)
                FAIL("row %lld: qty %lld", (long long)row, (long long)qty_values[r]);
            if (offsets[r + 1] < offsets[r]) FAIL("row %lld: offsets decrease", (long long)row);
            if (valid(venue, r) != (row % 31 != 0)) FAIL("row %lld: venue validity", (long long)row);
            if (row % 31 == 0) {
                if (offsets[r + 1] != offsets[r]) FAIL("row %lld: a null venue holds bytes", (long long)row);
                continue;
            }
            /* Row 25 gives 25 % 13 = 12, so "v12" with length 3. The length is compared first, so
               memcmp reads only bytes within the string's own offsets. */
            venue_length = snprintf(want_venue, sizeof want_venue, "v%d", (int)(row % 13));
            if (offsets[r + 1] - offsets[r] != venue_length ||
                memcmp(bytes + offsets[r], want_venue, (size_t)venue_length) != 0)
                FAIL("row %lld: venue '%.*s'", (long long)row, (int)(offsets[r + 1] - offsets[r]), bytes + offsets[r]);
        }
        /* Counted only once the whole batch has passed, so after a failure *rows leaves out the
           failing batch. */
        seen += batch.length;
        /* A release callback sets its own pointer to null, which keeps the cleanup from releasing
           this batch again. */
        batch.release(&batch);
    }
    failed = 0;
/* Success falls through to here as well, with failed already cleared. */
done:
    if (batch.release != NULL) batch.release(&batch);
    if (schema.release != NULL) schema.release(&schema);
    *rows = seen;
    return failed;
}
