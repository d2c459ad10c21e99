// Every column operator over seeded random columns of every numeric, text,
// timestamp and one array type, in every row pairing (row counts 0, 1 and
// several, hundreds for merges; ordered, duplicated and shuffled timestamps;
// nulls, extremes, infinities, near-equal doubles, empty strings and
// trailing zero bytes), against operator_oracle.py, an independent reading
// of the operators' rules. Every refused type pair is checked for its code
// as well.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/python_oracle.hpp"
#include "zdr/query_results/kernels/column_operators.hpp"
#include "zdr/serialization/buffer_copy.hpp"
#include "zdr/sys/result_code.hpp"

namespace test_operator_oracle {

namespace {

using namespace zdr::query;

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr double inf = std::numeric_limits<double>::infinity();

std::string text(std::int64_t v) { return fmt::format("{}", v); }
std::string text(double v) { return fmt::format("{:016x}", std::bit_cast<std::uint64_t>(v)); }
std::string text(const zdr::timespec& t) { return fmt::format("{},{}", t.tv_sec, t.tv_nsec); }
std::string text(const buffer_handle& b)
{
    std::string s = "b:";
    if (b)
        for (std::size_t i = 0; i < b->size(); ++i) s += fmt::format("{:02x}", b->data()[i]);
    return s;
}
std::string text(const column_array<double>& a)
{
    return a ? fmt::format("a:{}", reinterpret_cast<std::uintptr_t>(a.get())) : "a:null";
}

template <typename V>
constexpr bool rendered =
    std::is_same_v<V, std::int64_t> || std::is_same_v<V, double> || std::is_same_v<V, zdr::timespec> ||
    std::is_same_v<V, buffer_handle> || std::is_same_v<V, column_array<double>>;

template <typename V>
std::string shown(const V& v)
{
    return is_null_value(v) ? "null" : text(v);
}

// The result as the oracle prints it.
std::string render(const column_ptr& c)
{
    std::string s = fmt::format("{}|", c->type);
    std::visit(
        [&](const auto& store) {
            using V = typename std::decay_t<decltype(store)>::value_type;
            if constexpr (rendered<V>) {
                for (std::size_t i = 0; i < store.size(); ++i)
                    s += fmt::format("{}{}:{}={}", i == 0 ? "" : ",", store.timestamps[i].tv_sec,
                                     store.timestamps[i].tv_nsec, shown(store.values[i]));
            } else {
                s += "unexpected storage";
            }
        },
        c->values);
    return s;
}

class generator {
public:
    explicit generator(std::uint64_t seed) : rng_{seed} {}

    column_ptr column(std::int32_t type)
    {
        const std::size_t sizes[] = {0, 1, 1, 2, 3, 5, 8, 13};
        const std::size_t n = sizes[pick(std::size(sizes))];
        auto c = make_timestamped_column(type);
        std::vector<zdr::timespec> times(n);
        std::int64_t t = static_cast<std::int64_t>(pick(3));
        for (auto& ts : times) {
            ts = pick(9) == 0 ? zdr::null_timespec : zdr::timespec{t, static_cast<std::int64_t>(pick(2))};
            t += static_cast<std::int64_t>(pick(2));
        }
        if (pick(5) == 0)
            std::shuffle(times.begin(), times.end(), rng_);
        else
            std::sort(times.begin(), times.end());
        std::visit(
            [&](auto& store) {
                using V = typename std::decay_t<decltype(store)>::value_type;
                if constexpr (rendered<V>)
                    for (const auto& ts : times) store.push_back(ts, value(V{}));
            },
            c->values);
        return c;
    }

    // Two long ordered operands as two reads of one table give them: one
    // walk of times (from a negative second, in steps of 0 or 1 second,
    // nanoseconds of either sign, some times repeated), which each side
    // keeps whole, all but about one row in 50, or about half of. The
    // merges meet long runs of equal times, regular and irregular
    // alternations and repeated times on either side.
    std::pair<column_ptr, column_ptr> long_pair(std::int32_t left_type, std::int32_t right_type)
    {
        const std::int64_t nanoseconds[] = {0, 1, -1, 500'000'000, 999'999'999, -999'999'999};
        std::vector<zdr::timespec> walk(100 + pick(400));
        std::int64_t t = -static_cast<std::int64_t>(pick(5));
        for (auto& ts : walk) {
            ts = {t, nanoseconds[pick(std::size(nanoseconds))]};
            t += static_cast<std::int64_t>(pick(2));
        }
        std::sort(walk.begin(), walk.end(), [](const zdr::timespec& a, const zdr::timespec& b) {
            return std::pair{a.tv_sec, a.tv_nsec} < std::pair{b.tv_sec, b.tv_nsec};
        });
        const auto side = [&](std::int32_t type) {
            const std::size_t drop_one_in[] = {0, 50, 2};
            const std::size_t drop = drop_one_in[pick(std::size(drop_one_in))];
            auto c = make_timestamped_column(type);
            std::visit(
                [&](auto& store) {
                    using V = typename std::decay_t<decltype(store)>::value_type;
                    if constexpr (rendered<V>)
                        for (const auto& ts : walk)
                            if (drop == 0 || pick(drop) != 0) store.push_back(ts, value(V{}));
                },
                c->values);
            return c;
        };
        auto left = side(left_type);
        return {left, side(right_type)};
    }

    // Two operands made of runs over one ordered walk of distinct times:
    // rows of the left side only, of the right side only, and of both, each
    // run 1 to 5 rows long or about a block (63 to 66, 129) of either
    // parity; some times of a run of both sides repeated on both or on one
    // side (equal keys in a row); and a last run of one side, so that either
    // side is exhausted first. Values as column() gives them (nulls and
    // extremes on both sides, sums that wrap).
    std::pair<column_ptr, column_ptr> runs_pair(std::int32_t left_type, std::int32_t right_type)
    {
        // Nanoseconds of both signs, in order within each second.
        static constexpr std::int64_t nanoseconds[] = {-999'999'999, -1, 0, 1, 999'999'999};
        const std::size_t lengths[] = {1, 1, 2, 3, 4, 5, 63, 64, 65, 66, 129};
        auto left = make_timestamped_column(left_type);
        auto right = make_timestamped_column(right_type);
        std::int64_t second = -static_cast<std::int64_t>(pick(3));
        std::size_t nanosecond = 0;
        const auto next_time = [&] {
            if (++nanosecond == std::size(nanoseconds)) {
                nanosecond = 0;
                ++second;
            }
            return zdr::timespec{second, nanoseconds[nanosecond]};
        };
        const auto add = [&](column_ptr& c, const zdr::timespec& t) {
            std::visit(
                [&](auto& store) {
                    using V = typename std::decay_t<decltype(store)>::value_type;
                    if constexpr (rendered<V>) store.push_back(t, value(V{}));
                },
                c->values);
        };
        const std::size_t runs = 3 + pick(12);
        for (std::size_t run = 0; run <= runs; ++run) {
            // The last run is of one side alone.
            const std::size_t kind = run == runs ? pick(2) : pick(3);
            const std::size_t length = lengths[pick(std::size(lengths))];
            for (std::size_t r = 0; r < length; ++r) {
                const zdr::timespec t = next_time();
                const std::size_t repeats = kind == 2 && pick(10) == 0 ? 2 : 1;
                for (std::size_t k = 0; k < repeats; ++k) {
                    if (kind != 1) add(left, t);
                    if (kind != 0 && (k == 0 || pick(2) == 0)) add(right, t);
                }
            }
        }
        return {left, right};
    }

    // A column of `rows` rows at ordered times, values as column() gives
    // them.
    column_ptr long_column(std::int32_t type, std::size_t rows)
    {
        auto c = make_timestamped_column(type);
        std::visit(
            [&](auto& store) {
                using V = typename std::decay_t<decltype(store)>::value_type;
                if constexpr (rendered<V>)
                    for (std::size_t i = 0; i < rows; ++i)
                        store.push_back({static_cast<std::int64_t>(i), 0}, value(V{}));
            },
            c->values);
        return c;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::int64_t value(std::int64_t)
    {
        const std::int64_t special[] = {int64_null, int64_max, -int64_max, (1ll << 53) + 1, 1ll << 53, 0};
        if (pick(3) == 0) return special[pick(std::size(special))];
        if (pick(4) == 0) return static_cast<std::int64_t>(rng_());
        return static_cast<std::int64_t>(pick(7)) - 3;
    }

    double value(double)
    {
        const double special[] = {null_storage_value<double>(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  inf,
                                  -inf,
                                  0.0,
                                  -0.0,
                                  1.0,
                                  1.0000000000000002,
                                  1.0000000000000004,
                                  0.1 + 0.2,
                                  0.3,
                                  1e-310,
                                  -2e-310,
                                  9007199254740992.0,
                                  1e308};
        if (pick(2) == 0) return special[pick(std::size(special))];
        if (pick(4) == 0) return std::bit_cast<double>(rng_());
        return static_cast<double>(static_cast<std::int64_t>(pick(7)) - 3) * 0.5;
    }

    zdr::timespec value(zdr::timespec)
    {
        const zdr::timespec special[] = {zdr::null_timespec, {0, 0},   {int64_max, 999'999'999},
                                         {0, 3'500'000'000}, {5, -7},  {-3, 5},
                                         {10, 100},          {10, 200}};
        if (pick(3) == 0) return special[pick(std::size(special))];
        return {static_cast<std::int64_t>(pick(30)), static_cast<std::int64_t>(pick(1'000'000'000))};
    }

    buffer_handle value(const buffer_handle&)
    {
        static constexpr std::string_view special[] = {"",     "a",        "ab",          "abc",     "abd", "b",
                                                       "\x80", {"a\0", 2}, {"ab\0\0", 4}, {"\0", 1}, "-",   "12"};
        std::string s{special[pick(std::size(special))]};
        if (pick(4) == 0)
            for (std::size_t n = pick(4); n > 0; --n) s += static_cast<char>('a' + pick(3));
        return zdr::make_shared_buffer_copy(s.data(), s.size());
    }

    // Three shared arrays and the null: equality and ordering look at
    // identity, so rows must share them.
    column_array<double> value(const column_array<double>&)
    {
        const std::size_t k = pick(4);
        return k == 3 ? nullptr : arrays_[k];
    }

    std::mt19937_64 rng_;
    column_array<double> arrays_[3] = {std::make_shared<const column_vector<double>>(column_vector<double>{1.0}),
                                       std::make_shared<const column_vector<double>>(column_vector<double>{1.0}),
                                       std::make_shared<const column_vector<double>>()};
};

std::string rows_text(const column_ptr& c)
{
    std::string s;
    std::visit(
        [&](const auto& store) {
            using V = typename std::decay_t<decltype(store)>::value_type;
            if constexpr (rendered<V>)
                for (std::size_t i = 0; i < store.size(); ++i)
                    s += fmt::format("{} {} {}\n", store.timestamps[i].tv_sec, store.timestamps[i].tv_nsec,
                                     text(store.values[i]));
        },
        c->values);
    return s;
}

// One oracle run over every case: one output line per case.
std::vector<std::string> oracle(const std::string& input)
{
    return zdr::test::run_python_oracle("tests/query_results/operator_oracle.py", input);
}

struct operator_entry {
    const char* name;
    void (*apply)(column_ptr&, const column_ptr&, const column_ptr&);
};

// What the library makes of one case: the rendered result, or "refused"
// for an incompatible type, the error code in hex, or the text of any other
// exception.
template <typename Apply>
std::string outcome(Apply apply)
{
    column_ptr out;
    try {
        apply(out);
        return render(out);
    } catch (const zdr::api_exception& e) {
        return e.code() == zdr_e_incompatible_type ? "refused" : fmt::format("{:x}", e.code());
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Runs the oracle over `input` and reports the first ten cases where the
// library's rendering differs from the oracle's.
void expect_oracle_agrees(const std::string& input, const std::vector<std::string>& described,
                          const std::vector<std::string>& results)
{
    const auto expected = oracle(input);
    ASSERT_EQ(expected.size(), results.size()) << "the oracle script failed";
    int failures = 0;
    for (std::size_t i = 0; i < results.size() && failures < 10; ++i)
        if (results[i] != expected[i]) {
            ++failures;
            ADD_FAILURE() << described[i] << "\nlibrary: " << results[i] << "\noracle:  " << expected[i];
        }
}

TEST(OperatorOracle, RandomColumnsOfEveryTypeAndPairing)
{
    const operator_entry operators[] = {{"equal", apply_equal},     {"not_equal", apply_not_equal},
                                        {"less", apply_less},       {"less_equal", apply_less_equal},
                                        {"greater", apply_greater}, {"greater_equal", apply_greater_equal},
                                        {"plus", apply_plus},       {"minus", apply_minus},
                                        {"times", apply_times},     {"divide", apply_divide},
                                        {"modulus", apply_modulus}, {"bitwise_and", apply_bitwise_and},
                                        {"concat", apply_concat},   {"logarithm", apply_logarithm},
                                        {"power", apply_power}};
    const std::int32_t types[] = {-1, 0, 1, 2, 3, 4, 5, 6};

    generator gen{20251};
    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    for (int round = 0; round < 12; ++round)
        for (const auto& op : operators)
            for (const std::int32_t lt : types)
                for (const std::int32_t rt : types) {
                    const column_ptr left = gen.column(lt);
                    const column_ptr right = gen.column(rt);
                    const std::string rows = rows_text(left) + rows_text(right);
                    input += fmt::format("case {} {} {} {} {}\n", op.name, lt, left->size(), rt, right->size()) + rows;
                    described.push_back(fmt::format("{} {}x{}\n{}", op.name, lt, rt, rows));
                    results.push_back(outcome([&](column_ptr& out) { op.apply(out, left, right); }));
                }

    expect_oracle_agrees(input, described, results);
}

// Merges of long operands (hundreds of rows) for operators of each result
// storage, over the operand storages that have kernels and one that is
// refused.
TEST(OperatorOracle, LongMerges)
{
    const operator_entry operators[] = {{"plus", apply_plus},
                                        {"minus", apply_minus},
                                        {"equal", apply_equal},
                                        {"less_equal", apply_less_equal},
                                        {"concat", apply_concat}};
    const std::int32_t types[] = {0, 2, 3, 5};

    generator gen{77};
    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    for (int round = 0; round < 3; ++round)
        for (const auto& op : operators)
            for (const std::int32_t lt : types)
                for (const std::int32_t rt : types) {
                    const auto [left, right] = gen.long_pair(lt, rt);
                    const std::string rows = rows_text(left) + rows_text(right);
                    input += fmt::format("case {} {} {} {} {}\n", op.name, lt, left->size(), rt, right->size()) + rows;
                    described.push_back(
                        fmt::format("{} {}x{} of {} and {} rows", op.name, lt, rt, left->size(), right->size()));
                    results.push_back(outcome([&](column_ptr& out) { op.apply(out, left, right); }));
                }

    expect_oracle_agrees(input, described, results);
}

// Merges of operands made of runs of every length from either side or both
// (past the blocks that pair without comparisons, odd and even), with equal
// keys repeated, nulls, wrapping sums and either side exhausted first.
TEST(OperatorOracle, MergesOfRunsOfEveryLength)
{
    const operator_entry operators[] = {
        {"plus", apply_plus}, {"minus", apply_minus}, {"equal", apply_equal}, {"concat", apply_concat}};
    const std::pair<std::int32_t, std::int32_t> types[] = {{2, 2}, {0, 2}, {2, 0}, {0, 0}, {3, 3}, {5, 5}, {5, 2}};

    generator gen{4242};
    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    for (int round = 0; round < 8; ++round)
        for (const auto& op : operators)
            for (const auto& [lt, rt] : types) {
                const auto [left, right] = gen.runs_pair(lt, rt);
                const std::string rows = rows_text(left) + rows_text(right);
                input += fmt::format("case {} {} {} {} {}\n", op.name, lt, left->size(), rt, right->size()) + rows;
                described.push_back(
                    fmt::format("{} {}x{} of {} and {} rows", op.name, lt, rt, left->size(), right->size()));
                results.push_back(outcome([&](column_ptr& out) { op.apply(out, left, right); }));
            }

    expect_oracle_agrees(input, described, results);
}

// Concatenation of a long byte-string column (thousands of rows: several
// blocks of joined rows) with one row on either side: byte strings with and
// without trailing zero bytes, the zero byte alone (which contributes
// nothing), int64 values of every width; null rows in the column and a null
// one row.
TEST(OperatorOracle, ConcatenationOfLongColumnsWithOneRow)
{
    generator gen{9001};
    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    using namespace std::string_literals;
    const auto one_string = [](std::string s) {
        auto c = make_timestamped_column(5);
        std::get<buffer_values>(c->values).push_back({0, 0}, zdr::make_shared_buffer_copy(s.data(), s.size()));
        return c;
    };
    const auto one_int64 = [](std::int64_t v) {
        auto c = make_timestamped_column(2);
        std::get<int64_values>(c->values).push_back({0, 0}, v);
        return c;
    };
    const column_ptr ones[] = {one_string("-usd"),    one_string("x\0"s),   one_string("\0"s), one_string("ab\0\0"s),
                               one_string(""),        one_int64(0),         one_int64(-7),     one_int64(int64_max),
                               one_int64(-int64_max), one_int64(int64_null)};
    for (const auto& one : ones)
        for (const bool one_first : {false, true}) {
            const column_ptr column = gen.long_column(5, 3000);
            const column_ptr& left = one_first ? one : column;
            const column_ptr& right = one_first ? column : one;
            const std::string rows = rows_text(left) + rows_text(right);
            input +=
                fmt::format("case concat {} {} {} {}\n", left->type, left->size(), right->type, right->size()) + rows;
            described.push_back(
                fmt::format("concat {}x{} of {} and {} rows", left->type, right->type, left->size(), right->size()));
            results.push_back(outcome([&](column_ptr& out) { apply_concat(out, left, right); }));
        }

    expect_oracle_agrees(input, described, results);
}

// "=" and "!=" of double columns over long runs of shared times, which pair
// many rows at once: every pair of special doubles (nulls, infinities, signed
// zeros, near-equal and subnormal values), each after a run of 0 to 10
// exactly equal or far-apart rows so that it falls at every place of a run.
// Once with the times equal from the first row, once with a row of the right
// operand first, so that the rest pairs inside the merge.
TEST(OperatorOracle, EqualityOfLongRunsOfPairedDoubles)
{
    const double special[] = {null_storage_value<double>(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              inf,
                              -inf,
                              0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              1.0000000000000002,
                              1.0000000000000004,
                              0.1 + 0.2,
                              0.3,
                              1e-310,
                              1.0000000000001e-310,
                              -2e-310,
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(),
                              9007199254740992.0,
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max()};
    std::vector<std::pair<double, double>> rows;
    int filler = 0;
    for (const double a : special)
        for (const double b : special) {
            for (int k = 0; k < filler % 11; ++k)
                rows.emplace_back(k * 0.25, filler % 2 == 0 ? k * 0.25 : k * 0.25 + 1);
            ++filler;
            rows.emplace_back(a, b);
        }
    const auto column_of = [&](bool left, std::int64_t first_second) {
        auto c = make_timestamped_column(0);
        auto& store = std::get<double_values>(c->values);
        if (first_second < 0) store.push_back({first_second, 0}, 2.0);
        for (std::size_t i = 0; i < rows.size(); ++i)
            store.push_back({static_cast<std::int64_t>(i), 0}, left ? rows[i].first : rows[i].second);
        return c;
    };
    const operator_entry operators[] = {{"equal", apply_equal}, {"not_equal", apply_not_equal}};

    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    for (const auto& op : operators)
        for (const std::int64_t right_first : {0, -1}) {
            const column_ptr left = column_of(true, 0);
            const column_ptr right = column_of(false, right_first);
            input += fmt::format("case {} 0 {} 0 {}\n", op.name, left->size(), right->size()) + rows_text(left) +
                     rows_text(right);
            described.push_back(fmt::format("{} of {} and {} rows", op.name, left->size(), right->size()));
            results.push_back(outcome([&](column_ptr& out) { op.apply(out, left, right); }));
        }

    expect_oracle_agrees(input, described, results);
}

// The unary operators, rounding in every mode with digit counts of each
// form (clamped ones included).
TEST(OperatorOracle, UnaryOperatorsAndRounding)
{
    using unary = void (*)(column_ptr&, const column_ptr&, std::int32_t);
    struct unary_entry {
        const char* name;
        unary apply;
    };
    const unary_entry operators[] = {
        {"negation", [](column_ptr& o, const column_ptr& c, std::int32_t) { apply_negation(o, c); }},
        {"logn", [](column_ptr& o, const column_ptr& c, std::int32_t) { apply_logn(o, c); }},
        {"exponential", [](column_ptr& o, const column_ptr& c, std::int32_t) { apply_exponential(o, c); }},
        {"rounding_round", apply_rounding_round},
        {"rounding_floor", apply_rounding_floor},
        {"rounding_ceil", apply_rounding_ceil},
        {"rounding_inward", apply_rounding_inward},
        {"rounding_outward", apply_rounding_outward}};
    const std::int32_t types[] = {-1, 0, 1, 2, 3, 4, 5, 6};
    const std::int32_t digit_counts[] = {0, 1, 2, 7, 400, -1, -2, -17, -30};

    generator gen{4099};
    std::string input;
    std::vector<std::string> described;
    std::vector<std::string> results;
    for (int round = 0; round < 6; ++round)
        for (const auto& op : operators)
            for (const std::int32_t t : types)
                for (const std::int32_t digits : digit_counts) {
                    if (digits != 0 && std::string_view{op.name}.substr(0, 9) != "rounding_") continue;
                    const column_ptr operand = gen.column(t);
                    const std::string rows = rows_text(operand);
                    input += fmt::format("unary {} {} {} {}\n", op.name, digits, t, operand->size()) + rows;
                    described.push_back(fmt::format("{}({}) of {}\n{}", op.name, digits, t, rows));
                    results.push_back(outcome([&](column_ptr& out) { op.apply(out, operand, digits); }));
                }

    expect_oracle_agrees(input, described, results);
}

} // namespace

} // namespace test_operator_oracle
