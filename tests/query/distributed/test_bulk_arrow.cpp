// The bulk reader's columnar batches through the Arrow C interface: the
// layout of a small batch, the time conversion, and a 1,000,000-row table
// streamed out of three node doubles and checked value by value by an
// independent C consumer (arrow_batch_check.c).
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/bulk_arrow.hpp"

// Follows rows from the node doubles through the bulk reader into Arrow memory. One test exports a
// three-row table and inspects its buffers directly, one checks the timestamp conversion at its
// limits, and one pushes a million rows and passes each fetched stream to this C function along
// with the number of rows already seen. The pushing loop and the C checker share one rule for the
// values, so a change to either needs the same change in the other. Readers and streams are handed
// back through the handle's tracker once used.
extern "C" int arrow_check_stream(struct ArrowArrayStream* stream, int64_t first_row, int64_t* rows, char* error,
                                  size_t error_size);

namespace test_bulk_arrow {

namespace {

using namespace zdr::client;
using zdr::kernel::column_type;
using zdr::query::arrow_time_text;
using zdr::query::bulk_read_table;
using zdr::query::bulk_reader;
using zdr::query::bulk_reader_create;
using zdr::query::export_arrow_batch;
using zdr::query::fetch_arrow_stream;
using zdr::query::to_arrow_timestamp;
namespace node = zdr::test::node;
namespace query = zdr::query;

class BulkArrow : public zdr::test::tables::three_nodes {
protected:
    // Puts $timestamp ahead of the given columns, so callers list only the others. A failed ASSERT
    // here leaves this helper but not the test that called it.
    void create(const std::string& name, std::int64_t shard_size, std::vector<query::column_description> defs)
    {
        defs.insert(defs.begin(), {"$timestamp", column_type::timestamp, std::nullopt});
        query::message_list messages;
        auto checked = query::check_column_definitions(defs, messages);
        ASSERT_TRUE(checked.has_value());
        create_table_arguments a;
        a.name = name;
        a.shard_size = shard_size;
        a.columns = *checked;
        a.first_column_is_timestamp = true;
        ASSERT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
    }
};

// An absent bitmap counts as all valid. The array's offset is not added, so this suits only arrays
// that start at offset 0.
bool bit(const ArrowArray& a, std::size_t row)
{
    const auto* bits = static_cast<const std::uint8_t*>(a.buffers[0]);
    return bits == nullptr || ((bits[row / 8] >> (row % 8)) & 1) != 0;
}

TEST_F(BulkArrow, BatchLayoutFollowsTheColumnTypes)
{
    create("small", 1000,
           {{"price", column_type::double_, std::nullopt},
            {"venue", column_type::string, std::nullopt},
            {"note", column_type::blob, std::nullopt}});
    const node::table t = *core(owner_of("small")).state<node::table_store>().copy("small");
    // All three rows lie within the second that starts at 1 s, so a single 1000 ms shard holds
    // them, and they are put on the node that owns it.
    const std::string bucket = shard_bucket_text("small", 1000, 1000, 0);
    // Between them the rows hold a missing value, a NaN, empty values and zero bytes. Strings with
    // a zero byte need an explicit length, as construction from a plain literal would stop at it.
    put_rows(owner_of(bucket), t, 1000,
             {{1, 0, {1.25, std::string{"ab"}, std::string{"x\0", 2}}},
              {1, 1, {std::monostate{}, std::string{"\0", 1}, std::string{}}},
              {1, 2, {std::nan(""), std::string{}, std::string{"\0", 1}}}});

    bulk_reader* r = nullptr;
    // With no columns named, the batch has $table and $timestamp ahead of the table's own columns.
    ASSERT_EQ(bulk_reader_create(*h, {}, std::vector<bulk_read_table>{{"small"}}, &r), zdr_e_ok);
    ASSERT_EQ(r->prefetch(0), zdr_e_ok);
    ArrowSchema schema{};
    ArrowArray batch{};
    ASSERT_EQ(export_arrow_batch(*r, 0, &schema, &batch), zdr_e_ok);

    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 5);
    // In Arrow's format codes "u" is text, "z" binary, "g" a double and "tsn:" nanosecond
    // timestamps without a zone. Flag 2 means nullable.
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> fields = {
        {"$table", "u", 0}, {"$timestamp", "tsn:", 0}, {"price", "g", 2}, {"venue", "u", 2}, {"note", "z", 2}};
    for (std::size_t i = 0; i < fields.size(); ++i)
        EXPECT_EQ(std::make_tuple(std::string{schema.children[i]->name}, std::string{schema.children[i]->format},
                                  schema.children[i]->flags),
                  fields[i]);

    ASSERT_EQ(batch.length, 3);
    ASSERT_EQ(batch.n_children, 5);
    const ArrowArray& table = *batch.children[0];
    const ArrowArray& stamp = *batch.children[1];
    const ArrowArray& price = *batch.children[2];
    const ArrowArray& venue = *batch.children[3];
    const ArrowArray& note = *batch.children[4];

    // Value i lies between offsets i and i + 1. Nulls become a marker text, so that they can be
    // told from empty strings.
    auto strings = [](const ArrowArray& a) {
        std::vector<std::string> out;
        const auto* offsets = static_cast<const std::int32_t*>(a.buffers[1]);
        const auto* bytes = static_cast<const char*>(a.buffers[2]);
        for (std::int64_t i = 0; i < a.length; ++i)
            out.push_back(bit(a, static_cast<std::size_t>(i))
                              ? std::string(bytes + offsets[i], static_cast<std::size_t>(offsets[i + 1] - offsets[i]))
                              : "<null>");
        return out;
    };
    EXPECT_EQ(strings(table), (std::vector<std::string>{"small", "small", "small"}));
    EXPECT_EQ(table.null_count, 0);
    // A column without nulls carries no bitmap at all.
    EXPECT_EQ(table.buffers[0], nullptr);
    // A string's last zero byte is dropped (a lone zero byte is an empty
    // string, not a null); a blob keeps its bytes; empty values are nulls.
    EXPECT_EQ(strings(venue), (std::vector<std::string>{"ab", "", "<null>"}));
    EXPECT_EQ(venue.null_count, 1);
    EXPECT_EQ(strings(note), (std::vector<std::string>{std::string{"x\0", 2}, "<null>", std::string{"\0", 1}}));

    const auto* ns = static_cast<const std::int64_t*>(stamp.buffers[1]);
    EXPECT_EQ(std::vector<std::int64_t>(ns, ns + 3),
              (std::vector<std::int64_t>{1'000'000'000, 1'000'000'001, 1'000'000'002}));
    // Both the missing value and the NaN come out as nulls.
    EXPECT_EQ(price.null_count, 2);
    EXPECT_TRUE(bit(price, 0));
    EXPECT_FALSE(bit(price, 1));
    EXPECT_FALSE(bit(price, 2));
    EXPECT_EQ(static_cast<const double*>(price.buffers[1])[0], 1.25);

    // The references and buffer pointers taken above are invalid from here on, so every check of
    // the contents has to come before.
    batch.release(&batch);
    schema.release(&schema);
    EXPECT_EQ(batch.release, nullptr);
    EXPECT_EQ(schema.release, nullptr);

    // Nothing left: the end, and no stream.
    ArrowArrayStream* stream = reinterpret_cast<ArrowArrayStream*>(this);
    EXPECT_EQ(fetch_arrow_stream(*r, &stream, 10), zdr_e_iterator_end);
    EXPECT_EQ(stream, nullptr);
    h->tracker().untrack(r);
}

TEST(ArrowTimestamps, NanosecondsSinceTheEpochWithinRange)
{
    struct stored {
        zdr::timespec t;
        std::int64_t ns;
    };
    // Covers plain nanoseconds, the last whole second that fits, and a time before the epoch: -1 s
    // plus 999'999'999 ns is -1 ns.
    const stored cases[] = {
        {{0, 5}, 5},
        {{1'700'000'000, 5}, 1'700'000'000'000'000'005},
        {{9'223'372'036, 0}, 9'223'372'036'000'000'000},
        {{-1, 999'999'999}, -1},
    };
    for (const stored& c : cases) EXPECT_EQ(to_arrow_timestamp(c.t), c.ns);
    EXPECT_EQ(arrow_time_text({1'700'000'000, 5}), "2023-11-14T22:13:20.000000005");
    // One second more gives 9'223'372'037'000'000'000, above the int64 maximum of
    // 9'223'372'036'854'775'807, so the conversion must throw instead of wrapping round.
    try {
        (void)to_arrow_timestamp({9'223'372'037, 0});
        ADD_FAILURE() << "no overflow";
    } catch (const zdr::api_exception& e) {
        EXPECT_EQ(e.code(), zdr_e_internal_local);
        EXPECT_EQ(e.message(), "Could not store ZDR timestamp 2262-04-11T23:47:17.000000000 in Arrow timestamp (an "
                               "int64) : overflows after 2262-04-11T23:47:16.000000000");
    }
}

TEST_F(BulkArrow, AMillionRowsStreamOutInColumnarBatches)
{
    // Rows are 1 ms apart, so each 10 s shard takes 10'000 of them and the million rows spread
    // over 100 shards.
    create("million", 10'000,
           {{"price", column_type::double_, std::nullopt},
            {"qty", column_type::int64, std::nullopt},
            {"venue", column_type::string, std::nullopt}});
    // The rows by the rule arrow_batch_check.c checks them by.
    constexpr std::int64_t total = 1'000'000;
    constexpr std::int64_t per_push = 100'000;
    const char* venues[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12"};
    for (std::int64_t first = 0; first < total; first += per_push) {
        std::vector<zdr_timespec_t> ts;
        std::vector<double> price;
        std::vector<std::int64_t> qty;
        std::vector<zdr_string_t> venue;
        for (std::int64_t i = first; i < first + per_push; ++i) {
            // Row 1234 is 1 s and 234'000'000 ns after the start.
            ts.push_back({1'700'000'000 + i / 1000, (i % 1000) * 1'000'000});
            // Nulls are pushed as special values: NaN for a double, the smallest int64 for an
            // integer, and a zero-length string. The checker expects each of them as a null in the
            // bitmap.
            price.push_back(i % 97 == 0 ? std::nan("") : static_cast<double>(i) * 0.25);
            qty.push_back(i % 89 == 0 ? std::numeric_limits<std::int64_t>::min() : 3 * i - 7);
            venue.push_back(i % 31 == 0 ? zdr_string_t{"", 0}
                                        : zdr_string_t{venues[i % 13], std::strlen(venues[i % 13])});
        }
        const zdr_exp_batch_push_column_t columns[] = {{"price", zdr_column_type_double, price.data()},
                                                       {"qty", zdr_column_type_int64, qty.data()},
                                                       {"venue", zdr_column_type_string, venue.data()}};
        zdr_exp_batch_push_table_t table{};
        table.name = "million";
        // Points into this pass's vectors, which must stay unchanged until the push returns.
        table.data = {static_cast<std::uint64_t>(per_push), 3, ts.data(), columns};
        ASSERT_EQ(zdr_exp_batch_push_with_options(h.get(), zdr_exp_batch_push_fast, &table, nullptr, 1), zdr_e_ok);
    }

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A node's third of the million rows takes the instrumented node double
    // longer to answer than the ring's time-out.
    ASSERT_EQ(h->set_timeout(120'000), zdr_e_ok);
#endif
    bulk_reader* r = nullptr;
    // The names and their order are those the C checker expects; as $table is not listed, the
    // batches have four columns.
    ASSERT_EQ(bulk_reader_create(*h, std::vector<const char*>{"$timestamp", "price", "qty", "venue"},
                                 std::vector<bulk_read_table>{{"million"}}, &r),
              zdr_e_ok);
    std::int64_t seen = 0;
    int batches = 0;
    for (;;) {
        ArrowArrayStream* stream = nullptr;
        // The limit of 100'000 rows divides the total evenly, hence ten full batches. The end is
        // reported only by the eleventh call.
        const zdr_error_t e = fetch_arrow_stream(*r, &stream, 100'000);
        if (e == zdr_e_iterator_end) break;
        ASSERT_EQ(e, zdr_e_ok);
        char error[256];
        std::int64_t rows = 0;
        // EXPECT rather than ASSERT, so that after a mismatch the stream is still untracked and
        // the later batches are still checked.
        EXPECT_EQ(arrow_check_stream(stream, seen, &rows, error, sizeof error), 0) << error;
        EXPECT_EQ(rows, 100'000);
        seen += rows;
        ++batches;
        // The checker releases the batches and the schema but not the stream, so that is left to
        // the tracker.
        h->tracker().untrack(stream);
        // Stops a reader that returns too many rows. At exactly the total the loop goes on,
        // because the end code has yet to be seen.
        if (seen > total) break;
    }
    EXPECT_EQ(seen, total);
    EXPECT_EQ(batches, 10);
    h->tracker().untrack(r);
}

} // namespace

} // namespace test_bulk_arrow
