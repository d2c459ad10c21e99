// Column transformations over seeded random int64 and double columns
// (nulls, leading nulls, duplicate timestamps, windows longer than the
// column), against transformation_oracle.py, which gathers every moving
// window anew from its definition; and the parameter checks.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/python_oracle.hpp"
#include "zdr/query_results/operations/transformations.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace {

using namespace zdr::query;
using tk = transformation_kind;

std::string text(std::int64_t v) { return is_null_value(v) ? "null" : fmt::format("{}", v); }
std::string text(double v)
{
    return is_null_value(v) ? "null" : fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v));
}

std::vector<std::string> run_oracle(const std::string& input)
{
    return zdr::test::run_python_oracle("tests/query_results/transformation_oracle.py", input);
}

struct transformation_case {
    const char* name; // the oracle's name
    tk kind;
    transformation_argument argument;
    const char* parameter; // as the oracle reads it
    bool with_argument = true;
};

zdr::time::duration exact(std::int64_t seconds, std::int64_t nanoseconds) { return {0, 0, 0, {seconds, nanoseconds}}; }

TEST(Transformations, RandomColumnsAgainstOracle)
{
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max(); // a negative count
    const transformation_case cases[] = {
        {"average", tk::moving_average, std::uint64_t{1}, "n:1"},
        {"average", tk::moving_average, std::uint64_t{3}, "n:3"},
        {"average", tk::moving_average, std::uint64_t{1000}, "n:1000"},
        {"sum", tk::moving_sum, std::uint64_t{2}, "n:2"},
        {"sum", tk::moving_sum, huge, "n:18446744073709551615"},
        {"min", tk::moving_min, std::uint64_t{1}, "n:1"},
        {"min", tk::moving_min, std::uint64_t{3}, "n:3"},
        {"min", tk::moving_min, std::uint64_t{1000}, "n:1000"},
        {"max", tk::moving_max, std::uint64_t{2}, "n:2"},
        {"max", tk::moving_max, huge, "n:18446744073709551615"},
        {"average", tk::moving_average, exact(2, 0), "d:2,0"},
        {"sum", tk::moving_sum, exact(0, 500'000'000), "d:0,500000000"},
        {"sum", tk::moving_sum, zdr::time::duration{0, 0, 1, {}}, "d:86400,0"},
        {"min", tk::moving_min, exact(3, 0), "d:3,0"},
        {"max", tk::moving_max, exact(1, 0), "d:1,0"},
        {"average", tk::moving_average, zdr::time::duration{-1, 12, 0, {}}, "d:0,0"},
        {"max", tk::moving_max, zdr::time::duration{-1, 12, 0, {}}, "d:0,0"},
        {"cumulative_sum", tk::cumulative_sum, {}, "-", false},
        {"cumulative_product", tk::cumulative_product, {}, "-", false},
        {"ema", tk::exponential_moving_average, std::uint64_t{1}, "n:1"},
        {"ema", tk::exponential_moving_average, std::uint64_t{4}, "n:4"},
        {"macd", tk::macd, {}, "-", false},
        {"macd", tk::macd, std::uint64_t{3}, "n:3"},
        {"rsi", tk::rsi, {}, "-", false},
        {"rsi", tk::rsi, std::uint64_t{0}, "n:0"},
        {"rsi", tk::rsi, std::uint64_t{2}, "n:2"},
        {"rsi", tk::rsi, std::uint64_t{3}, "n:3"},
    };

    std::mt19937_64 rng{7331};
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string input;
    std::vector<std::string> results;
    std::vector<std::string> described;
    for (int round = 0; round < 30; ++round)
        for (const auto& c : cases)
            for (const std::int32_t type : {2, 0}) {
                const std::size_t sizes[] = {0, 1, 2, 5, 9, 16};
                const std::size_t n = sizes[pick(std::size(sizes))];
                timestamped_column column(type);
                std::int64_t seconds = 0;
                std::int64_t nanoseconds = 0;
                std::string rows;
                const bool leading_nulls = pick(3) == 0;
                for (std::size_t i = 0; i < n; ++i) {
                    // Ascending, with repeats and half-second steps.
                    const std::size_t step = pick(4);
                    if (step == 1) nanoseconds += 500'000'000;
                    if (step >= 2) seconds += static_cast<std::int64_t>(step - 1);
                    if (nanoseconds >= 1'000'000'000) {
                        nanoseconds -= 1'000'000'000;
                        ++seconds;
                    }
                    const zdr::timespec t{seconds, nanoseconds};
                    const bool null = (leading_nulls && i < 2) || pick(4) == 0;
                    std::string value;
                    if (type == 2) {
                        std::int64_t v = static_cast<std::int64_t>(pick(11)) - 5;
                        if (pick(12) == 0)
                            v = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(pick(3));
                        if (null) v = int64_null;
                        std::get<int64_values>(column.values).push_back(t, v);
                        value = fmt::format("{}", v);
                    } else {
                        double v = (static_cast<double>(pick(17)) - 8.0) * 0.5;
                        if (null) v = null_storage_value<double>();
                        std::get<double_values>(column.values).push_back(t, v);
                        value = fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v));
                    }
                    rows += fmt::format("{} {} {}\n", seconds, nanoseconds, value);
                }
                input +=
                    fmt::format("case {} {} {} {}\n{}", c.name, type == 2 ? "int64" : "double", c.parameter, n, rows);
                described.push_back(fmt::format("{} {} {} over\n{}", c.name, c.parameter, type, rows));
                transformation_arguments arguments;
                if (c.with_argument) arguments.push_back(c.argument);
                const auto before = column;
                const auto out = transform_column(column, c.kind, arguments);
                std::string s;
                std::visit(
                    [&](const auto& store) {
                        using V = typename std::decay_t<decltype(store)>::value_type;
                        if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>)
                            for (std::size_t i = 0; i < store.size(); ++i) s += (i ? "," : "") + text(store.values[i]);
                    },
                    out->values);
                results.push_back(s);
                EXPECT_EQ(column.size(), before.size());
            }

    const auto expected = run_oracle(input);
    ASSERT_EQ(expected.size(), results.size()) << "the oracle script failed";
    int failures = 0;
    for (std::size_t i = 0; i < results.size() && failures < 10; ++i)
        if (results[i] != expected[i]) {
            ++failures;
            ADD_FAILURE() << described[i] << "library: " << results[i] << "\noracle:  " << expected[i];
        }
}

TEST(Transformations, ParameterChecksAndRefusedColumns)
{
    timestamped_column empty_int64(2);
    timestamped_column doubles(0);
    std::get<double_values>(doubles.values).push_back({1, 0}, 1.0);
    timestamped_column strings(5);
    std::get<buffer_values>(strings.values).push_back({1, 0}, zdr::make_shared_buffer_copy("a", 1));

    const auto code = [](timestamped_column& c, tk kind, std::vector<transformation_argument> args) {
        transformation_arguments a(args.begin(), args.end());
        return static_cast<std::uint32_t>(apply_transformation(c, kind, a));
    };
    using args = std::vector<transformation_argument>;
    EXPECT_EQ(code(empty_int64, tk::moving_sum, args{std::uint64_t{0}}), zdr_e_invalid_argument);
    EXPECT_EQ(code(empty_int64, tk::moving_sum, args{std::uint64_t{5}}), zdr_e_ok);
    EXPECT_EQ(code(doubles, tk::moving_average, args{zdr::time::duration{}}), zdr_e_invalid_argument);
    EXPECT_EQ(code(doubles, tk::moving_average, args{zdr::time::duration{0, 0, 1, {-10, 0}}}), zdr_e_invalid_argument);
    EXPECT_EQ(code(doubles, tk::moving_average, args{zdr::time::duration{4000, 0, 0, {}}}), zdr_e_invalid_argument);
    EXPECT_EQ(code(doubles, tk::exponential_moving_average, args{exact(300, 0)}), zdr_e_internal_local);
    EXPECT_EQ(code(doubles, tk::moving_average, args{std::string("y")}), zdr_e_internal_local);
    EXPECT_EQ(code(doubles, tk::moving_average, args{}), zdr_e_internal_local);
    EXPECT_EQ(code(doubles, tk::none, args{}), zdr_e_internal_local);
    EXPECT_EQ(code(doubles, tk::macd, args{std::string("x")}), zdr_e_invalid_query);
    EXPECT_EQ(code(doubles, tk::rsi, args{std::uint64_t{1}, std::uint64_t{2}}), zdr_e_invalid_query);
    EXPECT_EQ(code(strings, tk::cumulative_sum, args{}), zdr_e_incompatible_type);
    EXPECT_EQ(std::get<double_values>(doubles.values).values[0], 1.0); // untouched by every refusal
    EXPECT_THROW((void)transform_column(strings, tk::cumulative_sum, {}), zdr::api_exception);

    EXPECT_EQ(window_length(zdr::time::duration{1, 0, 0, {}})->tv_sec, 31'556'952);
    EXPECT_EQ(window_length(zdr::time::duration{0, 1, 0, {}})->tv_sec, 2'629'746);
}

} // namespace
