/*
 * Checks how final aggregation values become column cells, and how a partial state is finalized
 * into such a cell. The first test builds values directly and compares the three fields of each
 * cell with a hand-written row. The second starts from a count state, finalizes it once with a
 * matching aggregation, then asks for aggregations the state cannot give and expects an exception.
 */
#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "support.hpp"
#include "zdr/query_results/column/finalize_cell.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_finalize_cell {

namespace {

namespace agg = zdr::aggregation;
using at = zdr::aggregation_type;
using zdr::query::value_cell;

std::uint64_t address(const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The cell carries the column type of the value and borrows its bytes.
TEST(FinalizeCell, CellsOfFinalValues)
{
    auto s = zdr::test::aggregation::text("abc");
    // For arrays the cell's last field counts elements, not bytes: three int64 values give 3, not
    // 24. Text and blobs give their length in bytes.
    auto ints = zdr::make_shared_result_vector(zdr::result_vector<std::int64_t>{1, 2, 3});
    const struct {
        agg::result_value value;
        // Listed as type, first, second. Signed integers keep their bit pattern, so -2 is expected
        // as 2^64 - 2, and a timestamp splits into seconds 3 and nanoseconds 4. An empty bytes
        // pointer keeps type 5 with address and length 0.
        value_cell expected;
    } cases[] = {
        {{}, value_cell::null()},
        {agg::result_value{std::in_place_index<agg::value_alt::count>, 7u}, {4, 7, 0}},
        {agg::result_value{std::in_place_index<agg::value_alt::double_value>, 1.5},
         {0, std::bit_cast<std::uint64_t>(1.5), 0}},
        {agg::result_value{std::in_place_index<agg::value_alt::int64_value>, -2},
         {2, static_cast<std::uint64_t>(-2), 0}},
        {agg::result_value{std::in_place_index<agg::value_alt::timestamp>, zdr::timespec{3, 4}}, {3, 3, 4}},
        {agg::result_value{std::in_place_index<agg::value_alt::blob>, s}, {1, address(s->data()), 3}},
        {agg::result_value{std::in_place_index<agg::value_alt::string>, s}, {5, address(s->data()), 3}},
        {agg::result_value{std::in_place_index<agg::value_alt::symbol_string>, s}, {5, address(s->data()), 3}},
        {agg::result_value{std::in_place_index<agg::value_alt::string>, agg::shared_bytes{}}, {5, 0, 0}},
        {agg::result_value{std::in_place_index<agg::value_alt::int64_array>, ints}, {7, address(ints->data()), 3}},
    };
    for (const auto& c : cases) {
        const value_cell cell = zdr::query::make_value_cell(c.value);
        EXPECT_EQ(cell.type, c.expected.type) << c.value.index();
        EXPECT_EQ(cell.first, c.expected.first) << c.value.index();
        EXPECT_EQ(cell.second, c.expected.second) << c.value.index();
    }
}

TEST(FinalizeCell, FailuresThrowAndLeaveTheOutputAlone)
{
    auto count = agg::make_partial<agg::alt::count>(agg::count_state{5});
    agg::result_value out;
    const value_cell cell = zdr::query::finalize_partial_result(count, 8, out);
    EXPECT_EQ(cell.type, 4);
    EXPECT_EQ(cell.first, 5u);

    // Preset to a recognizable value, so a write before the throw would show.
    agg::result_value untouched{std::in_place_index<agg::value_alt::double_value>, 9.0};
    try {
        (void)zdr::query::finalize_partial_result(count, static_cast<std::uint8_t>(at::sum), untouched);
        // FAIL returns from the test, so the checks below are skipped.
        FAIL() << "no exception";
    } catch (const zdr::api_exception& e) {
        EXPECT_TRUE(zdr::is_failure(e.code()));
        // The operation failed, not the local system.
        EXPECT_NE(zdr::error_origin(e.code()), zdr::error_origin(zdr_e_internal_local)) << std::hex << e.code();
    }
    // std::get throws if the alternative changed, so this checks both the type held and its value.
    EXPECT_EQ(std::get<agg::value_alt::double_value>(untouched), 9.0);
    EXPECT_THROW((void)zdr::query::finalize_partial_result(count, static_cast<std::uint8_t>(at::tdigest), untouched),
                 zdr::api_exception);
}

} // namespace

} // namespace test_finalize_cell
