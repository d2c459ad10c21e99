/*
 * Tests a table of orders held as nine parallel columns, each a variant of vectors, where a row is
 * one index across all of them. Most tests build rows whose other columns are computed from the
 * original position, run a sort or a merge, and then recompute those values to prove that no
 * column was left behind. Appending joins tables column by column and leaves two runs, which a
 * merge then interleaves by sequence. Type mismatches, uneven column lengths and NaN ordering are
 * covered too.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/internal_check.hpp"
#include "zdr/finance/order_columns.hpp"

namespace zdr::finance {
namespace {

namespace ix = order_column_index;

// A set whose row i has sequence seq[i]; every other column is derived from
// the row's original position so that the rows can be followed.
order_columns rows_with_sequences(const std::vector<std::int64_t>& seq)
{
    // Each pass appends one value to every column, which keeps the lengths equal as the sorts and
    // merges require. The std::get indices are the alternatives: 0 double, 1 integer, 2 time, 3
    // string.
    order_columns c = make_order_columns();
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i);
        std::get<2>(c[ix::timestamp]).push_back({n, 0});
        std::get<1>(c[ix::buy]).push_back(n % 2);
        std::get<3>(c[ix::type]).push_back("type" + std::to_string(i));
        std::get<3>(c[ix::reason]).push_back(std::string(i % 5, 'r'));
        // At 24 characters or more, the id outgrows the small-string buffer of the common standard
        // libraries, so moving rows also moves heap-held text.
        std::get<3>(c[ix::order_id]).push_back("id-" + std::to_string(i) + std::string(20, 'x'));
        std::get<1>(c[ix::sequence]).push_back(seq[i]);
        std::get<0>(c[ix::price]).push_back(100.0 + n);
        std::get<0>(c[ix::size]).push_back(0.5 * n);
        std::get<0>(c[ix::funds]).push_back(-1.0 * n);
    }
    return c;
}

// Every row still holds the values of one original row.
void expect_rows_intact(const order_columns& c)
{
    const auto& ts = std::get<2>(c[ix::timestamp]);
    for (std::size_t r = 0; r < ts.size(); ++r) {
        // The seconds name the original row, so this check is valid only while the timestamps are
        // those set by rows_with_sequences. The sequence column is not compared here; callers
        // check it themselves.
        const std::int64_t i = ts[r].tv_sec;
        ASSERT_EQ(std::get<1>(c[ix::buy])[r], i % 2);
        ASSERT_EQ(std::get<3>(c[ix::type])[r], "type" + std::to_string(i));
        ASSERT_EQ(std::get<3>(c[ix::reason])[r], std::string(static_cast<std::size_t>(i % 5), 'r'));
        ASSERT_EQ(std::get<3>(c[ix::order_id])[r], "id-" + std::to_string(i) + std::string(20, 'x'));
        ASSERT_EQ(std::get<0>(c[ix::price])[r], 100.0 + static_cast<double>(i));
        ASSERT_EQ(std::get<0>(c[ix::size])[r], 0.5 * static_cast<double>(i));
        ASSERT_EQ(std::get<0>(c[ix::funds])[r], -1.0 * static_cast<double>(i));
    }
}

TEST(OrderColumns, MadeEmptyInTheirAlternatives)
{
    order_columns c = make_order_columns();
    ASSERT_EQ(c.size(), 9u);
    // The positions follow the column order: time, integer, three strings, integer, three doubles.
    const std::size_t want[] = {2, 1, 3, 3, 3, 1, 0, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(c[i].index(), want[i]) << i;
    EXPECT_EQ(order_columns_row_count(c), 0u);
    EXPECT_EQ(order_columns_row_count(order_columns{}), 0u);
    EXPECT_TRUE(order_rows_begin(c) == order_rows_end(c));
}

TEST(OrderColumns, WrongAlternativeIsAnAccessError)
{
    order_columns c = make_order_columns();
    c[ix::price] = std::vector<std::int64_t>{};
    EXPECT_THROW(order_rows_begin(c), std::bad_variant_access);
    // Three default columns each hold the variant's first alternative, doubles, while the first
    // column has to hold times. The type error therefore surfaces even though the set is also too
    // short.
    order_columns short_set(3);
    EXPECT_THROW(order_rows_begin(short_set), std::bad_variant_access);
}

TEST(OrderColumns, Append)
{
    order_column ints = std::vector<std::int64_t>{1, 2};
    const order_column doubles = std::vector<double>{3.0};
    // A type mismatch is reported by a code, not an exception, and leaves the destination as it
    // was.
    EXPECT_EQ(append_order_column(ints, doubles), zdr_e_internal_local);
    EXPECT_EQ(std::get<1>(ints), (std::vector<std::int64_t>{1, 2}));

    order_column a = std::vector<std::string>{"a", "b"};
    const order_column b = std::vector<std::string>{"c"};
    EXPECT_EQ(append_order_column(a, b), zdr_e_ok);
    EXPECT_EQ(std::get<3>(a), (std::vector<std::string>{"a", "b", "c"}));

    // Source and destination are the same vector, so growth may reallocate the very elements being
    // copied. All three must still arrive twice.
    EXPECT_EQ(append_order_column(a, a), zdr_e_ok); // onto itself
    EXPECT_EQ(std::get<3>(a), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
}

TEST(OrderColumns, IsSorted)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(order_column_is_sorted(std::vector<std::int64_t>{1, 1, 2}));
    EXPECT_FALSE(order_column_is_sorted(std::vector<std::int64_t>{2, 1}));
    EXPECT_TRUE(order_column_is_sorted(std::vector<std::int64_t>{}));
    // Any comparison with NaN is false, so no step down is seen next to one. Only neighbours are
    // compared, which is why 2 and 1 pass with a NaN between them.
    EXPECT_TRUE(order_column_is_sorted(std::vector<double>{nan, 1}));
    EXPECT_TRUE(order_column_is_sorted(std::vector<double>{2, nan, 1})); // NaN hides the step down
    EXPECT_FALSE(order_column_is_sorted(std::vector<double>{2, 1}));
    // Equal seconds are decided by the nanoseconds: 10 then 9 is a step down.
    EXPECT_FALSE(order_column_is_sorted(std::vector<zdr::timespec>{{5, 10}, {5, 9}}));
    EXPECT_TRUE(order_column_is_sorted(std::vector<zdr::timespec>{{4, 999}, {5, 0}}));
    EXPECT_TRUE(order_column_is_sorted(std::vector<std::string>{"a", "ab", "b"}));
    EXPECT_FALSE(order_column_is_sorted(std::vector<std::string>{"ab", "a"}));
    // Ranges compare by the bytes they point to, with a prefix first: {1}, {1, 2}, {2} ascends,
    // while {2}, {1, 2, 3} does not, despite the greater length.
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(order_column_is_sorted(
        std::vector<byte_range>{{bytes, bytes + 1}, {bytes, bytes + 2}, {bytes + 1, bytes + 2}}));
    EXPECT_FALSE(order_column_is_sorted(std::vector<byte_range>{{bytes + 1, bytes + 2}, {bytes, bytes + 3}}));
}

TEST(OrderColumns, SortCarriesWholeRows)
{
    order_columns c = rows_with_sequences({7, 3, 5});
    sort_order_rows(c);
    EXPECT_EQ(std::get<1>(c[ix::sequence]), (std::vector<std::int64_t>{3, 5, 7}));
    EXPECT_EQ(std::get<0>(c[ix::price])[0], 101.0); // the row with sequence 3
    expect_rows_intact(c);
}

TEST(OrderColumns, SortAroundTheSmallInputThreshold)
{
    for (std::size_t n : {0u, 1u, 2u, 999u, 1000u, 5000u}) {
        std::vector<std::int64_t> seq(n);
        // Filling through reverse iterators puts 1000000000 in the last row and the largest value
        // in the first, so the input is strictly descending.
        std::iota(seq.rbegin(), seq.rend(), 1'000'000'000); // reverse order
        if (n > 10) seq[n / 2] = -5;                        // a negative sequence among them
        order_columns c = rows_with_sequences(seq);
        sort_order_rows(c);
        const auto& got = std::get<1>(c[ix::sequence]);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << n;
        auto want = seq;
        std::sort(want.begin(), want.end());
        // Equality with an independently sorted copy also catches lost or duplicated sequences,
        // which is_sorted alone would miss.
        EXPECT_EQ(got, want) << n;
        expect_rows_intact(c);
    }
}

TEST(OrderColumns, MergeIsStable)
{
    order_columns c = rows_with_sequences({1, 4, 4, 2, 4, 6});
    // The argument is the length of the first run: rows 0 to 2 hold 1, 4, 4 and rows 3 to 5 hold
    // 2, 4, 6. Each run must already ascend.
    merge_order_runs(c, 3);
    EXPECT_EQ(std::get<1>(c[ix::sequence]), (std::vector<std::int64_t>{1, 2, 4, 4, 4, 6}));
    // Among the fours: original rows 1 and 2 (first run), then row 4.
    const auto& ts = std::get<2>(c[ix::timestamp]);
    EXPECT_EQ(ts[2].tv_sec, 1);
    EXPECT_EQ(ts[3].tv_sec, 2);
    EXPECT_EQ(ts[4].tv_sec, 4);
    expect_rows_intact(c);

    // A split at 0 or at the row count leaves one run empty. The other is not sorted on the way,
    // so this unordered input comes back unchanged.
    for (std::size_t n : {0u, 6u}) {
        order_columns d = rows_with_sequences({3, 1, 2, 9, 8, 7});
        merge_order_runs(d, n); // nothing moves
        EXPECT_EQ(std::get<1>(d[ix::sequence]), (std::vector<std::int64_t>{3, 1, 2, 9, 8, 7}));
    }
}

// Rows of one time keep their order; every column moves with its row (the
// row's sequence is its original position here).
TEST(OrderColumns, TimeSortIsStableAndCarriesWholeRows)
{
    struct case_ {
        std::vector<std::int64_t> seconds;
        std::vector<std::int64_t> sequences; // after the sort, by hand
    };
    // In the first case time 1 is row 3, time 3 is rows 1 and 4, and time 5 is rows 0 and 2, which
    // gives 3, 1, 4, 0, 2.
    const std::vector<case_> cases{
        {{5, 3, 5, 1, 3}, {3, 1, 4, 0, 2}},
        {{1, 1, 1}, {0, 1, 2}},
        {{2, 1}, {1, 0}},
        {{1, 2, 3}, {0, 1, 2}},
    };
    for (const case_& k : cases) {
        std::vector<std::int64_t> identity(k.seconds.size());
        std::iota(identity.begin(), identity.end(), 0);
        order_columns c = rows_with_sequences(identity);
        // The timestamps no longer hold the row positions after this, so the checks below follow
        // the sequence column instead of calling expect_rows_intact.
        for (std::size_t i = 0; i < k.seconds.size(); ++i) std::get<2>(c[ix::timestamp])[i] = {k.seconds[i], 0};
        sort_order_rows_by_time(c);
        EXPECT_EQ(std::get<1>(c[ix::sequence]), k.sequences);
        for (std::size_t r = 0; r < k.sequences.size(); ++r) {
            const auto i = static_cast<std::size_t>(k.sequences[r]);
            EXPECT_EQ(std::get<2>(c[ix::timestamp])[r].tv_sec, k.seconds[i]);
            EXPECT_EQ(std::get<3>(c[ix::type])[r], "type" + std::to_string(i));
            EXPECT_EQ(std::get<3>(c[ix::order_id])[r], "id-" + std::to_string(i) + std::string(20, 'x'));
            EXPECT_EQ(std::get<0>(c[ix::funds])[r], -1.0 * static_cast<double>(i));
        }
    }
}

TEST(OrderColumns, LargeMergeOfAppendedTables)
{
    std::vector<std::int64_t> a, b;
    // The multiples of 3 give 1000 rows and the rest 2000. Both lists ascend, as the merge needs.
    for (std::int64_t i = 0; i < 3000; ++i) (i % 3 == 0 ? a : b).push_back(i);
    order_columns c = rows_with_sequences(a);
    order_columns d = rows_with_sequences(b);
    // The count must be taken before appending: it is the split point, 1000, and afterwards the
    // table has 3000 rows.
    const std::size_t before = order_columns_row_count(c);
    for (std::size_t i = 0; i < 9; ++i) ASSERT_EQ(append_order_column(c[i], d[i]), zdr_e_ok);
    merge_order_runs(c, before);
    const auto& got = std::get<1>(c[ix::sequence]);
    ASSERT_EQ(got.size(), 3000u);
    for (std::int64_t i = 0; i < 3000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

// Ids read into bytes travel with their rows as texts do: each row's id
// holds its original position in its first byte.
TEST(OrderColumns, ReadIdsTravelWithTheirRows)
{
    // The set is taken by value, so the caller's is untouched. Positions are stored in single
    // bytes, which limits this helper to 256 rows; rows 0, 3, 6 and so on are marked invalid so
    // that the flag is seen to travel as well.
    const auto with_read_ids = [](order_columns c) {
        std::vector<order_id_bytes> ids(order_columns_row_count(c));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ids[i].bytes[0] = static_cast<std::uint8_t>(i);
            ids[i].bytes[15] = static_cast<std::uint8_t>(255 - i);
            ids[i].valid = i % 3 != 0;
        }
        c[ix::order_id] = std::move(ids);
        return c;
    };
    const auto expect_ids_follow = [](const order_columns& c) {
        const auto& ts = std::get<2>(c[ix::timestamp]);
        const auto& ids = std::get<std::vector<order_id_bytes>>(c[ix::order_id]);
        for (std::size_t r = 0; r < ts.size(); ++r) {
            const auto i = static_cast<std::size_t>(ts[r].tv_sec);
            ASSERT_EQ(ids[r].bytes[0], i);
            ASSERT_EQ(ids[r].bytes[15], 255 - i);
            ASSERT_EQ(ids[r].valid, i % 3 != 0);
        }
    };

    order_columns c = with_read_ids(rows_with_sequences({7, 3, 5, 1, 9, 2, 8}));
    sort_order_rows(c);
    EXPECT_EQ(std::get<1>(c[ix::sequence]), (std::vector<std::int64_t>{1, 2, 3, 5, 7, 8, 9}));
    expect_ids_follow(c);

    order_columns m = with_read_ids(rows_with_sequences({1, 4, 4, 2, 4, 6}));
    merge_order_runs(m, 3);
    EXPECT_EQ(std::get<1>(m[ix::sequence]), (std::vector<std::int64_t>{1, 2, 4, 4, 4, 6}));
    EXPECT_EQ(std::get<2>(m[ix::timestamp])[2].tv_sec, 1); // stable: the first run's fours first
    EXPECT_EQ(std::get<2>(m[ix::timestamp])[4].tv_sec, 4);
    expect_ids_follow(m);

    order_column a = std::vector<order_id_bytes>(2);
    EXPECT_EQ(append_order_column(a, std::vector<order_id_bytes>(1)), zdr_e_ok);
    EXPECT_EQ(std::get<std::vector<order_id_bytes>>(a).size(), 3u);
    EXPECT_EQ(append_order_column(a, std::vector<std::string>{"x"}), zdr_e_internal_local);
    // Equal neighbours count as sorted; raising the first byte of the first id then creates a step
    // down.
    EXPECT_TRUE(order_column_is_sorted(a));
    std::get<std::vector<order_id_bytes>>(a)[0].bytes[0] = 1;
    EXPECT_FALSE(order_column_is_sorted(a));
}

TEST(OrderColumns, ColumnsOfDifferentLengthsAreRefused)
{
    order_columns c = rows_with_sequences({3, 2, 1});
    // One column is now a row short. The same set serves both calls, since sorting and merging
    // each have to refuse it.
    std::get<0>(c[ix::funds]).pop_back();
    ::zdr::test::expect_internal_check([&] { sort_order_rows(c); }, "order columns of different lengths");
    ::zdr::test::expect_internal_check([&] { merge_order_runs(c, 1); }, "order columns of different lengths");
}

} // namespace
} // namespace zdr::finance
