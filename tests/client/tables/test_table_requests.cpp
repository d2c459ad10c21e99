// Byte layouts of the table request bodies and the bound of their scratch
// estimates.
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/bodies/table_definitions.hpp"
#include "zdr/client/bodies/table_reads.hpp"

namespace test_table_requests {

namespace {

using namespace zdr::client;
using namespace zdr::test::tables;
using zdr::kernel::column_type;
using zdr::query::checked_column;

// The expected bytes below show that a name passed through z() ends in a zero byte which its
// length counts: "t" goes out as 02 74 00. Text given without z(), such as "sides" in a column's
// third field, has no such byte: 05 73 69 64 65 73.
const std::string t = "t";
const std::string x = "x";
const std::string price = "price";
const std::string side = "side";
const std::string sides = "sides";

// The message opens with its operation code in two bytes, low byte first, and one more byte: 76 00
// 00. The table name follows, then the column count 01, then the column's name, its type (int64
// goes as 02) and its empty third field, which is just the length 00.
TEST(TableRequestBodies, InsertColumnsMessage)
{
    const checked_column col{z(x), column_type::int64, {}};
    const auto r = encode_insert_columns_request({z(t), std::span{&col, 1}});
    EXPECT_EQ(to_hex(r.payload), "76 00 00 02 74 00 01 02 78 00 02 00");
    EXPECT_EQ(r.payload_kind, 1u);
    EXPECT_FALSE(r.error);
}

TEST(TableRequestBodies, RecordEncodings)
{
    zdr::time::duration iv;
    // The five parts go in the order years, months, days, seconds, nanoseconds, as plain varints
    // without a zigzag step. So -1 takes ten bytes, while the three zeros and the 5 take one byte
    // each.
    iv.years = -1;
    iv.exact.tv_nsec = 5;
    EXPECT_EQ(to_hex(written_by([&](auto& w) { bodies::interval(w, iv); })),
              "FF FF FF FF FF FF FF FF FF 01 00 00 00 05");
    // The leading 00 says that the value is a plain count. 86400 is 5 * 128 * 128 + 35 * 128 + 0,
    // so its seven-bit groups, lowest first, go as 80 A3 05.
    EXPECT_EQ(to_hex(written_by([](auto& w) { bodies::duration(w, duration_value{std::uint64_t{86400}}); })),
              "00 80 A3 05");
    EXPECT_EQ(to_hex(written_by([](auto& w) { bodies::u64_list(w, {}); })), "00");
    // List items are not varints: after the count each takes eight bytes, low byte first. The
    // second value has eight different bytes, so a wrong byte order would show.
    const std::vector<std::uint64_t> two{1, 0x0102030405060708};
    EXPECT_EQ(to_hex(written_by([&](auto& w) { bodies::u64_list(w, two); })),
              "02 01 00 00 00 00 00 00 00 08 07 06 05 04 03 02 01");
    // Before 1970: the negative seconds go as their ten-byte two's complement.
    const time_range before{{-1, 500}, {0, 0}};
    // 500 is 3 * 128 + 116, which gives F4 03. The end of the range, {0, 0}, adds one zero byte
    // for each part.
    EXPECT_EQ(to_hex(written_by([&](auto& w) { bodies::range(w, before); })),
              "FF FF FF FF FF FF FF FF FF 01 F4 03 00 00");
}

TEST(TableRequestBodies, DurationIndexByte)
{
    // The first byte tells which alternative the variant holds: 00 for the integer, 01 for the
    // calendar duration. A zero duration still writes its five parts, so a reader can rely on a
    // fixed number of varints after the 01.
    duration_value v{std::uint64_t{1}};
    EXPECT_EQ(to_hex(written_by([&](auto& w) { bodies::duration(w, v); })), "00 01");
    v = zdr::time::duration{};
    EXPECT_EQ(to_hex(written_by([&](auto& w) { bodies::duration(w, v); })), "01 00 00 00 00 00");
}

TEST(TableRequestBodies, CreateTableWithoutDefinition)
{
    const std::string name = "tab";
    const checked_column cols[] = {{z(price), column_type::double_, {}}, {z(side), column_type::symbol, sides}};
    // The aggregation pointer is left unset, so a single 04 stands where a definition would
    // otherwise begin.
    create_table_fields f;
    f.name = z(name);
    f.shard_size = 86400000;
    f.ttl = 0;
    f.columns = cols;
    f.flags = 1;
    const auto r = encode_create_table_request(f);
    // code 110, byte 2; "tab\0"; shard 86400000; TTL 0; two columns; 0x04; flags 1
    EXPECT_EQ(to_hex(r.payload), "6E 00 02 04 74 61 62 00 80 B8 99 29 00 02 06 70 72 69 63 65 00 00 00 05 73 69 "
                                 "64 65 00 05 05 73 69 64 65 73 04 01");
    EXPECT_EQ(r.payload_kind, 1u);
}

// Nearly every number and name differs, so that two swapped fields change the bytes. The two
// durations use different alternatives, which puts both index bytes, 00 and 01, into one
// definition.
aggregation_definition sample_definition()
{
    aggregation_definition d;
    d.first = 1;
    d.second = 2;
    d.values = {7};
    d.first_duration = std::uint64_t{3};
    zdr::time::duration month;
    month.months = 1;
    d.second_duration = month;
    d.columns = {{"c", 4, 5, "s"}};
    d.functions = {{{"f", 6, 7, "g"}, 8, 9}};
    return d;
}

TEST(TableRequestBodies, CreateTableWithDefinitionAndAggregationEntry)
{
    const std::string name = "a";
    const auto d = sample_definition();
    create_table_fields f;
    f.name = z(name);
    // The largest 64-bit value needs the longest varint, ten bytes: nine FF and a final 01.
    f.shard_size = std::numeric_limits<std::uint64_t>::max();
    // The fields hold only a pointer to the definition, so d has to stay alive while the request
    // is encoded.
    f.aggregation = &d;
    f.flags = 2;
    const auto r = encode_create_table_request(f);
    // In order: 01 02 are the first two numbers; 01 and eight bytes are the list {7}; 00 03 is the
    // integer duration; 01 00 01 00 00 00 is one month. Then one column, "c" 4 5 "s", and one
    // function, "f" 6 7 "g" 8 9, each list after its count.
    const std::string definition =
        "01 02 01 07 00 00 00 00 00 00 00 00 03 01 00 01 00 00 00 01 01 63 04 05 01 73 01 01 66 06 07 01 67 08 09";
    // The two zeros after the shard size are the TTL and the column count. The 80 announces that a
    // definition follows, in the place where 04 says there is none.
    EXPECT_EQ(to_hex(r.payload), "6E 00 02 02 61 00 FF FF FF FF FF FF FF FF FF 01 00 00 80 " + definition + " 02");

    const std::string entry = "..ts.a.bkt.0";
    aggregation_entry_fields e;
    e.table_name = z(name);
    e.entry_name = z(entry);
    e.aggregation = &d;
    e.flag_byte = 1;
    e.ttl = 0;
    const auto r2 = encode_aggregation_entry_request(e);
    // The definition is not optional here, so no 80 comes before it. The entry name has 12
    // characters and its zero byte, hence the length 0D. After the definition come the flag byte
    // 01, a false boolean as 04, and the TTL 00.
    EXPECT_EQ(to_hex(r2.payload),
              "BA 00 01 02 61 00 0D 2E 2E 74 73 2E 61 2E 62 6B 74 2E 30 00 " + definition + " 01 04 00");
}

TEST(TableRequestBodies, ReadAndWipeRequests)
{
    const time_range ranges[] = {{{1, 2}, {3, 4}}};
    ranged_column_fields rc{z(t), 9, 10, ranges, 5, 0, 0};
    const auto r = encode_ranged_column_request(rc);
    EXPECT_EQ(to_hex(r.payload), "73 00 01 02 74 00 09 0A 01 01 02 03 04 05 00 00");
    EXPECT_EQ(r.payload_kind, 2u);

    const std::uint64_t words[] = {11};
    table_timestamps_fields ts{z(t), 9, words, ranges, 12};
    // The two lists differ in form: the word 11 takes eight fixed bytes after its count, while the
    // four numbers of the range are varints of one byte each.
    EXPECT_EQ(to_hex(encode_table_timestamps_request(ts).payload),
              "85 00 01 02 74 00 09 01 0B 00 00 00 00 00 00 00 01 01 02 03 04 0C 00");

    EXPECT_EQ(to_hex(encode_alter_table_request({z(t), 300}).payload), "99 00 00 02 74 00 AC 02");
    EXPECT_EQ(to_hex(encode_table_shards_request(z(t)).payload), "C0 00 00 02 74 00");
    EXPECT_EQ(encode_table_shards_request(z(t)).payload_kind, 2u);

    // Both strings empty: one span, left in place (the buffer is only trimmed).
    const auto wipe = encode_wipe_entry_request({{}, {}});
    EXPECT_EQ(to_hex(wipe.payload), "8D 00 00 00 00");
    EXPECT_EQ(wipe.buffer->capacity(), wipe_entry_scratch);
    EXPECT_EQ(wipe.payload.data(), wipe.buffer->data());
}

TEST(RangedReadRequest, SmallestMessageAndWideFields)
{
    const std::string n = "n";
    ranged_read_fields f;
    // The name is assigned without z(), so this request carries it as 01 6E with no zero byte. The
    // four zeros after it are the value, the two empty list counts and the final value.
    f.table_name = n;
    const auto smallest = encode_ranged_read_request(f);
    EXPECT_FALSE(smallest.error);
    EXPECT_EQ(smallest.payload_kind, 2u);
    EXPECT_EQ(to_hex(smallest.payload), "9A 00 01 01 6E 00 00 00 00");

    const ranged_read_entry entries[] = {{3, 100}};
    const time_range ranges[] = {{{-1, 0}, {1, 2}}};
    f.entries = entries;
    f.ranges = ranges;
    f.value = 1;
    f.final_value = 2;
    // After the name come the value 01, one entry (03 64), one range whose start of -1 second
    // fills ten bytes, and the final value 02.
    EXPECT_EQ(to_hex(encode_ranged_read_request(f).payload),
              "9A 00 01 01 6E 01 01 03 64 01 FF FF FF FF FF FF FF FF FF 01 00 01 02 02");
}

TEST(ScratchEstimate, TooSmallScratchThrowsInsteadOfOverrunning)
{
    // The body writes a varint of ten bytes, more than the scratch asked for here can hold. The
    // writer must stop with an exception and not write past the end.
    EXPECT_THROW((void)encode_message<zdr::serialization::gather_list>(
                     1, 0, 5, 4, 1, [](auto& w) { zdr::serialization::write_varint64(w, ~0ull); }),
                 std::bad_alloc);
}

// Every estimate holds at least what its body writes, over random records
// with extreme values (ten-byte varints, long lists).
TEST(ScratchEstimate, BoundsWhatEveryBodyWrites)
{
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937_64 rng{20240611};
    // Zero and values below 128 are the shortest varints, all ones the longest, and the default
    // case gives lengths in between.
    auto pick = [&rng]() -> std::uint64_t {
        switch (rng() % 4) {
        case 0: return 0;
        case 1: return ~0ull;
        case 2: return rng() % 128;
        default: return rng();
        }
    };
    const std::string name = "some table";
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> names(rng() % 6);
        for (auto& s : names) s = std::string(rng() % 5, 'c');
        std::vector<checked_column> cols;
        for (const auto& s : names) cols.push_back({z(s), static_cast<column_type>(rng() % 6), "sym"});
        std::vector<time_range> ranges(rng() % 5);
        // The casts turn all ones into -1, so a single range can need four varints of ten bytes.
        for (auto& r : ranges) {
            r.first = {static_cast<std::int64_t>(pick()), static_cast<std::int64_t>(pick())};
            r.second = {static_cast<std::int64_t>(pick()), static_cast<std::int64_t>(pick())};
        }
        std::vector<std::uint64_t> words(rng() % 5);
        for (auto& v : words) v = pick();
        aggregation_definition d;
        d.first = pick();
        d.second = pick();
        d.values = words;
        // Four of the five parts are always negative, which makes this duration close to the
        // widest possible. The second duration takes the integer alternative, so both are measured
        // in each round.
        zdr::time::duration iv{-1, -2, -3, {static_cast<std::int64_t>(pick()), -1}};
        d.first_duration = iv;
        d.second_duration = pick();
        // The limit is drawn again before each step, so the list ends up with zero to three
        // entries.
        for (std::size_t i = 0; i < rng() % 4; ++i) d.columns.push_back({"a", 1, pick(), "b"});
        for (std::size_t i = 0; i < rng() % 4; ++i) d.functions.push_back({{"a", 1, pick(), "b"}, 2, pick()});

        // Odd rounds carry the definition and even rounds none, so the estimate is checked for
        // both forms.
        create_table_fields ct{z(name), pick(), pick(), cols, (round % 2) ? &d : nullptr, pick()};
        // The estimate is an upper bound and may be larger than what is written; only a smaller
        // one is an error. A new field in a body needs room in its estimate too.
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::create_table(w, ct); }), create_table_scratch(ct));
        aggregation_entry_fields ae{z(name), z(name), &d, 1, false, pick()};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::aggregation_entry(w, ae); }), aggregation_entry_scratch(ae));
        insert_columns_fields ic{z(name), cols};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::insert_columns(w, ic); }), insert_columns_scratch(ic));
        alter_table_fields at{z(name), pick()};
        // This bound is a constant and not computed from the record, so it must hold for every
        // value drawn.
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::alter_table(w, at); }), alter_table_scratch);
        ranged_column_fields rc{z(name), pick(), pick(), ranges, 5, pick(), 7};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::ranged_column(w, rc); }), ranged_column_scratch(rc));
        table_timestamps_fields tt{z(name), pick(), words, ranges, pick()};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::table_timestamps(w, tt); }), table_timestamps_scratch(tt));
        std::vector<ranged_read_entry> entries(rng() % 4);
        for (auto& e : entries) e = {3, pick()};
        ranged_read_fields rr;
        rr.table_name = name;
        rr.value = pick();
        rr.entries = entries;
        rr.ranges = ranges;
        rr.final_value = pick();
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::ranged_read(w, rr); }), ranged_read_scratch(rr));
        // The encoders themselves never throw for these records.
        EXPECT_NO_THROW((void)encode_create_table_request(ct));
        EXPECT_NO_THROW((void)encode_aggregation_entry_request(ae));
        EXPECT_NO_THROW((void)encode_table_timestamps_request(tt));
    }
}

} // namespace

} // namespace test_table_requests
