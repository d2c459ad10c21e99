// The operator families over the operand kinds the value table does not
// cover: blob and shared-buffer rows, patterns, FIND requests, row results,
// set literals (IN), pattern matches, concatenation, IS NULL, AT TIME ZONE,
// cast and negation. Expected values by hand from the rules of each family;
// time-zone offsets from Python's zoneinfo (noted beside them).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "zdr/query/evaluation/predicate/family_heads.hpp"
#include "zdr/query/expression/find_request.hpp"
#include "zdr/query/expression/regex_literal.hpp"
#include "zdr/query_results/kernels/operation_tags.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/time/zone_lookup.hpp"
#include "zdr/zdr_api.h"

namespace test_family_cases {

namespace {

using namespace zdr::query;
namespace pred = zdr::query::predicate;

// INT64_MIN doubles as the null int64 in these tests: IN never finds it, IS NULL reports it,
// concatenation blanks its row and negation leaves it as it is.
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Each call copies the text into a new buffer, so two calls with the same text give different
// buffers with equal bytes. The tests rely on that to show that buffers are compared by content
// and not by identity.
shared_buffer buffer_of(std::string_view text)
{
    auto b = std::make_shared<zdr::buffer>(text.size());
    // An empty text skips the copy, because memcpy must not be given a null pointer even for zero
    // bytes, and either side may have one when the size is 0.
    if (!text.empty()) std::memcpy(b->data(), text.data(), text.size());
    return b;
}

// The range is a begin and end pointer into the caller's string, with no copy, so the string must
// outlive the range and must not be changed meanwhile. An empty string gives two equal pointers
// that are not null; a null row has to be written as {nullptr, nullptr}.
byte_range range_of(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()),
            reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()};
}

// The bits of a bitmap result as '0'/'1' by row, or what it was instead.
std::string bits(const operand_variant& got)
{
    // Single values come back as words and columns as digits, so an expected "true" cannot be met
    // by a one-row bitmap, which would read "1".
    const auto* p = std::get_if<predicate_result>(&got);
    if (p == nullptr) {
        if (const auto* b = std::get_if<bool>(&got)) return *b ? "true" : "false";
        if (std::holds_alternative<none_operand>(got)) return "none";
        return "other";
    }
    // This kind is reported by name and not as zeros, so a test can tell a result that holds for
    // no row at all from a bitmap whose bits happen to be clear, such as "000".
    if (p->kind == predicate_kind::all_false) return "all_false";
    if (p->kind != predicate_kind::bitmap) return "kind " + std::to_string(static_cast<int>(p->kind));
    std::string out;
    // Row 0 is the leftmost digit. A bitmap with no rows gives the empty string, which the test
    // for an empty left column expects.
    for (std::uint64_t i = 0; i < p->bitmap.row_count; ++i) out += p->bitmap.test(i) ? '1' : '0';
    return out;
}

// True only when the call throws an api_exception with exactly this code and message. A normal
// return or an api_exception with another code or text gives false, and an exception of another
// type passes through and fails the test.
bool invalid_types(auto&& call)
{
    try {
        (void)call();
    } catch (const zdr::api_exception& e) {
        return e.code() == zdr_e_internal_local && e.message() == "Invalid types for operation";
    }
    return false;
}

TEST(ConditionFamilies, TextRowsOfEveryKindCompareByBytes)
{
    const std::string a = "a";
    const std::string empty;
    const std::vector<std::string> strings{"a", "", "ab", "B", "\x80"};
    // Same five texts as the column above, kept in a separate array because the byte ranges point
    // into it.
    const std::string storage[] = {"a", "", "ab", "B", "\x80"};
    std::vector<byte_range> ranges;
    for (const auto& s : storage) ranges.push_back(range_of(s));
    ranges[1] = {nullptr, nullptr}; // a null row
    const std::vector<shared_buffer> buffers{buffer_of("a"), buffer_of(""), buffer_of("ab"), buffer_of("B"),
                                             buffer_of("\x80")};
    // The operands are views of the vectors above, so those must stay alive and keep their size
    // until the last check.
    const operand_variant string_rows = std::span<const std::string>(strings);
    const operand_variant range_rows = std::span<const byte_range>(ranges);
    const operand_variant buffer_rows = std::span<const shared_buffer>(buffers);
    const operand_variant lit_a = &a;
    const operand_variant lit_empty = &empty;

    // text rows against 'a' and '': each kind has a null (empty) row, a
    // shared buffer's too (a null symbol is held as one), so no rule holds
    // for it and '' matches nothing.
    EXPECT_EQ(bits(pred::equal_operands(string_rows, lit_a)), "10000");
    EXPECT_EQ(bits(pred::equal_operands(range_rows, lit_a)), "10000");
    EXPECT_EQ(bits(pred::equal_operands(buffer_rows, lit_a)), "10000");
    EXPECT_EQ(bits(pred::equal_operands(string_rows, lit_empty)), "00000");
    EXPECT_EQ(bits(pred::equal_operands(buffer_rows, lit_empty)), "00000");
    // Row 1 is 0 here as well as in the equality check: a null row is neither equal nor unequal to
    // 'a', so one result is not the complement of the other.
    EXPECT_EQ(bits(pred::not_equal_operands(string_rows, lit_a)), "00111");
    EXPECT_EQ(bits(pred::not_equal_operands(buffer_rows, lit_empty)), "00000");
    // The empty text would sort before 'a' by its bytes, yet row 1 is 0 because null is excluded
    // before any ordering.
    EXPECT_EQ(bits(pred::less_operands(string_rows, lit_a)), "00010");   // 'B' < 'a'
    EXPECT_EQ(bits(pred::less_operands(buffer_rows, lit_a)), "00010");   // the empty buffer is null
    // 'ab' is greater because 'a' is its prefix, and 0x80 is greater because bytes compare as
    // unsigned; as a signed char it would be -128 and sort below 'a'.
    EXPECT_EQ(bits(pred::greater_operands(range_rows, lit_a)), "00101"); // 'ab', 0x80
    // With the literal on the left the question is 'a' >= row, and the result still has one bit
    // per row: 'a' and 'B' hold, 'ab' and 0x80 do not, and the null row gives 0.
    EXPECT_EQ(bits(pred::greater_equal_operands(lit_a, buffer_rows)), "10010");
    // Two columns are compared row by row. The texts agree everywhere, but row 1 is null on both
    // sides and null does not equal null.
    EXPECT_EQ(bits(pred::equal_operands(range_rows, string_rows)), "10111");
    EXPECT_EQ(bits(pred::equal_operands(buffer_rows, string_rows)), "10111");
    EXPECT_EQ(bits(pred::less_equal_operands(string_rows, range_rows)), "10111");
    // Byte ranges and shared buffers can each be compared with string rows but not with each
    // other, whichever side they stand on.
    EXPECT_TRUE(invalid_types([&] { return pred::equal_operands(range_rows, buffer_rows); }));
    EXPECT_TRUE(invalid_types([&] { return pred::less_operands(buffer_rows, range_rows); }));
}

TEST(ConditionFamilies, PatternsListsAndRowResultsOnlyMeetTheirOwnKind)
{
    // p1 and p2 are separate objects with the same flag and text, so their equality below has to
    // come from their values. p3 differs in the flag alone.
    const regex_literal p1(1, "ab");
    const regex_literal p2(1, "ab");
    const regex_literal p3(0, "ab");
    const find_request list;
    const operand_variant r1 = &p1, r2 = &p2, r3 = &p3, l = &list, none = none_operand{};
    const std::vector<std::uint8_t> flags{1, 0};
    const operand_variant flag_rows = std::span<const std::uint8_t>(flags);
    const operand_variant rows = predicate_result{predicate_kind::all_true, {}};
    const std::vector<std::int64_t> ints{1, 2, 3};
    const operand_variant int_rows = std::span<const std::int64_t>(ints);

    EXPECT_EQ(bits(pred::equal_operands(r1, r2)), "true");
    EXPECT_EQ(bits(pred::equal_operands(r1, r3)), "false");
    EXPECT_EQ(bits(pred::less_operands(r3, r1)), "true"); // flag first
    EXPECT_EQ(bits(pred::equal_operands(l, l)), "true");
    EXPECT_EQ(bits(pred::not_equal_operands(l, l)), "false");
    EXPECT_TRUE(invalid_types([&] { return pred::less_operands(l, l); }));
    // Unlike null rows, two none operands are equal to each other.
    EXPECT_EQ(bits(pred::equal_operands(none, none)), "true");
    EXPECT_EQ(bits(pred::not_equal_operands(none, none)), "false");
    EXPECT_EQ(bits(pred::equal_operands(none, flag_rows)), "false"); // not a row result
    // None against a column of values still gives one bit per row, all 0, while against a row
    // result, as in the next check, it gives a single false.
    EXPECT_EQ(bits(pred::less_operands(int_rows, none)), "000");
    EXPECT_EQ(bits(pred::equal_operands(rows, none)), "false");
    EXPECT_TRUE(invalid_types([&] { return pred::equal_operands(rows, int_rows); }));
    EXPECT_TRUE(invalid_types([&] { return pred::equal_operands(flag_rows, std::int64_t{1}); }));
    EXPECT_TRUE(invalid_types([&] { return pred::equal_operands(r1, std::string("ab")); }));
    EXPECT_TRUE(invalid_types([&] { return pred::plus_operands(r1, std::int64_t{1}); }));
    // None on the other side wins over the type check: the same pattern plus an integer is
    // rejected just above, but plus none it is none.
    EXPECT_EQ(bits(pred::plus_operands(r1, none)), "none");
}

TEST(ConditionFamilies, RowCountsFollowTheLeftSequence)
{
    // 65 rows need one 64-bit word and one bit of a second, so the only match, row 64, lands in
    // bit 0 of word 1 and the words are {0, 1}.
    std::vector<std::int64_t> ints(65, 4);
    ints[64] = 5;
    const std::vector<std::int64_t> three{1, 2, 3};
    const std::vector<std::int64_t> five{1, 2, 3, 4, 5};
    const operand_variant col65 = std::span<const std::int64_t>(ints);
    const operand_variant five_rows = std::span<const std::int64_t>(five);
    const operand_variant three_rows = std::span<const std::int64_t>(three);

    const operand_variant got = pred::equal_operands(col65, std::int64_t{5});
    // p refers into got, so got has to be a named variable; taken from a temporary, the reference
    // would dangle.
    const auto& p = std::get<predicate_result>(got);
    ASSERT_EQ(p.bitmap.row_count, 65u);
    EXPECT_EQ(p.bitmap.words, (std::vector<std::uint64_t>{0, 1}));
    // The result has the left column's three rows, and the two extra rows on the right are
    // ignored. The pairs 1<1, 2<2 and 3<3 are all false.
    EXPECT_EQ(bits(pred::less_operands(three_rows, five_rows)), "000");
    EXPECT_EQ(bits(pred::less_operands(std::vector<std::int64_t>{}, std::int64_t{1})), "");
    // a right column shorter than the left is never read past its end
    EXPECT_TRUE(invalid_types([&] { return pred::less_operands(five_rows, three_rows); }));
    EXPECT_TRUE(invalid_types([&] { return pred::plus_operands(five_rows, three_rows); }));
}

TEST(ConditionFamilies, InComparesMembersByValueAndTextsByBytes)
{
    // INT64_MAX is a member so that a double too large for int64 would show up as a false match if
    // it were clamped to the nearest integer.
    const std::vector<std::int64_t> int_set{1, 3, std::numeric_limits<std::int64_t>::max()};
    const std::vector<double> double_set{-0.0, 1.0, 2.5};
    const std::vector<std::string> string_set{"", "a", "ab"};
    const std::vector<std::string> unsorted{"zz", "a", "m"};
    const std::vector<shared_buffer> buffer_set{buffer_of("x"), buffer_of("yy")};
    const operand_variant ints = std::span<const std::int64_t>(int_set);
    const operand_variant doubles = std::span<const double>(double_set);
    const operand_variant strings = std::span<const std::string>(string_set);
    const operand_variant unsorted_strings = std::span<const std::string>(unsorted);
    const operand_variant buffers = std::span<const shared_buffer>(buffer_set);

    EXPECT_EQ(bits(pred::in_operands(std::int64_t{3}, ints)), "true");
    // The set does hold INT64_MIN, but as the needle it is null and so matches nothing.
    EXPECT_EQ(bits(pred::in_operands(int64_min, std::vector<std::int64_t>{int64_min})), "false");
    EXPECT_EQ(bits(pred::in_operands(3.0, ints)), "true");
    // A fraction must not be cut off: truncated to 3, the needle would be found.
    EXPECT_EQ(bits(pred::in_operands(3.5, ints)), "false");
    EXPECT_EQ(bits(pred::in_operands(9.3e18, ints)), "false"); // beyond int64, not INT64_MAX
    // This is 2^63, one above INT64_MAX. Turning the member into a double rounds it up to the same
    // value, so a comparison made in doubles would wrongly match.
    EXPECT_EQ(bits(pred::in_operands(9223372036854775808.0, ints)), "false");
    EXPECT_EQ(bits(pred::in_operands(true, ints)), "true");
    // The member is -0.0, which equals 0.0 by value though its bits differ.
    EXPECT_EQ(bits(pred::in_operands(0.0, doubles)), "true");
    EXPECT_EQ(bits(pred::in_operands(std::nan(""), doubles)), "false");
    EXPECT_EQ(bits(pred::in_operands(std::int64_t{1}, doubles)), "true");
    EXPECT_EQ(bits(pred::in_operands(std::string(), strings)), "false"); // the null is nobody's member
    EXPECT_EQ(bits(pred::in_operands(std::string("ab"), strings)), "true");
    EXPECT_EQ(bits(pred::in_operands(std::string("m"), unsorted_strings)), "true");
    EXPECT_EQ(bits(pred::in_operands(zdr::timespec{1, 0}, ints)), "all_false"); // kinds that do not meet
    // An empty set gives all_false even for a single left value, where a non-empty set of a
    // matching kind gives plain true or false.
    EXPECT_EQ(bits(pred::in_operands(std::int64_t{1}, std::vector<std::int64_t>{})), "all_false");
    EXPECT_EQ(bits(pred::in_operands(none_operand{}, ints)), "all_false");
    EXPECT_TRUE(invalid_types([&] { return pred::in_operands(std::int64_t{1}, std::int64_t{1}); }));

    // shared buffers are members by their bytes, not by which buffer holds them
    const std::vector<shared_buffer> needles{buffer_of("yy"), buffer_of("x"), buffer_of("z"), buffer_of("")};
    // 'yy' and 'x' are found although the needles are other buffers than the members; 'z' is
    // absent and the empty buffer is null.
    EXPECT_EQ(bits(pred::in_operands(std::span<const shared_buffer>(needles), buffers)), "1100");
    EXPECT_EQ(bits(pred::in_operands(std::string("x"), buffers)), "true");
    // 1.0 and 3.0 match the integers 1 and 3. 1e19 lies beyond int64, and -2^63 fits exactly as
    // INT64_MIN, which is not in the set.
    const std::vector<double> double_needles{1.0, 1e19, -9223372036854775808.0, 3.0};
    EXPECT_EQ(bits(pred::in_operands(std::span<const double>(double_needles), ints)), "1001");
}

TEST(ConditionFamilies, PatternMatchesWholeTexts)
{
    // The first argument decides on case: with 1 only "abc" matches below, with 0 "ABC" does too.
    const regex_literal abc(1, "abc");
    const regex_literal abc_ci(0, "abc");
    const regex_literal empty(1, "");
    // The escaped dot stands for itself, so 'a.bz' matches and 'axbz' does not; the trailing .*
    // takes the place of the LIKE percent sign.
    const regex_literal like(1, "a\\.b.*"); // LIKE 'a.b%'
    const std::vector<std::string> rows{"abc", "ABC", "xabcx", "", "a.bz", "axbz"};
    const operand_variant texts = std::span<const std::string>(rows);
    const std::string storage = "abcabc";
    const std::vector<byte_range> blobs{{nullptr, nullptr}, range_of(storage)};

    EXPECT_EQ(bits(pred::match_operands(texts, &abc, false)), "100000");
    EXPECT_EQ(bits(pred::match_operands(texts, &abc_ci, false)), "110000");
    // The last argument inverts every bit of the plain match. The empty row therefore gives 1,
    // unlike in a not-equal comparison, where a null row gives 0.
    EXPECT_EQ(bits(pred::match_operands(texts, &abc, true)), "011111");
    EXPECT_EQ(bits(pred::match_operands(texts, &empty, false)), "000100");
    EXPECT_EQ(bits(pred::match_operands(texts, &like, false)), "000010");
    // A null range is matched as an empty text, so the empty pattern accepts it. "abcabc" fails
    // because the pattern has to cover the whole text.
    EXPECT_EQ(bits(pred::match_operands(std::span<const byte_range>(blobs), &empty, false)), "10");
    EXPECT_EQ(bits(pred::match_operands(std::string("abc"), &abc, false)), "true");
    EXPECT_TRUE(invalid_types([&] { return pred::match_operands(&abc, &abc, false); }));
    EXPECT_TRUE(invalid_types([&] { return pred::match_operands(std::int64_t{1}, &abc, false); }));
    EXPECT_TRUE(invalid_types([&] { return pred::match_operands(texts, std::string("abc"), false); }));
}

TEST(ConditionFamilies, ConcatenationJoinsTextsAndIntegers)
{
    const std::vector<std::int64_t> ints{12, -7, int64_min};
    const std::string abc = "abc";
    const std::vector<byte_range> blobs{range_of(abc), {nullptr, nullptr}, range_of(abc)};
    // The lambda returns a copy of the vector, so the result outlives the temporary operand it was
    // taken from.
    const auto strings = [](const operand_variant& o) { return std::get<std::vector<std::string>>(o); };

    EXPECT_EQ(std::get<std::string>(pred::concat_operands(std::string("ab"), std::int64_t{12})), "ab12");
    // Two integers are joined as decimal text, sign included, and not added.
    EXPECT_EQ(std::get<std::string>(pred::concat_operands(std::int64_t{12}, std::int64_t{-5})), "12-5");
    EXPECT_EQ(std::get<std::string>(pred::concat_operands(std::string(), std::string())), "");
    EXPECT_EQ(strings(pred::concat_operands(std::span<const std::int64_t>(ints), std::string("x"))),
              (std::vector<std::string>{"12x", "-7x", ""})); // a null int64 row stays null
    // A null blob counts as empty text and leaves "d", whereas the null integer above empties its
    // whole row and drops the "x".
    EXPECT_EQ(strings(pred::concat_operands(std::span<const byte_range>(blobs), std::string("d"))),
              (std::vector<std::string>{"abcd", "d", "abcd"}));
    EXPECT_TRUE(invalid_types([&] { return pred::concat_operands(1.5, std::string("x")); }));
    // None is rejected here, although plus passes it through as none.
    EXPECT_TRUE(invalid_types([&] { return pred::concat_operands(none_operand{}, std::string("x")); }));
}

TEST(ConditionFamilies, IsNullByKind)
{
    const std::vector<std::int64_t> ints{5, int64_min, 0};
    const std::vector<double> doubles{1.0, 2.0, std::nan("")};
    // Only null_timespec is null. A time whose seconds are INT64_MIN with zero nanoseconds is an
    // ordinary value, both in a column and alone.
    const std::vector<zdr::timespec> times{{int64_min, 0}, zdr::null_timespec};
    const std::vector<std::string> strings{"", "a"};
    const std::vector<std::uint8_t> flags{0, 0};
    const std::vector<shared_buffer> buffers{buffer_of(""), buffer_of("a")};

    EXPECT_EQ(bits(pred::is_null_operand(std::span<const std::int64_t>(ints))), "010");
    EXPECT_EQ(bits(pred::is_null_operand(std::span<const double>(doubles))), "001");
    EXPECT_EQ(bits(pred::is_null_operand(std::span<const zdr::timespec>(times))), "01");
    EXPECT_EQ(bits(pred::is_null_operand(std::span<const std::string>(strings))), "10");
    EXPECT_EQ(bits(pred::is_null_operand(std::span<const shared_buffer>(buffers))), "10");
    // Flags have no null value, so the answer for the column is one false and not a bit per row.
    EXPECT_EQ(bits(pred::is_null_operand(std::span<const std::uint8_t>(flags))), "false");
    EXPECT_EQ(bits(pred::is_null_operand(zdr::timespec{int64_min, 0})), "false");
    EXPECT_EQ(bits(pred::is_null_operand(std::string())), "true");
    // None stays none; it is not reported as null.
    EXPECT_EQ(bits(pred::is_null_operand(none_operand{})), "none");
}

TEST(ConditionFamilies, CastAndNegation)
{
    // Nanoseconds count forward from the seconds, so {-1, 500000000} is half a second before the
    // epoch: -1000000000 + 500000000 = -500000000 ns.
    const std::vector<zdr::timespec> times{{1, 500000000}, {-1, 500000000}, zdr::null_timespec};
    const operand_variant rows = std::span<const zdr::timespec>(times);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(pred::cast_operand(cast_kind::epoch_ns, rows)),
              (std::vector<std::int64_t>{1500000000, -500000000, int64_min}));
    // For -0.5 s, rounding down would give -1; the expected 0 pins truncation.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(pred::cast_operand(cast_kind::epoch_s, rows)),
              (std::vector<std::int64_t>{1, 0, int64_min})); // truncated toward zero; null stays null
    EXPECT_EQ(std::get<std::int64_t>(pred::cast_operand(cast_kind::epoch_us, zdr::timespec{1, 500000000})), 1500000);
    // With no rows to convert, a cast kind of 5 gives an empty column; the same kind with rows
    // throws.
    EXPECT_TRUE(
        std::get<std::vector<std::int64_t>>(pred::cast_operand(static_cast<cast_kind>(5), std::vector<zdr::timespec>{}))
            .empty());
    EXPECT_THROW((void)pred::cast_operand(static_cast<cast_kind>(5), rows), zdr::api_exception);
    EXPECT_TRUE(invalid_types([&] { return pred::cast_operand(cast_kind::epoch_s, std::int64_t{1}); }));

    EXPECT_EQ(std::get<bool>(pred::negation_operand(true)), false);
    // The positive counterpart of INT64_MIN does not fit in int64, and as the null it has to come
    // back unchanged.
    EXPECT_EQ(std::get<std::int64_t>(pred::negation_operand(int64_min)), int64_min);
    // The sign bit is tested because -0.0 == 0.0, so an equality check would pass even if the zero
    // had not been negated.
    EXPECT_TRUE(std::signbit(std::get<double>(pred::negation_operand(0.0))));
    // time points below the epoch come back above it; every later one clamps to the epoch
    const std::vector<zdr::timespec> points{{-3, 0}, {-3, 500000000}, {5, 0}, {0, 5}, zdr::null_timespec};
    // {-3, 500000000} is -2.5 s and becomes {2, 500000000}. {0, 5} is only 5 ns past the epoch and
    // already clamps to zero, while null is kept.
    EXPECT_EQ(std::get<std::vector<zdr::timespec>>(pred::negation_operand(std::span<const zdr::timespec>(points))),
              (std::vector<zdr::timespec>{{3, 0}, {2, 500000000}, {0, 0}, {0, 0}, zdr::null_timespec}));
    EXPECT_TRUE(invalid_types([&] { return pred::negation_operand(std::string("a")); }));
}

TEST(ConditionFamilies, AtTimeZoneFollowsDaylightSaving)
{
    std::string name = "Europe/Paris";
    // Braced initialisers run left to right, so op is given the name before the lookup can rewrite
    // it. For this name the order makes no difference, since it comes back unchanged.
    at_time_zone op{name, zdr::time::find_time_zone(name)};
    // Without a zone here the checks below would take the lookup by name, which is tested
    // separately further down, so the test stops at once.
    ASSERT_NE(op.resolved_zone, nullptr);
    // 2024-01-15T12:00:00Z and 2024-07-15T12:00:00Z; the last second before
    // and the first after the change of 2024-03-31T01:00:00Z. Offsets from
    // zoneinfo: +3600 in winter, +7200 in summer.
    const std::vector<zdr::timespec> times{
        {1705320000, 7}, {1721044800, 0}, {1711846799, 0}, {1711846800, 0}, zdr::null_timespec};
    // The two inputs around the change are 1 s apart and their results 3601 s apart: 1711846799 +
    // 3600 = 1711850399 and 1711846800 + 7200 = 1711854000. The 7 ns are carried over and null
    // stays null.
    EXPECT_EQ(
        std::get<std::vector<zdr::timespec>>(pred::at_time_zone_operand(op, std::span<const zdr::timespec>(times))),
        (std::vector<zdr::timespec>{
            {1705323600, 7}, {1721052000, 0}, {1711850399, 0}, {1711854000, 0}, zdr::null_timespec}));
    EXPECT_TRUE(std::holds_alternative<none_operand>(pred::at_time_zone_operand(op, none_operand{})));
    EXPECT_TRUE(invalid_types([&] { return pred::at_time_zone_operand(op, std::int64_t{1}); }));
    // A node analysis left unresolved finds its zone by name; a name the
    // time-zone database does not know fails.
    const at_time_zone unresolved{"Europe/Paris", nullptr};
    EXPECT_EQ(std::get<zdr::timespec>(pred::at_time_zone_operand(unresolved, zdr::timespec{1711846800, 0})),
              (zdr::timespec{1711854000, 0}));
    const at_time_zone unknown{"Nowhere/Else", nullptr};
    EXPECT_TRUE(invalid_types([&] { return pred::at_time_zone_operand(unknown, zdr::timespec{1, 0}); }));
}

TEST(ZoneLookup, NamesAndOffsetForms)
{
    struct row {
        const char* name;
        const char* found; // nullptr: not found, the name left as passed
    };
    // A bare offset changes its sign, because Etc zones count hours west of Greenwich as positive:
    // "+05" becomes Etc/GMT-5. "GMT+5" already uses that convention and only gains the prefix.
    // "+15" fails because the Etc zones end at GMT-14.
    const row table[] = {
        {"Europe/Paris", "Europe/Paris"},
        {"UTC", "UTC"},
        {"+05", "Etc/GMT-5"},
        {"-10", "Etc/GMT+10"},
        {"+00", "Etc/GMT-0"},
        {"GMT+5", "Etc/GMT+5"},
        {"Etc/GMT+5", "Etc/GMT+5"},
        {"+15", nullptr},
        {"GMT+05", nullptr},
        {"../../etc/passwd", nullptr},
        {"Nowhere/Else", nullptr},
    };
    for (const row& r : table) {
        // A fresh string for each row, because a successful lookup replaces it with the name of
        // the zone it found.
        std::string name = r.name;
        const date::time_zone* zone = zdr::time::find_time_zone(name);
        // Names the row in any failure message, since the checks in the loop share the same lines.
        SCOPED_TRACE(r.name);
        if (r.found == nullptr) {
            EXPECT_EQ(zone, nullptr);
            EXPECT_EQ(name, r.name);
        } else {
            // A failure here ends the whole test, so the rows after it are not checked.
            ASSERT_NE(zone, nullptr);
            EXPECT_EQ(name, r.found);
        }
    }
    // Normalizing returns forms it does not rewrite as they were: a bare offset with one digit, or
    // one with minutes. "GMT-3" keeps its sign and gains the prefix.
    EXPECT_EQ(zdr::time::normalize_zone_name("+5"), "+5");
    EXPECT_EQ(zdr::time::normalize_zone_name("+05:30"), "+05:30");
    EXPECT_EQ(zdr::time::normalize_zone_name("GMT-3"), "Etc/GMT-3");
}

} // namespace

} // namespace test_family_cases
