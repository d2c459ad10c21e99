// What every aggregation kind is, as each reader of the kind records answers
// it, for every kind code (and codes that name none) and every type code of
// each code space, against aggregation_kinds_oracle.py, which lists the kind
// codes of each rule as the query language defines them. The code spaces
// differ where a reader's types differ: count is a result type of result
// columns and sub-selects but int64 among table column types; array_accum
// has an array type only among result types.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/system/errc.hpp>

#include "tests/support/python_oracle.hpp"
#include "zdr/aggregation/finalize/finalize.hpp"
#include "zdr/aggregation/state/aggregation_type.hpp"
#include "zdr/aggregation/state/kernel_code.hpp"
#include "zdr/query/analysis/output_column_types.hpp"
#include "zdr/query/common/aggregation_supported.hpp"
#include "zdr/query/common/sub_select_columns.hpp"
#include "zdr/query_results/operations/column_aggregation.hpp"

namespace test_aggregation_kinds {

namespace {

namespace agg = zdr::aggregation;
namespace q = zdr::query;
using kind_type = zdr::aggregation_type;

// Every kind code and a margin of codes that name none (23-28, 35-37, 53-63,
// 255).
std::vector<int> kind_codes()
{
    std::vector<int> codes;
    for (int k = 0; k < 64; ++k) codes.push_back(k);
    codes.push_back(255);
    return codes;
}

kind_type kind_of(int code) { return static_cast<kind_type>(code); }

// Questions in the oracle's form with the library's answers; check() asks
// the oracle the same questions and compares the answers line by line.
class survey {
public:
    void ask(const std::string& question, const std::string& answer)
    {
        questions_ += question + "\n";
        lines_.push_back(question + " " + answer);
    }

    void check() const
    {
        const std::vector<std::string> oracle =
            zdr::test::run_python_oracle("tests/query_results/aggregation_kinds_oracle.py", questions_);
        ASSERT_EQ(oracle.size(), lines_.size()) << "the oracle did not answer every question";
        for (std::size_t i = 0; i < lines_.size(); ++i) EXPECT_EQ(lines_[i], oracle[i]);
    }

private:
    std::string questions_;
    std::vector<std::string> lines_;
};

TEST(AggregationKinds, EveryReaderAnswersAsTheLanguageDefines)
{
    survey s;
    for (const int k : kind_codes()) {
        const auto code = static_cast<std::uint8_t>(k);
        for (const int t : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 42})
            s.ask(fmt::format("result {} {}", k, t), fmt::format("{}", q::aggregation_result_column_type(code, t)));
        for (const int t : {0, 1, 2, 3, 4, 5, 6, 255})
            s.ask(fmt::format("output {} {}", k, t),
                  fmt::format("{}", q::aggregation_result_type(kind_of(k), static_cast<std::uint8_t>(t))));
        for (const int t : {-1, 0, 1, 2, 3, 4, 5, 6})
            s.ask(fmt::format("subselect {} {}", k, t),
                  fmt::format("{}", q::sub_select_result_type(kind_of(k), static_cast<std::int8_t>(t))));
        for (const int t : {-1, 0, 1, 2, 3, 4, 5, 6, 7})
            s.ask(fmt::format("supported {} {}", k, t),
                  q::aggregation_supported(kind_of(k), static_cast<std::int8_t>(t)) ? "1" : "0");
        const auto kernel = q::kernel_code_of(code);
        s.ask(fmt::format("kernel {}", k), kernel ? fmt::format("{}", *kernel) : "none");
        const std::string_view name = zdr::aggregation_type_name(kind_of(k));
        s.ask(fmt::format("name {}", k), name.empty() ? "-" : std::string(name));
    }
    s.check();
}

// A kernel folds a whole byte-string or timestamp column, or refuses it:
// over one null row a fold gives the empty state, a refusal the invalid one.
TEST(AggregationKinds, WholeColumnFoldsByKernel)
{
    survey s;
    for (std::size_t code = 0; code < 27; ++code) {
        for (const std::int32_t type : {1, 3, 5}) {
            q::timestamped_column column{type};
            column.append_value_at_end({1, 0}, q::value_cell::null());
            ASSERT_EQ(column.size(), 1u);
            const std::size_t tag = q::aggregate_column(code, column.values, type).tag();
            ASSERT_TRUE(tag == agg::alt::empty || tag == agg::alt::invalid) << code << " " << type;
            s.ask(fmt::format("folds {} {}", code, type), tag == agg::alt::empty ? "1" : "0");
        }
    }
    s.check();
}

// The finalize step each kind's record names, seen through the one state
// every step reads the same way: the empty state.
TEST(AggregationKinds, FinalizeStepOfTheEmptyState)
{
    survey s;
    for (const int k : kind_codes()) {
        agg::partial_result state;
        agg::result_value out;
        const auto ec = agg::finalize_partial_result(state, static_cast<std::uint8_t>(k), out);
        std::string answer;
        if (ec == boost::system::errc::not_supported)
            answer = "not_supported";
        else if (ec)
            answer = ec.message();
        else if (out.index() == agg::value_alt::count)
            answer = fmt::format("count {}", std::get<agg::value_alt::count>(out));
        else if (out.index() == agg::value_alt::double_value && std::isnan(std::get<agg::value_alt::double_value>(out)))
            answer = "nan";
        else if (out.index() == agg::value_alt::none)
            answer = "nothing";
        else
            answer = fmt::format("value {}", out.index());
        s.ask(fmt::format("empty {}", k), answer);
    }
    s.check();
}

} // namespace

} // namespace test_aggregation_kinds
