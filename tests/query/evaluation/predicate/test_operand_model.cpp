// The operand as a condition, and the AND, OR and NOT of predicate results.
// Expected values by hand from the null and truth rules.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/evaluation/predicate/operand.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_operand_model {

namespace {

using namespace zdr::query;

// Stands for the int64 null in these tests: as a single value or a row it is expected to be false
// just like 0, and a double equal to it is not a member even of a set that holds it.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

using rows_bits = std::pair<std::uint64_t, std::uint64_t>;

// Takes the words as given and does not check them against the row count, which lets a case set
// bits past the last row. Row r is bit r % 64 of words[r / 64], so row 64 is the lowest bit of the
// second word.
predicate_result bitmap(std::uint64_t rows, std::vector<std::uint64_t> words)
{
    row_bitmap b;
    b.row_count = rows;
    b.words = std::move(words);
    return make_bitmap_operand(std::move(b));
}

TEST(OperandModel, ConstantsBecomeAllTrueOrAllFalse)
{
    const std::string empty;
    const std::string text = "x";
    struct row {
        operand_variant operand;
        predicate_kind kind;
    };
    std::vector<row> table;
    table.push_back({none_operand{}, predicate_kind::all_false});
    table.push_back({true, predicate_kind::all_true});
    table.push_back({false, predicate_kind::all_false});
    table.push_back({std::int64_t{0}, predicate_kind::all_false});
    table.push_back({int64_min, predicate_kind::all_false});
    table.push_back({std::int64_t{-1}, predicate_kind::all_true});
    table.push_back({-0.0, predicate_kind::all_false});
    // NaN is the double null, so it is false although it compares unequal to 0.
    table.push_back({std::nan(""), predicate_kind::all_false});
    // A subnormal is tiny but not zero. Rounding it to zero or testing against a small tolerance
    // would make this row fail.
    table.push_back({1e-310, predicate_kind::all_true});
    table.push_back({zdr::timespec{0, 0}, predicate_kind::all_false});
    // One nanosecond with zero seconds is already true, so both fields of a time point count.
    table.push_back({zdr::timespec{0, 1}, predicate_kind::all_true});
    table.push_back({zdr::null_timespec, predicate_kind::all_false});
    table.push_back({&empty, predicate_kind::all_false});
    table.push_back({&text, predicate_kind::all_true});
    table.push_back({std::string(), predicate_kind::all_false});
    // The casts pick the variant alternative. A null regex or find request is neither true nor
    // false but unknown.
    table.push_back({static_cast<const regex_literal*>(nullptr), predicate_kind::unknown});
    table.push_back({static_cast<const find_request*>(nullptr), predicate_kind::unknown});
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        // Only the operand is moved out of the row, so its kind can still be read on the next
        // line.
        const predicate_result p = to_predicate(std::move(table[i].operand));
        EXPECT_EQ(p.kind, table[i].kind);
        EXPECT_TRUE(p.bitmap.words.empty());
    }
}

TEST(OperandModel, SequencesBecomeBitmapsOfTheirNonNullNonZeroRows)
{
    const std::vector<std::int64_t> ints{5, 0, int64_min};
    // Negative zero and NaN leave bits 0 and 1 clear, while 2.0 and infinity set bits 2 and 3,
    // which gives 0b1100.
    const std::vector<double> doubles{-0.0, std::nan(""), 2.0, INFINITY};
    const std::vector<std::string> strings{"", "a"};
    const std::uint8_t bytes[] = {'a', 'b'};
    // The second range has a real address but no bytes, and is false like the null one. Only the
    // third, two bytes long, sets its bit: 0b100.
    const std::vector<byte_range> ranges{{nullptr, nullptr}, {bytes, bytes}, {bytes, bytes + 2}};
    const std::vector<std::uint8_t> flags{0, 7, 1};
    auto buffer = std::make_shared<zdr::buffer>(1);
    const std::vector<shared_buffer> buffers{std::make_shared<zdr::buffer>(), buffer};

    // Checks the kind and returns the row count with the first word. All ones stand in when there
    // are no words, so an empty bitmap cannot be mistaken for one whose first word is 0.
    const auto bits = [](operand_variant o) {
        const predicate_result p = to_predicate(std::move(o));
        EXPECT_EQ(p.kind, predicate_kind::bitmap);
        return rows_bits(p.bitmap.row_count, p.bitmap.words.empty() ? ~std::uint64_t{0} : p.bitmap.words[0]);
    };
    EXPECT_EQ(bits(std::span<const std::int64_t>(ints)), rows_bits(3, 0b001));
    // The same values owned by a vector instead of viewed through a span must give the same bits.
    EXPECT_EQ(bits(std::vector<std::int64_t>(ints)), rows_bits(3, 0b001));
    EXPECT_EQ(bits(std::span<const double>(doubles)), rows_bits(4, 0b1100));
    EXPECT_EQ(bits(std::span<const std::string>(strings)), rows_bits(2, 0b10));
    EXPECT_EQ(bits(std::span<const byte_range>(ranges)), rows_bits(3, 0b100));
    EXPECT_EQ(bits(std::span<const std::uint8_t>(flags)), rows_bits(3, 0b110));
    EXPECT_EQ(bits(std::span<const shared_buffer>(buffers)), rows_bits(2, 0b10));
    EXPECT_EQ(bits(std::vector<double>{}), rows_bits(0, ~std::uint64_t{0}));
}

TEST(OperandModel, AllTrueAndAllFalseReadTheRowCount)
{
    // With no rows there is nothing to contradict either claim, so the empty bitmap is both all
    // false and all true.
    EXPECT_TRUE(predicate_all_false(bitmap(0, {})));
    EXPECT_TRUE(predicate_all_true(bitmap(0, {})));
    EXPECT_TRUE(predicate_all_true(bitmap(64, {~0ull})));
    // 65 rows need two words, and the second is full when it holds just its lowest bit.
    EXPECT_TRUE(predicate_all_true(bitmap(65, {~0ull, 1})));
    EXPECT_FALSE(predicate_all_true(bitmap(65, {~0ull, 3}))); // a bit past the rows
    EXPECT_FALSE(predicate_all_true(bitmap(65, {~0ull, 0})));
    // Only row 64 is true, so a check that stopped after the first word would wrongly say all
    // false.
    EXPECT_FALSE(predicate_all_false(bitmap(65, {0, 1})));
    EXPECT_FALSE(predicate_all_true(predicate_result{predicate_kind::unknown, {}}));
    EXPECT_FALSE(predicate_all_false(predicate_result{predicate_kind::unknown, {}}));
}

TEST(OperandModel, NotAndOrCombineRows)
{
    // 70 rows fill one word and 6 bits of the next, so the inverted last word is 0x3f. Without
    // that mask the result would carry bits past the rows and no longer count as all true.
    const predicate_result inverted = predicate_not(bitmap(70, {0, 0}));
    EXPECT_EQ(inverted.bitmap.words, (std::vector<std::uint64_t>{~0ull, 0x3f}));
    EXPECT_EQ(predicate_not(predicate_result{predicate_kind::unknown, {}}).kind, predicate_kind::unknown);
    EXPECT_EQ(predicate_not(predicate_result{predicate_kind::all_true, {}}).kind, predicate_kind::all_false);

    EXPECT_EQ(predicate_and(bitmap(3, {0b011}), bitmap(3, {0b110})).bitmap.words[0], 0b010u);
    EXPECT_EQ(predicate_or(bitmap(3, {0b001}), bitmap(3, {0b100})).bitmap.words[0], 0b101u);
    // all_true and all_false carry no words, so AND and OR have to hand on the other side's bitmap
    // here instead of combining word by word.
    EXPECT_EQ(predicate_and(predicate_result{predicate_kind::all_true, {}}, bitmap(3, {0b100})).bitmap.words[0],
              0b100u);
    EXPECT_EQ(predicate_or(predicate_result{predicate_kind::all_false, {}}, bitmap(3, {0b100})).bitmap.words[0],
              0b100u);
    // unknown selects no row
    EXPECT_EQ(predicate_and(bitmap(3, {0b101}), predicate_result{predicate_kind::unknown, {}}).kind,
              predicate_kind::unknown);
    // OR with unknown keeps the rows that the known side already selects, here rows 0 and 2,
    // whereas AND above becomes unknown as a whole.
    EXPECT_EQ(predicate_or(bitmap(3, {0b101}), predicate_result{predicate_kind::unknown, {}}).bitmap.words[0], 0b101u);
    // bitmaps over different tables are refused, never read past the shorter
    EXPECT_THROW((void)predicate_and(bitmap(130, {1, 1, 1}), bitmap(3, {0b101})), zdr::api_exception);
}

TEST(OperandModel, DoublesInInt64Sets)
{
    // Both int64 bounds are in the set on purpose. A double of -2^63 converts exactly to the
    // lowest one and must still be refused as null, and 2^63 must not be clamped to the highest
    // one.
    const std::vector<std::int64_t> set{int64_min, 1, 3, 7, std::numeric_limits<std::int64_t>::max()};
    struct row {
        double x;
        bool member;
    };
    const row table[] = {
        {3.0, true},
        {2.5, false},
        {1e300, false},
        {-9223372036854775808.0, false}, // the null
        {9223372036854775808.0, false},  // 2^63: beyond the range, not INT64_MAX
        {NAN, false},
        {INFINITY, false},
        {-0.0, false},
        {7.0, true},
    };
    for (const row& r : table) EXPECT_EQ(double_in_int64_set(r.x, set), r.member) << r.x;
    const std::vector<double> doubles{-1.0, 0.0, 2.5};
    // Zeros match whatever their sign, whereas NaN below matches nothing.
    EXPECT_TRUE(double_in_double_set(doubles, -0.0));
    EXPECT_TRUE(double_in_double_set(doubles, 2.5));
    EXPECT_FALSE(double_in_double_set(doubles, NAN));
    EXPECT_FALSE(double_in_double_set(doubles, 3.0));
}

} // namespace

} // namespace test_operand_model
