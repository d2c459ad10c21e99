// Shard requests: the size estimate, the payload bytes of the three write
// kinds and the carrier request around them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/chord/wire.hpp"
#include "zdr/client/bodies/carrier_request.hpp"
#include "zdr/client/push/shard_request.hpp"

namespace {

using namespace zdr::client;
namespace chord = zdr::chord;
using bytes = std::vector<std::uint8_t>;

// The tests build shard requests, serialize them and compare the payload with bytes written out by
// hand, then check the carrier request wrapped around it. sample and long_sample own the arrays a
// request refers to, while common_fields and long_sample_payload spell out the expected layout
// independently of the serializer. A payload is either one buffer holding copies, or a list of
// pieces in which long arrays stay in the caller's memory under a value_loan. For the second form
// the order of lifetimes matters: arrays first, then the loan, then whatever holds the pieces.
bytes payload_of(const client_request& r) { return bytes(r.payload.begin(), r.payload.end()); }

TEST(shard_request, estimate_counts_rows_widths_and_string_bytes)
{
    std::vector<double> d(1000, 1.0);
    std::vector<zdr_string_t> empty(1000, zdr_string_t{"", 0});
    std::vector<zdr_string_t> ten(1000, zdr_string_t{"0123456789", 10});
    std::vector<std::string> names{"price", "id"};
    shard_request r;
    r.column_names = names;
    r.values = {{column_values::double_, d.data(), 1000}, {column_values::bytes, empty.data(), 1000}};
    EXPECT_EQ(r.estimated_size(), 32186u);
    // The pointer changes and the count stays: a thousand strings of ten bytes add 10000 to the
    // estimate.
    r.values[1].data = ten.data();
    EXPECT_EQ(r.estimated_size(), 32186u + 10000u);
    r.write_kind = 1;
    std::vector<zdr_time_range_t> pieces(3);
    r.truncate_pieces = pieces;
    // Kind 1 adds 2 bytes and 48 more for its three truncate pieces, 16 for each.
    EXPECT_EQ(r.estimated_size(), 32186u + 10000u + 2 + 48);
}

// A small request with one row and two columns. The request refers to the members declared above
// it, so they must live as long as it is used, and a change to number or text shows in the next
// serialization.
struct sample {
    push_table_description description;
    std::vector<std::string> names{"n", "s"};
    std::vector<std::uint64_t> indexes{0, 1};
    std::vector<std::int64_t> offsets{5};
    std::int64_t number = -1;
    zdr_string_t text{"hi", 2};
    shard_request request;

    sample()
    {
        description.shard_size = 1000;
        description.ttl = 0;
        description.flags = 1;
        // The columns are given out of order on purpose: sort_columns puts "n" before "s", the
        // order that common_fields expects.
        description.columns = {{"s", 5, 1, std::string{"sym"}}, {"n", 2, 0, std::nullopt}};
        description.sort_columns();
        request.table_name = "t";
        request.description = &description;
        request.shard_entry_name = "..ts.t.bkt.000000000000000000";
        request.shard_start = 0;
        request.column_names = names;
        request.column_indexes = indexes;
        request.row_offsets = offsets;
        request.values = {{column_values::int64, &number, 1}, {column_values::bytes, &text, 1}};
        request.where_duplicate = {-1};
    }
};

// The fields shared by the three codes, written out byte by byte.
bytes common_fields()
{
    bytes b{1, 't'};                                           // table name
    b.insert(b.end(), {2, 1, 'n', 2, 0, 0x04});                // columns: "n" int64 index 0, no symtable
    b.insert(b.end(), {1, 's', 5, 1, 0x80, 3, 's', 'y', 'm'}); // "s" symbol index 1, symtable "sym"
    // 1000 as a varint: the low seven bits are 0x68, sent as 0xe8 because more follow, then 1000
    // >> 7 = 7.
    b.insert(b.end(), {0xe8, 0x07, 0, 1});                     // shard size 1000, ttl 0, flags 1
    const std::string entry = "..ts.t.bkt.000000000000000000";
    // The name is shorter than 128 bytes, so its varint length fits in this single byte.
    b.push_back(static_cast<std::uint8_t>(entry.size()));
    b.insert(b.end(), entry.begin(), entry.end());
    b.push_back(0);                                                               // shard start
    b.insert(b.end(), {1, 5, 0, 0, 0, 0, 0, 0, 0});                               // row offsets
    b.insert(b.end(), {2, 1, 'n', 1, 's'});                                       // column names
    b.insert(b.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});       // column indexes
    // The leading 2 counts the value columns; after it come this column's kind 0 and its count 1.
    b.insert(b.end(), {2, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}); // int64 -1
    // Here the leading 2 is the column's kind, and the count and the length of the string follow.
    b.insert(b.end(), {2, 1, 2, 'h', 'i'});                                       // one string "hi"
    return b;
}

// One request is switched through the kinds, so fields set for an earlier kind stay set. This
// shows which fields a kind leaves out: kind 2 writes options without fast, and kind 1 writes
// neither of them, nor where_duplicate.
TEST(shard_request, payload_bytes_of_the_three_kinds)
{
    sample s;
    // A count of 1 and then the value -1 as eight bytes.
    const bytes where{1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

    s.request.write_kind = 0;
    s.request.fast = 1;
    s.request.options = 2;
    bytes expected{144, 0, 1, 1, 2};
    auto fields = common_fields();
    expected.insert(expected.end(), fields.begin(), fields.end());
    expected.insert(expected.end(), where.begin(), where.end());
    auto written = serialize_shard_request(s.request);
    EXPECT_EQ(payload_of(written), expected);
    EXPECT_EQ(written.payload_kind, 0u);
    EXPECT_EQ(written.buffer->size(), expected.size()) << "one buffer of the exact size";

    s.request.write_kind = 2;
    expected = {146, 0, 1, 2};
    expected.insert(expected.end(), fields.begin(), fields.end());
    expected.insert(expected.end(), where.begin(), where.end());
    EXPECT_EQ(payload_of(serialize_shard_request(s.request)), expected);

    s.request.write_kind = 1;
    std::vector<zdr_time_range_t> pieces{{{1, 2}, {3, 4}}};
    s.request.truncate_pieces = pieces;
    expected = {145, 0, 1};
    expected.insert(expected.end(), fields.begin(), fields.end());
    // One piece: its begin and end as seconds and nanoseconds, one byte each for such small
    // numbers rather than eight.
    expected.insert(expected.end(), {1, 1, 2, 3, 4});
    written = serialize_shard_request(s.request);
    EXPECT_EQ(payload_of(written), expected);
    EXPECT_EQ(written.payload_kind, 1u);
}

// String values of every length up to well past the inline copies' limit
// travel as a varint length and exactly their bytes, each value's bytes
// next to its neighbours' (nothing of one value spills into the next), a
// null pointer as an empty value.
TEST(shard_request, string_values_of_every_length)
{
    sample s;
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 130; ++n) {
        std::string t(n, '\0');
        // Adjacent bytes differ and the first letter moves on by seven with each length, so a
        // value copied from the wrong place or shifted by a byte shows up.
        for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('A' + (n * 7 + i) % 26);
        texts.push_back(std::move(t));
    }
    // The views wait until texts is full, because short strings can keep their bytes inside the
    // object, which moves when the vector grows.
    std::vector<zdr_string_t> values;
    for (const auto& t : texts) values.push_back({t.data(), t.size()});
    // The length 9 must be ignored when the pointer is null, since reading it would follow the
    // null pointer.
    values.push_back({nullptr, 9});
    // The integer column and the offsets get as many entries as the strings, 132, so that all of
    // them describe the same rows.
    std::vector<std::int64_t> numbers(values.size(), 3);
    std::vector<std::int64_t> offsets(values.size(), 0);
    s.request.row_offsets = offsets;
    s.request.values = {{column_values::int64, numbers.data(), numbers.size()},
                        {column_values::bytes, values.data(), values.size()}};
    s.request.write_kind = 2;
    const bytes payload = payload_of(serialize_shard_request(s.request));

    // The string column's entry is the last one before where_duplicate
    // (9 bytes): kind 2, the count (132, two varint bytes), then the values.
    bytes expected{2, 132, 1};
    for (const auto& t : texts) {
        expected.push_back(static_cast<std::uint8_t>(t.size()));
        if (t.size() >= 128) { // a two-byte varint
            // For 130 bytes the low seven bits are 2, so the length goes out as 0x82 and then 1.
            expected.back() = static_cast<std::uint8_t>(0x80 | (t.size() & 0x7f));
            expected.push_back(1);
        }
        expected.insert(expected.end(), t.begin(), t.end());
    }
    expected.push_back(0); // the null pointer
    ASSERT_GT(payload.size(), expected.size() + 9);
    // The size check above keeps this subtraction inside the payload; the nine bytes left out are
    // the count and the single value of where_duplicate.
    const bytes tail(payload.end() - static_cast<std::ptrdiff_t>(expected.size() + 9), payload.end() - 9);
    EXPECT_EQ(tail, expected);
}

TEST(shard_request, payload_does_not_refer_to_the_callers_memory)
{
    sample s;
    std::string owned = "hi";
    s.text = {owned.data(), owned.size()};
    const auto written = serialize_shard_request(s.request);
    const bytes before = payload_of(written);
    // The new text has the same length, so s.text still points at the changed bytes, and a payload
    // that merely referred to them would now differ.
    owned = "XX";
    s.number = 7;
    EXPECT_EQ(payload_of(written), before);
}

TEST(shard_request, carrier_holds_the_properties_and_the_routing_id)
{
    sample s;
    chord::request_context properties{{"$hostname", "h"}, {"$batch_write_mode", "fast"}};
    zdr::uuid stamp{1, 2, {}, 3};
    const auto prepared = shard_request_to_carrier(properties, 7, stamp, chord::flag_grouped, s.request);
    ASSERT_FALSE(prepared.error);
    EXPECT_EQ(prepared.entry_name, s.request.shard_entry_name);
    const auto& c = prepared.carrier;
    // The routing id is derived from the shard's entry name, so requests for the same shard get
    // the same id.
    EXPECT_EQ(c.id, zdr::id_of_name(s.request.shard_entry_name));
    EXPECT_EQ(c.index, 7u);
    EXPECT_EQ(c.uuid, stamp);
    // The context flag is added to the caller's flags because the carrier has properties.
    EXPECT_EQ(c.flags, chord::flag_grouped | chord::flag_has_context);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.payload_kind, 0u);
    EXPECT_EQ(c.context.at("$table"), "t");
    EXPECT_EQ(c.context.at("$shard"), s.request.shard_entry_name);
    EXPECT_EQ(c.context.at("$columns"), "n,s");
    EXPECT_EQ(c.context.at("$row_count"), "1");
    EXPECT_EQ(c.context.at("$hostname"), "h");
    // The carrier's payload is a view into prepared.buffer, so the buffer has to stay alive for as
    // long as the carrier is in use.
    EXPECT_EQ(c.payload.data(), prepared.buffer->data());
}

// The properties a table's requests share are made once for the table; each
// request's carrier then holds what one made afresh would: the push's
// properties, the table, the column list, and the request's own shard and
// row count.
TEST(shard_request, carrier_over_the_tables_properties_holds_what_a_fresh_one_does)
{
    sample s;
    const chord::request_context properties{{"$hostname", "h"}, {"$batch_write_mode", "fast"}};
    // This context leaves out the shard and the row count, the two properties that differ between
    // requests of one table.
    const chord::request_context table = shard_table_context(properties, s.request);
    EXPECT_EQ(table, (chord::request_context{
                         {"$hostname", "h"}, {"$batch_write_mode", "fast"}, {"$table", "t"}, {"$columns", "n,s"}}));

    // Two requests of the table: another shard, three rows.
    sample other;
    other.request.shard_entry_name = "..ts.t.bkt.000000000000001000";
    std::vector<std::int64_t> three{1, 2, 3};
    // "$row_count" is taken from the number of row offsets, so this request must report 3.
    other.request.row_offsets = three;
    const zdr::uuid stamp{1, 2, {}, 3};
    for (const auto* r : {&s.request, &other.request}) {
        const auto shared = shard_request_to_carrier_in_table(table, 4, stamp, 0, *r);
        ASSERT_FALSE(shared.error);
        const chord::request_context expected{{"$hostname", "h"},
                                              {"$batch_write_mode", "fast"},
                                              {"$table", "t"},
                                              {"$columns", "n,s"},
                                              {"$shard", r->shard_entry_name},
                                              {"$row_count", std::to_string(r->row_offsets.size())}};
        EXPECT_EQ(shared.carrier.context, expected);
        EXPECT_EQ(shared.carrier.flags, chord::flag_has_context);
        // The payload and the routing id do not depend on how the
        // properties were made.
        const auto fresh = shard_request_to_carrier(properties, 4, stamp, 0, *r);
        EXPECT_EQ(shared.carrier, fresh.carrier);
    }
}

// A mode outside the known ones gives "unknown". The flags are read bit by bit, bit 1 before bit
// 2, and joined with a comma; no bits give an empty text.
TEST(shard_request, mode_names_and_flag_words)
{
    EXPECT_EQ(push_mode_name(0), "transactional");
    EXPECT_EQ(push_mode_name(3), "async");
    EXPECT_EQ(push_mode_name(7), "unknown");
    EXPECT_EQ(push_flags_words(0), "");
    EXPECT_EQ(push_flags_words(3), "write_through,asynchronous_client_push");
    EXPECT_EQ(push_flags_words(2), "asynchronous_client_push");
}

client_request write_request_2(std::string_view body) { return serialize_request_body<2>({body}); }

// Gathers the loose arguments into the routing struct that wrap_carrier_request takes, and gives
// up the payload by moving it.
built_carrier_request make_carrier_request(const zdr::id& entry, client_request payload, std::uint64_t index,
                                           const zdr::uuid& stamp, std::uint16_t flags, const chord::node_info& node,
                                           std::uint8_t count, const chord::request_context& properties)
{
    return wrap_carrier_request(std::move(payload), {entry, index, stamp, flags, node, count}, properties);
}

TEST(carrier_request, request_2_and_the_flag_rule)
{
    // The length is given explicitly, since a view made from the literal alone would stop before
    // the zero byte.
    const std::string_view body{"t\0", 2};
    auto r = write_request_2(body);
    // The fourth byte is the body's length, 2, and the zero inside the body is kept.
    EXPECT_EQ(payload_of(r), (bytes{2, 0, 0, 2, 't', 0}));
    EXPECT_EQ(r.buffer->size(), 6u);
    EXPECT_EQ(r.payload_kind, 2u);
    auto empty = write_request_2({});
    EXPECT_EQ(payload_of(empty), (bytes{2, 0, 0, 0}));
    EXPECT_EQ(empty.buffer->size(), 4u);

    chord::request_context one{{"k", "v"}};
    // Properties are present, so 0x40 joins the caller's 0x01 and the context version becomes 1.
    // With no properties the flags pass through as given, including a 0x40 that the caller set.
    auto built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x01, {}, 1, one);
    EXPECT_EQ(built.request.flags, 0x41);
    EXPECT_EQ(built.request.context_version, 1);
    built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x01, {}, 1, {});
    EXPECT_EQ(built.request.flags, 0x01);
    built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x40, {}, 1, {});
    EXPECT_EQ(built.request.flags, 0x40);

    // A payload that failed to serialize passes its error on, and nothing of the routing or the
    // properties is filled in, although both are given here.
    client_request failed;
    failed.error = make_error_code(zdr::serialization::error::unexpected_eof);
    built = make_carrier_request(zdr::id{}, std::move(failed), 3, {}, 0x01, {}, 1, one);
    EXPECT_TRUE(built.error);
    EXPECT_EQ(built.request.flags, 0);
    EXPECT_EQ(built.request.context_version, 0);
    EXPECT_TRUE(built.request.context.empty());
    EXPECT_FALSE(built.buffer);
}

} // namespace

// ------------------------------------------------------------ in pieces

// A request of n rows: row offsets 0..n-1, an int64 column, a double
// column, a timestamp column and a string column, each value its row's own.
struct long_sample {
    // The request refers to the vectors of this object, so they must stay unchanged while it, or a
    // payload in pieces made from it, is in use.
    push_table_description description;
    std::vector<std::string> names{"d", "n", "s", "t"};
    std::vector<std::uint64_t> indexes{0, 1, 2, 3};
    std::vector<std::int64_t> offsets, numbers;
    std::vector<double> doubles;
    std::vector<zdr_timespec_t> times;
    std::vector<std::string> texts;
    std::vector<zdr_string_t> strings;
    shard_request request;

    explicit long_sample(std::size_t n)
    {
        description.shard_size = 60000;
        description.flags = 1;
        // Already in name order, so there is no sort; names, indexes and values follow the same
        // order.
        description.columns = {
            {"d", 0, 0, std::nullopt}, {"n", 2, 1, std::nullopt}, {"s", 4, 2, std::nullopt}, {"t", 3, 3, std::nullopt}};
        for (std::size_t i = 0; i < n; ++i) {
            offsets.push_back(static_cast<std::int64_t>(i) * 1000);
            numbers.push_back(-static_cast<std::int64_t>(i) - 1);
            doubles.push_back(0.5 + static_cast<double>(i));
            times.push_back({1709251200 + static_cast<std::int64_t>(i), static_cast<std::int64_t>(i % 1000)});
            // Lengths run from 0 to 4, so empty strings occur among the others and a row's text
            // tells it from its neighbours.
            texts.push_back(std::string(i % 5, static_cast<char>('a' + i % 26)));
        }
        for (const auto& t : texts) strings.push_back({t.data(), t.size()});
        request.table_name = "t";
        request.description = &description;
        request.shard_entry_name = "..ts.t.bkt.0";
        request.column_names = names;
        request.column_indexes = indexes;
        request.row_offsets = offsets;
        request.values = {{column_values::double_, doubles.data(), n},
                          {column_values::int64, numbers.data(), n},
                          {column_values::bytes, strings.data(), n},
                          {column_values::timestamp, times.data(), n}};
        request.where_duplicate = {-1};
    }
};

// The payload of a long_sample written out by the layout at the top of the
// header, field by field.
bytes long_sample_payload(const long_sample& s, std::uint8_t kind)
{
    bytes b;
    // Seven bits at a time, lowest first, with the high bit set while more follow: 60000 becomes
    // 0xe0, 0xd4, 0x03.
    auto varint = [&b](std::uint64_t v) {
        while (v >= 0x80) {
            b.push_back(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        b.push_back(static_cast<std::uint8_t>(v));
    };
    auto text = [&](std::string_view t) {
        varint(t.size());
        b.insert(b.end(), t.begin(), t.end());
    };
    // Copies memory as it lies, so the numbers come out in the machine's own byte order.
    auto raw = [&b](const void* p, std::size_t n) {
        const auto* q = static_cast<const std::uint8_t*>(p);
        b.insert(b.end(), q, q + n);
    };
    const std::size_t n = s.offsets.size();
    b.insert(b.end(), {static_cast<std::uint8_t>(kind == 1 ? 145 : 144), 0, 1});
    if (kind == 0) b.insert(b.end(), {1, 0}); // fast, options
    text("t");
    varint(4);
    for (const auto& c : s.description.columns) {
        text(c.name);
        b.push_back(static_cast<std::uint8_t>(c.type));
        varint(c.index);
        b.push_back(0x04);
    }
    varint(60000);
    varint(0);
    varint(1);
    text("..ts.t.bkt.0");
    varint(0);
    varint(n);
    raw(s.offsets.data(), n * 8);
    varint(4);
    for (const auto& name : s.names) text(name);
    varint(4);
    raw(s.indexes.data(), 32);
    // Four value columns follow, each as a kind byte, a row count and its values; the kinds are 1
    // for doubles, 0 for int64, 2 for strings and 3 for time points.
    varint(4);
    b.push_back(1);
    varint(n);
    raw(s.doubles.data(), n * 8);
    b.push_back(0);
    varint(n);
    raw(s.numbers.data(), n * 8);
    b.push_back(2);
    varint(n);
    for (const auto& t : s.texts) text(t);
    b.push_back(3);
    varint(n);
    // A time point is 16 raw bytes, twice the width of the other fixed values, so its array
    // reaches 512 bytes at half as many rows.
    raw(s.times.data(), n * 16);
    if (kind == 1) {
        b.insert(b.end(), {1, 1, 2, 3, 4}); // one truncate piece
    } else {
        varint(1);
        const std::int64_t minus_one = -1;
        raw(&minus_one, 8);
    }
    return b;
}

bytes joined(std::span<const zdr::serialization::byte_span> pieces)
{
    bytes out;
    for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The payload in pieces is the payload's bytes in order, for arrays on
// either side of the 512 bytes from which an array is sent in place: a
// long array is a piece of its own over the caller's values, a short one
// is copied; the copied bytes lie in the request's own buffer.
TEST(shard_request, payload_in_pieces_is_the_same_bytes_with_long_arrays_in_place)
{
    const std::vector<zdr_time_range_t> truncate{{{1, 2}, {3, 4}}};
    // 32 time points and 64 eight-byte values are exactly 512 bytes; 31 and 63 stay just below the
    // limit.
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
        for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(testing::Message() << n << " rows, write kind " << int{kind});
            long_sample s{n};
            s.request.write_kind = kind;
            s.request.fast = 1;
            if (kind == 1) s.request.truncate_pieces = truncate;
            // Declared after the arrays and before the pieces, because locals are destroyed in
            // reverse: the pieces go first, then the loan ends. The other way round, the loan
            // would wait on its own thread for pieces that are still held.
            const value_loan loan;
            const pieced_request pieced = serialize_shard_request_in_pieces(s.request, loan);
            EXPECT_EQ(joined(pieced.pieces), long_sample_payload(s, kind));
            EXPECT_EQ(pieced.payload_kind, kind == 1 ? 1u : 0u);

            // Which pieces lie where: 8-byte arrays from 64 values, the
            // 16-byte time points from 32.
            auto in_place = [&](const void* array, std::size_t size) {
                return std::count_if(pieced.pieces.begin(), pieced.pieces.end(), [&](const auto& p) {
                    return static_cast<const void*>(p.data()) == array && p.size() == size;
                });
            };
            const long eight = n >= 64 ? 1 : 0;
            EXPECT_EQ(in_place(s.offsets.data(), n * 8), eight);
            EXPECT_EQ(in_place(s.numbers.data(), n * 8), eight);
            EXPECT_EQ(in_place(s.doubles.data(), n * 8), eight);
            EXPECT_EQ(in_place(s.times.data(), n * 16), n >= 32 ? 1 : 0);
            const std::uint8_t* own = pieced.buffer->data();
            std::size_t copied = 0;
            for (const auto& p : pieced.pieces) {
                const bool inside = p.data() >= own && p.data() + p.size() <= own + pieced.buffer->size();
                const bool caller = p.data() == reinterpret_cast<const std::uint8_t*>(s.offsets.data()) ||
                                    p.data() == reinterpret_cast<const std::uint8_t*>(s.numbers.data()) ||
                                    p.data() == reinterpret_cast<const std::uint8_t*>(s.doubles.data()) ||
                                    p.data() == reinterpret_cast<const std::uint8_t*>(s.times.data());
                // On two bools != is an exclusive or, so a piece that is neither, or both, fails.
                EXPECT_TRUE(inside != caller) << "a piece lies in the request's buffer or is a caller's array";
                EXPECT_FALSE(p.empty());
                if (inside) copied += p.size();
            }
            EXPECT_EQ(copied, pieced.buffer->size()) << "every copied byte is in exactly one piece";
        }
    }
}

// A carrier request whose payload is in pieces goes on the wire as the
// same bytes as one holding the payload whole.
TEST(shard_request, carrier_in_pieces_writes_the_bytes_of_the_joined_payload)
{
    // With 300 rows the four fixed-width arrays take at least 2400 bytes each and all go in place;
    // the copied bytes around them bring the count above four pieces.
    long_sample s{300};
    const value_loan loan;
    const chord::request_context properties{{"$batch_write_mode", "fast"}};
    // Passing the loan selects the form in pieces; the call below without one copies the payload
    // into a single buffer.
    const auto pieced = shard_request_to_carrier(properties, 3, zdr::uuid{}, 0, s.request, &loan);
    const auto whole = shard_request_to_carrier(properties, 3, zdr::uuid{}, 0, s.request);
    ASSERT_FALSE(pieced.error);
    ASSERT_FALSE(whole.error);
    EXPECT_GT(pieced.carrier.payload_pieces.size(), 4u);
    EXPECT_TRUE(pieced.carrier.payload.empty());
    EXPECT_EQ(pieced.carrier.payload_size(), whole.carrier.payload.size());
    // The two carriers compare equal although one holds pieces and the other a whole payload, so
    // equality goes by the bytes.
    EXPECT_EQ(pieced.carrier, whole.carrier);
    // The second request in each message is the whole one, so a wrong length or offset left by the
    // pieced payload before it would show in the bytes that follow.
    const chord::chord_message a{chord::carrier_requests{whole.carrier, whole.carrier}};
    const chord::chord_message b{chord::carrier_requests{pieced.carrier, whole.carrier}};
    const zdr::buffer wa = chord::encode_chord_message(a);
    const zdr::buffer wb = chord::encode_chord_message(b);
    EXPECT_EQ(bytes(wb.data(), wb.data() + wb.size()), bytes(wa.data(), wa.data() + wa.size()));
}

// The loan's end waits until the last payload that refers to the caller's
// arrays is let go, on whatever thread that happens.
TEST(shard_request, the_loan_ends_only_once_every_piece_is_let_go)
{
    // 100 rows make each eight-byte array 800 bytes, enough to be sent in place, so the payload
    // really depends on the loan.
    long_sample s{100};
    std::atomic<bool> released{false};
    // Declared outside the block so that the loan can end while the thread is still running.
    std::thread holder;
    {
        const value_loan loan;
        // Keeping the buffer alone is enough to hold the loan open; the rest of the pieced request
        // is gone at the end of this statement.
        std::shared_ptr<zdr::buffer> payload = serialize_shard_request_in_pieces(s.request, loan).buffer;
        holder = std::thread{[payload = std::move(payload), &released]() mutable {
            // The pause lets the main thread reach the end of the block first, so that the loan
            // has something to wait for.
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
            // Set before the payload is let go: in the other order the loan could end between the
            // two steps, and the check would see false even though the wait had worked.
            released = true;
            payload.reset();
        }};
    }
    // This runs before the join, so nothing but the end of the loan can have made the main thread
    // wait for the flag.
    EXPECT_TRUE(released.load()) << "the loan ended before its last piece was let go";
    holder.join();
}
