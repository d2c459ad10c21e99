// Shard requests: the size estimate, the payload bytes of the three write
// kinds and the carrier request around them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/push/shard_request.hpp"
#include "zdr/client/requests/carrier_request.hpp"

namespace {

using namespace zdr::client;
namespace chord = zdr::chord;
using bytes = std::vector<std::uint8_t>;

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
    r.values[1].data = ten.data();
    EXPECT_EQ(r.estimated_size(), 32186u + 10000u);
    r.write_kind = 1;
    std::vector<zdr_time_range_t> pieces(3);
    r.truncate_pieces = pieces;
    EXPECT_EQ(r.estimated_size(), 32186u + 10000u + 2 + 48);
}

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
    b.insert(b.end(), {0xe8, 0x07, 0, 1});                     // shard size 1000, ttl 0, flags 1
    const std::string entry = "..ts.t.bkt.000000000000000000";
    b.push_back(static_cast<std::uint8_t>(entry.size()));
    b.insert(b.end(), entry.begin(), entry.end());
    b.push_back(0);                                                               // shard start
    b.insert(b.end(), {1, 5, 0, 0, 0, 0, 0, 0, 0});                               // row offsets
    b.insert(b.end(), {2, 1, 'n', 1, 's'});                                       // column names
    b.insert(b.end(), {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});       // column indexes
    b.insert(b.end(), {2, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}); // int64 -1
    b.insert(b.end(), {2, 1, 2, 'h', 'i'});                                       // one string "hi"
    return b;
}

TEST(shard_request, payload_bytes_of_the_three_kinds)
{
    sample s;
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
        for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>('A' + (n * 7 + i) % 26);
        texts.push_back(std::move(t));
    }
    std::vector<zdr_string_t> values;
    for (const auto& t : texts) values.push_back({t.data(), t.size()});
    values.push_back({nullptr, 9});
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
            expected.back() = static_cast<std::uint8_t>(0x80 | (t.size() & 0x7f));
            expected.push_back(1);
        }
        expected.insert(expected.end(), t.begin(), t.end());
    }
    expected.push_back(0); // the null pointer
    ASSERT_GT(payload.size(), expected.size() + 9);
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
    EXPECT_EQ(c.id, zdr::id_of_name(s.request.shard_entry_name));
    EXPECT_EQ(c.index, 7u);
    EXPECT_EQ(c.uuid, stamp);
    EXPECT_EQ(c.flags, chord::flag_grouped | chord::flag_has_context);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.payload_kind, 0u);
    EXPECT_EQ(c.context.at("$table"), "t");
    EXPECT_EQ(c.context.at("$shard"), s.request.shard_entry_name);
    EXPECT_EQ(c.context.at("$columns"), "n,s");
    EXPECT_EQ(c.context.at("$row_count"), "1");
    EXPECT_EQ(c.context.at("$hostname"), "h");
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
    const chord::request_context table = shard_table_context(properties, s.request);
    EXPECT_EQ(table, (chord::request_context{
                         {"$hostname", "h"}, {"$batch_write_mode", "fast"}, {"$table", "t"}, {"$columns", "n,s"}}));

    // Two requests of the table: another shard, three rows.
    sample other;
    other.request.shard_entry_name = "..ts.t.bkt.000000000000001000";
    std::vector<std::int64_t> three{1, 2, 3};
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

built_carrier_request make_carrier_request(const zdr::id& entry, client_request payload, std::uint64_t index,
                                           const zdr::uuid& stamp, std::uint16_t flags, const chord::node_info& node,
                                           std::uint8_t count, const chord::request_context& properties)
{
    return wrap_carrier_request(std::move(payload), {entry, index, stamp, flags, node, count}, properties);
}

TEST(carrier_request, request_2_and_the_flag_rule)
{
    const std::string_view body{"t\0", 2};
    auto r = write_request_2(body);
    EXPECT_EQ(payload_of(r), (bytes{2, 0, 0, 2, 't', 0}));
    EXPECT_EQ(r.buffer->size(), 6u);
    EXPECT_EQ(r.payload_kind, 2u);
    auto empty = write_request_2({});
    EXPECT_EQ(payload_of(empty), (bytes{2, 0, 0, 0}));
    EXPECT_EQ(empty.buffer->size(), 4u);

    chord::request_context one{{"k", "v"}};
    auto built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x01, {}, 1, one);
    EXPECT_EQ(built.request.flags, 0x41);
    EXPECT_EQ(built.request.context_version, 1);
    built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x01, {}, 1, {});
    EXPECT_EQ(built.request.flags, 0x01);
    built = make_carrier_request(zdr::id{}, write_request_2(body), 0, {}, 0x40, {}, 1, {});
    EXPECT_EQ(built.request.flags, 0x40);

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
