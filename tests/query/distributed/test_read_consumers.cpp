// Consumers of table-wide read replies: decoding, folding and refusals.
#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/query/distributed/read_consumers.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_read_consumers {

namespace {

using namespace zdr::client;
using zdr::query::aggregate_state;
using zdr::query::aggregation_kernel_code;
using zdr::query::consume_aggregate_replies;
using zdr::query::consume_entry_counts;
using zdr::query::consume_range_replies;
using zdr::query::entry_count_state;
using zdr::query::int64_range_state;
using zdr::query::merge_sorted_value_replies;
using zdr::query::read_partial_results;
using zdr::query::row_time;
using zdr::query::sorted_value_accumulator;
using zdr::query::string_range_state;
using zdr::query::touched_entries;
using namespace zdr::test::tables;
using zdr::chord::chord_carrier_reply;

// The slice is built from the pointer and size of content. Callers in these tests keep the bytes
// in a named object while the reply is in use, so a temporary should not be passed here.
chord_carrier_reply reply_of(const bytes& content)
{
    chord_carrier_reply r;
    r.result.content = zdr::slice{content.data(), content.size()};
    return r;
}

// Only the error is set and the content stays as default-constructed, so a consumer has to look at
// the error before it decodes.
chord_carrier_reply failed_reply(zdr::kernel::error e)
{
    chord_carrier_reply r;
    r.result.error = make_error_code(e);
    return r;
}

TEST(ShardMerge, SortedUnionWhateverTheOrder)
{
    // Each input is a count followed by varints: a holds 1, 5, 9 and b holds 5, 7, 7, 12. The 5
    // repeats across replies and the 7 within one, and both must collapse to a single value.
    const bytes a = hex("03 01 05 09"), b = hex("04 05 07 07 0C"), none = hex("00");
    // Order 0 folds a and then b, order 1 the reverse. The second call also carries a reply with
    // no values, and the accumulator has to keep what the first call gave it.
    for (int order = 0; order < 2; ++order) {
        sorted_value_accumulator acc;
        const chord_carrier_reply first[] = {reply_of(order ? b : a)};
        const chord_carrier_reply second[] = {reply_of(order ? a : b), reply_of(none)};
        ASSERT_FALSE(merge_sorted_value_replies(acc, first));
        ASSERT_FALSE(merge_sorted_value_replies(acc, second));
        EXPECT_EQ(acc.values, (std::vector<std::int64_t>{1, 5, 7, 9, 12})) << order;
    }
    // Negative shards (before 1970) sort first.
    sorted_value_accumulator acc;
    // The values arrive as 10, then -1 written as the ten-byte varint of its 64-bit two's
    // complement. That is ascending only when read as unsigned, so the expected order needs a
    // signed comparison.
    const bytes negative = hex("02 0A FF FF FF FF FF FF FF FF FF 01");
    const chord_carrier_reply r[] = {reply_of(negative)};
    ASSERT_FALSE(merge_sorted_value_replies(acc, r));
    EXPECT_EQ(acc.values, (std::vector<std::int64_t>{-1, 10}));
}

TEST(ShardMerge, RefusalsStopTheNode)
{
    sorted_value_accumulator acc;
    bytes big = hex("E8 07"); // 1000 values announced
    // Leaves 50 one-byte values behind the two-byte count, so decoding runs out of input long
    // before the announced 1000.
    big.resize(2 + 50, 1);
    const chord_carrier_reply truncated[] = {reply_of(big)};
    EXPECT_EQ(merge_sorted_value_replies(acc, truncated), zdr::serialization::error::unexpected_eof);
    const bytes good = hex("01 02");
    // The failed reply comes first: its own error must be returned unchanged, and the 2 in the
    // good reply behind it must not reach the accumulator.
    const chord_carrier_reply failing[] = {failed_reply(zdr::kernel::error::entry_not_found), reply_of(good)};
    EXPECT_EQ(merge_sorted_value_replies(acc, failing), make_error_code(zdr::kernel::error::entry_not_found));
    EXPECT_TRUE(acc.values.empty());
}

TEST(RowTime, NanosecondsStayInRange)
{
    EXPECT_EQ(row_time(1000, 2'500'000), (zdr::timespec{1, 2'500'000}));
    EXPECT_EQ(row_time(0, 0), (zdr::timespec{0, 0}));
    // Seconds round toward minus infinity so that the nanoseconds stay between 0 and 999,999,999:
    // -1 ms is -1 s plus 999,000,000 ns.
    EXPECT_EQ(row_time(-1, 0), (zdr::timespec{-1, 999'000'000}));
    EXPECT_EQ(row_time(0, -1), (zdr::timespec{-1, 999'999'999}));
    // -1500 ms is -2 s plus 500,000,000 ns, and taking off 250,000 ns leaves 499,750,000.
    EXPECT_EQ(row_time(-1500, -250'000), (zdr::timespec{-2, 499'750'000}));
    EXPECT_EQ(row_time(1'700'000'000'123, 456), (zdr::timespec{1'700'000'000, 123'000'456}));
}

// Numeric record: leading word, base ms, offsets, values.
const char* record_5 = "00 05 01 01 00 00 00 00 00 00 00 01 2A 00 00 00 00 00 00 00";
// Base 2, one offset of 2, one value of 7. Offsets and values each have their own count, followed
// by eight-byte little-endian integers.
const char* record_2 = "00 02 01 02 00 00 00 00 00 00 00 01 07 00 00 00 00 00 00 00";

TEST(RangeReplies, RecordsSortedByBaseTimeAndAppended)
{
    // The first 02 selects int64 records and the second is their number. Base 5 is sent before
    // base 2, so the order checked below comes from the consumer and not from the input.
    const bytes content = hex(std::string("02 02 ") + record_5 + " " + record_2);
    int64_range_state state;
    const chord_carrier_reply replies[] = {reply_of(content)};
    ASSERT_FALSE(consume_range_replies(state, replies));
    ASSERT_EQ(state.records.size(), 2u);
    EXPECT_EQ(state.records[0].base_time_ms, 2);
    EXPECT_EQ(state.records[0].values, std::vector<std::int64_t>{7});
    EXPECT_EQ(state.records[1].row_offsets_ns, std::vector<std::int64_t>{1});
    EXPECT_EQ(state.records[1].values, std::vector<std::int64_t>{42});
}

TEST(RangeReplies, StringPieces)
{
    // One piece: leading 0, base 3, one offset 9, all values present: "ab".
    const bytes content = hex("00 01 00 03 01 09 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF FF 01 01 02 61 62");
    // The ten bytes FF to 01 are a varint with all 64 bits set, although the piece has a single
    // row. Bits beyond the row count must not produce values.
    string_range_state state;
    const chord_carrier_reply replies[] = {reply_of(content)};
    ASSERT_FALSE(consume_range_replies(state, replies));
    ASSERT_EQ(state.records.size(), 1u);
    ASSERT_EQ(state.records[0].values.size(), 1u);
    EXPECT_EQ(state.records[0].values[0].text(), "ab");
}

TEST(RangeReplies, WrongOrBrokenContentFailsTheRead)
{
    struct bad_case {
        const char* what;
        bytes content;
        zdr::serialization::error_code expected;
    };
    // Wrong kinds are refused even with zero records, as "00 00" shows. Among the broken inputs,
    // 0B announces 11 records with one byte left, and the differing counts are no offsets against
    // one value.
    const std::vector<bad_case> cases = {
        {"string records for a symbol read", hex("00 00"), make_error_code(zdr::chord::error::unexpected_reply)},
        {"doubles for an int64 read", hex(std::string("01 01 ") + record_5),
         make_error_code(zdr::chord::error::unexpected_reply)},
        {"undefined index", hex("07"), zdr::serialization::error::inconsistent_result},
        {"truncated values", hex("02 01 00 05 01 01 00 00 00 00 00 00 00 01 2A 00"),
         zdr::serialization::error::unexpected_eof},
        {"counts that differ", hex("02 01 00 05 00 01 2A 00 00 00 00 00 00 00"),
         zdr::serialization::error::inconsistent_result},
        {"record count beyond the input", hex("02 0B 00"), zdr::serialization::error::unexpected_eof},
        {"empty content", {}, zdr::serialization::error::unexpected_eof},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, so the emptiness check below also shows that a record whose
        // offsets were read before the failure is not kept.
        int64_range_state state;
        const chord_carrier_reply replies[] = {reply_of(c.content)};
        EXPECT_EQ(consume_range_replies(state, replies), c.expected) << c.what;
        EXPECT_TRUE(state.records.empty()) << c.what;
    }
}

TEST(EntryCounts, SumsAndFirstNameWins)
{
    touched_entries touched;
    entry_count_state state;
    state.touched = &touched;
    const bytes zeros = hex("02 01 61 00 01 62 00");
    // The name a appears twice in this reply, with 3 and then 9. Only the first counts, while
    // replies add up: 3 + 4 from the other node gives 7.
    const bytes node1 = hex("02 01 61 03 01 61 09");
    const bytes node2 = hex("01 01 61 04");
    const chord_carrier_reply r0[] = {reply_of(zeros)};
    ASSERT_FALSE(consume_entry_counts(state, r0));
    EXPECT_EQ(state.total.load(), 0u);
    // Entries with a count of zero are not recorded as touched.
    EXPECT_TRUE(touched.entries.empty());
    const chord_carrier_reply r1[] = {reply_of(node1), reply_of(node2)};
    ASSERT_FALSE(consume_entry_counts(state, r1));
    EXPECT_EQ(state.total.load(), 7u);
    ASSERT_EQ(touched.entries.size(), 1u);
    EXPECT_EQ(touched.entries.at(zdr::id_of_name("a")), "a");

    // Two entries are announced, but the input ends after the first name, before its count.
    const bytes broken = hex("02 01 61");
    const chord_carrier_reply r2[] = {reply_of(broken)};
    EXPECT_TRUE(consume_entry_counts(state, r2).failed());
}

// A toy partial result: a tagged int64 sum.
struct sum_traits {
    // The tag is consumed and not checked; the sum follows as a plain signed varint, so 0A reads
    // as 10.
    static zdr::serialization::error_code read(zdr::serialization::input_span& in, std::int64_t& out)
    {
        std::uint8_t tag = 0;
        if (auto ec = zdr::serialization::read_byte(in, tag)) return ec;
        return zdr::serialization::read_signed_varint(in, out);
    }
    // A kernel other than 20 yields -1, which makes a wrongly translated aggregation code visible
    // in the merged results.
    static std::int64_t merge(std::int64_t&& a, std::int64_t&& b, std::uint8_t kernel)
    {
        return kernel == 20 ? a + b : -1;
    }
};

TEST(AggregateReplies, MergeAndSizeCheck)
{
    const std::uint8_t codes[] = {9, 4};
    aggregate_state<std::int64_t> state;
    state.aggregation_codes = codes;
    state.results = {1, 2};
    const bytes two = hex("02 00 0A 00 14");
    const chord_carrier_reply ok[] = {reply_of(two)};
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments. Both codes must translate to kernel 20 to give 1 + 10 and 2 + 20.
    ASSERT_FALSE((consume_aggregate_replies<std::int64_t, sum_traits>(state, ok)));
    EXPECT_EQ(state.results, (std::vector<std::int64_t>{11, 22}));

    // One result for two aggregations. The size must be checked before merging, or the first sum
    // would already have become 21.
    const bytes one = hex("01 00 0A");
    const chord_carrier_reply short_reply[] = {reply_of(one)};
    EXPECT_EQ((consume_aggregate_replies<std::int64_t, sum_traits>(state, short_reply)),
              make_error_code(zdr::chord::error::unexpected_reply));
    EXPECT_EQ(state.results, (std::vector<std::int64_t>{11, 22}));

    std::vector<std::int64_t> out;
    // Announces 11 results with nothing behind the count.
    const bytes eleven = hex("0B");
    zdr::serialization::input_span in{eleven};
    EXPECT_EQ((read_partial_results<std::int64_t, sum_traits>(in, out)), zdr::serialization::error::unexpected_eof);
}

TEST(AggregateReplies, KernelCodes)
{
    EXPECT_EQ(aggregation_kernel_code(30), 0);
    EXPECT_EQ(aggregation_kernel_code(50), 1);
    EXPECT_EQ(aggregation_kernel_code(9), 20);
    EXPECT_EQ(aggregation_kernel_code(15), 24);
    EXPECT_EQ(aggregation_kernel_code(45), 23);
    // These codes must give an empty optional and not 0, which is a valid kernel code, as 30
    // shows. The cast to int prints the code as a number instead of a character.
    for (std::uint8_t none : {23, 24, 25, 26, 27, 28, 35, 36, 37, 53})
        EXPECT_FALSE(aggregation_kernel_code(none).has_value()) << int(none);
}

} // namespace

} // namespace test_read_consumers
