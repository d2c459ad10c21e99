// Condition-carrying table requests: byte layouts of conditions, column
// references and the selection tail, the estimates against what is really
// written, and broken trees.
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/query/distributed/condition_requests.hpp"
#include "zdr/query/expression/factories.hpp"

namespace test_every_node_conditions {

namespace {

using namespace zdr::client;
using zdr::query::aggregation_selector;
using zdr::query::build_erase_where_keys_request;
using zdr::query::build_erase_where_request;
using zdr::query::build_select_request;
using zdr::query::build_table_read_request;
using zdr::query::build_update_request;
using zdr::query::encode_aggregation_selector;
using zdr::query::select_output;
using zdr::query::select_request_record;
using zdr::query::table_read_request_record;
using zdr::query::update_assignment;
using namespace zdr::test::tables;
namespace q = zdr::query;
using q::conditional_expression;

template <class Op>
conditional_expression binary(conditional_expression l, conditional_expression r, Op op = {})
{
    return conditional_expression{q::make_binary_node(std::move(l), std::move(r), std::move(op))};
}

template <class Op>
conditional_expression unary(const conditional_expression& x, Op op = {})
{
    return conditional_expression{q::make_unary_node(x, std::move(op))};
}

std::string condition_hex(const conditional_expression& c)
{
    return to_hex(written_by([&](condition_writer& w) { encode_condition(w, c); }));
}

TEST(ConditionEncoding, LeavesAndNodes)
{
    // price = 1: equal (15), column (7: no qualifier, the name), int64 (1).
    EXPECT_EQ(condition_hex(binary<q::equal>(q::identifier{"price"}, std::int64_t{1})),
              "0F 07 00 05 70 72 69 63 65 01 01 00 00 00 00 00 00 00");

    const struct {
        conditional_expression c;
        std::string hex;
    } cases[] = {
        {q::null_value{}, "00"},
        {-2.0, "02 00 00 00 00 00 00 00 C0"},
        {true, "03 80"},
        {false, "03 04"},
        {zdr::timespec{-1, 5}, "04 FF FF FF FF FF FF FF FF FF 01 05"},
        {std::string{"ab"}, "05 02 61 62"},
        {q::make_regex_literal(0, "a.*"), "06 80 03 61 2E 2A"},
        {q::make_regex_literal(1, ""), "06 04 00"},
        {q::build_ordered_set<std::int64_t>({3, -1}), "09 02 FF FF FF FF FF FF FF FF 03 00 00 00 00 00 00 00"},
        {q::build_ordered_set<zdr::timespec>({{1, 2}}), "0B 01 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"},
        {q::build_ordered_set<std::string>({"b", "a"}), "0C 02 01 61 01 62"},
        {unary<q::cast>(true, q::cast{q::cast_kind::epoch_ms}), "16 03 03 80"},
        {unary<q::aggregation_op>(q::identifier{"x"}, q::aggregation_op{zdr::aggregation_type::count}),
         "17 08 00 07 00 01 78"},
        {unary<q::at_time_zone>(q::null_value{}, q::at_time_zone{"UTC", nullptr}), "27 03 55 54 43 00"},
        {unary<q::is_null>(q::identifier{"x"}), "26 07 00 01 78"},
        {binary<q::in_>(q::identifier{"x"}, q::build_ordered_set<double>({0.5})),
         "24 07 00 01 78 0A 01 00 00 00 00 00 00 E0 3F"},
    };
    for (const auto& c : cases) EXPECT_EQ(condition_hex(c.c), c.hex) << c.hex;
}

TEST(ConditionEncoding, ColumnReferencesAndFind)
{
    q::identifier plain{"t", "doc"};
    EXPECT_EQ(to_hex(written_by([&](condition_writer& w) { encode_column_reference(w, plain); })), "01 74 03 64 6F 63");
    q::identifier path = plain;
    path.path = {std::string{"a"}, std::int32_t{-2}};
    EXPECT_EQ(to_hex(written_by([&](condition_writer& w) { encode_column_reference(w, path); })),
              "01 74 03 64 6F 63 FF FE 02 00 01 61 01 FE FF FF FF");

    q::find_request f;
    f.criteria.push_back(q::find_request::tag{{std::string{"a"}, q::identifier{"$table"}}});
    f.criteria.push_back(q::find_request::negation<q::find_request::tag>{{{std::string{"b"}}}});
    f.criteria.push_back(q::find_request::entry_type{static_cast<zdr::kernel::entry_type>(18)});
    f.criteria.push_back(q::find_request::prefix{"p"});
    f.criteria.push_back(q::find_request::suffix{"s"});
    f.recursive = true;
    EXPECT_EQ(condition_hex(f),
              "08 05 00 02 00 01 61 01 00 06 24 74 61 62 6C 65 01 01 00 01 62 02 12 03 01 70 04 01 73 80");
}

// A FIND criterion holding no alternative stands for an element type the
// encoder does not know.
TEST(ConditionEncoding, BrokenTreesAreRefused)
{
    struct boom {
        operator q::find_request::prefix() const { throw 1; }
    };
    q::find_request f;
    f.criteria.emplace_back(q::find_request::suffix{"s"});
    try {
        f.criteria.back().emplace<q::find_request::prefix>(boom{});
    } catch (int) {}
    ASSERT_TRUE(f.criteria.back().valueless_by_exception());
    const conditional_expression broken = binary<q::and_>(true, f);
    EXPECT_THROW((void)condition_hex(broken), std::bad_variant_access);
    EXPECT_THROW((void)condition_estimate(broken), std::bad_variant_access);
    const std::string t = "t";
    EXPECT_THROW((void)build_erase_where_request({{z(t), {}, {}}, {}, broken, nullptr}), std::bad_variant_access);

    const conditional_expression no_node{q::binary_node<conditional_expression, q::or_>{}};
    EXPECT_THROW((void)condition_hex(no_node), std::bad_variant_access);
}

TEST(ConditionEncoding, SelectionPieces)
{
    const auto hex_of = [](auto body) { return to_hex(written_by(body)); };
    EXPECT_EQ(hex_of([](condition_writer& w) { encode_relative_time_point(w, selection_reference_ns); }), "80 00");
    EXPECT_EQ(hex_of([](condition_writer& w) { encode_relative_time_point(w, selection_reference_ns + 1); }), "04 01");
    EXPECT_EQ(hex_of([](condition_writer& w) { encode_relative_time_point(w, selection_reference_ns - 300); }),
              "80 AC 02");
    // Far before: the distance passes the signed range but fits unsigned.
    EXPECT_EQ(hex_of([](condition_writer& w) { encode_relative_time_point(w, INT64_MIN); }),
              "80 80 80 E4 8F 9E 92 8E D2 90 01");

    EXPECT_EQ(hex_of([](condition_writer& w) {
                  encode_column_description(w, {5, 300, std::string_view{}});
              }),
              "05 AC 02 80 00");
    EXPECT_EQ(hex_of([](condition_writer& w) { encode_column_description(w, {2, 1, std::nullopt}); }), "02 01 04");

    EXPECT_EQ(hex_of([](condition_writer& w) { encode_symbol_map(w, nullptr); }), "80");
    const symbol_map symbols{{"s", {{-1, "x"}, {2, ""}}}};
    EXPECT_EQ(hex_of([&](condition_writer& w) { encode_symbol_map(w, &symbols); }),
              "04 01 01 73 02 FF FF FF FF FF FF FF FF 01 78 02 00 00 00 00 00 00 00 00");

    const aggregation_selector a{zdr::aggregation_type::sum, q::identifier{"p"}};
    EXPECT_EQ(hex_of([&](condition_writer& w) { encode_aggregation_selector(w, a); }), "09 00 01 70 00");
}

const std::string table_name = "t";
const std::string column_name = "x";
const description_column columns[] = {{std::string_view{column_name.data(), 2}, 2, 7, std::string_view{}}};
const table_block block{z(table_name), columns, {1, 2, 3}};
const std::string block_hex = "02 74 00 01 02 78 00 02 07 80 00 01 02 03";

TEST(ConditionRequests, Messages)
{
    const time_range ranges[] = {{{-1, 0}, {2, 3}}};
    const std::string ranges_hex = "01 FF FF FF FF FF FF FF FF FF 01 00 02 03";
    const symbol_map symbols{{"s", {{1, "a"}}}};
    const std::string symbols_hex = "04 01 01 73 01 01 00 00 00 00 00 00 00 01 61";

    const auto erase = build_erase_where_request({block, ranges, true, &symbols});
    EXPECT_EQ(to_hex(erase.payload), "89 00 05 " + block_hex + " " + ranges_hex + " 03 80 " + symbols_hex);
    EXPECT_EQ(erase.payload_kind, 2u);

    const pair_entry keys[] = {{4, "k"}};
    EXPECT_EQ(to_hex(build_erase_where_keys_request({block, {}, keys, false}).payload),
              "8E 00 02 " + block_hex + " 00 01 04 01 6B 03 04");

    const update_assignment set[] = {{7, std::int64_t{-1}}};
    EXPECT_EQ(to_hex(build_update_request({block, {}, q::null_value{}, nullptr, set}).payload),
              "8A 00 06 " + block_hex + " 00 00 80 01 07 01 FF FF FF FF FF FF FF FF");

    table_read_request_record read{block, {}, 9, 300, {true, false}, 4, {3, 1, std::nullopt}, keys, {}, nullptr};
    const std::uint64_t words[] = {5};
    read.values = words;
    EXPECT_EQ(to_hex(build_table_read_request(read).payload),
              "97 00 02 " + block_hex +
                  " 00 09 AC 02 03 80 03 04 04 03 01 04 01 04 01 6B 01 05 00 00 00 00 00 00 00 80");

    select_request_record s;
    s.table = block;
    s.first_byte = 1;
    s.first_value = 2;
    s.conditions = {true, q::null_value{}, q::identifier{"x"}};
    s.tail_byte = 3;
    s.column = {0, 4, std::nullopt};
    const select_output outputs[] = {{{zdr::aggregation_type::count, q::identifier{"x"}}, 5, 6, {2, 7, std::nullopt}}};
    s.outputs = outputs;
    s.interval = {1, -1, 2, {3, 4}};
    s.second_pairs = keys;
    EXPECT_EQ(to_hex(build_select_request(s).payload),
              "98 00 03 " + block_hex +
                  " 00 01 02 03 80 00 07 00 01 78"                // ranges, byte, varint, three conditions
                  " 03 00 04 04 00"                               // tail byte, description, empty pair list
                  " 01 08 00 01 78 00 05 06 02 07 04"             // one output
                  " 80 01 FF FF FF FF FF FF FF FF FF 01 02 03 04" // no symbols, interval
                  " 01 04 01 6B 80 00");                          // pair list, time point at the reference
}

// ---------------------------------------------------------------------------
// Random trees of every alternative against their estimates.

class tree_maker {
public:
    explicit tree_maker(std::uint64_t seed) : rng_{seed} {}

    // Every alternative with a wire form: all but the last, the sub-select.
    conditional_expression make(int depth)
    {
        const std::size_t leaves = 13;
        const std::size_t index = depth <= 0 ? pick(leaves) : pick(std::variant_size_v<q::conditional_storage> - 1);
        return dispatch(index, depth, std::make_index_sequence<std::variant_size_v<q::conditional_storage>>{});
    }

private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

    std::string text() { return std::string(pick(300), 'a'); }

    q::identifier column()
    {
        q::identifier c{pick(2) ? "" : text(), text()};
        for (std::size_t i = pick(4); i > 0; --i) {
            if (pick(2))
                c.path.emplace_back(text());
            else
                c.path.emplace_back(static_cast<std::int32_t>(rng_()));
        }
        return c;
    }

    q::find_request find()
    {
        q::find_request f;
        for (std::size_t i = pick(5); i > 0; --i) {
            q::find_request::tag t;
            for (std::size_t k = pick(4); k > 0; --k) {
                if (pick(2))
                    t.parts.emplace_back(text());
                else
                    t.parts.emplace_back(column());
            }
            switch (pick(5)) {
            case 0: f.criteria.emplace_back(t); break;
            case 1: f.criteria.emplace_back(q::find_request::negation<q::find_request::tag>{t}); break;
            case 2: f.criteria.emplace_back(q::find_request::entry_type{zdr::kernel::entry_type{}}); break;
            case 3: f.criteria.emplace_back(q::find_request::prefix{text()}); break;
            default: f.criteria.emplace_back(q::find_request::suffix{text()}); break;
            }
        }
        f.recursive = pick(2) != 0;
        return f;
    }

    template <class T>
    std::vector<T> values(auto make_one)
    {
        std::vector<T> v;
        for (std::size_t i = pick(20); i > 0; --i) v.push_back(make_one());
        return v;
    }

    zdr::timespec time() { return {static_cast<std::int64_t>(rng_()), static_cast<std::int64_t>(rng_())}; }

    template <std::size_t... I>
    conditional_expression dispatch(std::size_t index, int depth, std::index_sequence<I...>)
    {
        conditional_expression out;
        ((index == I ? (out = alternative<I>(depth), 0) : 0), ...);
        return out;
    }

    template <std::size_t I>
    conditional_expression alternative(int depth)
    {
        using A = std::variant_alternative_t<I, q::conditional_storage>;
        if constexpr (std::is_same_v<A, q::null_value>)
            return q::null_value{};
        else if constexpr (std::is_same_v<A, std::int64_t>)
            return static_cast<std::int64_t>(rng_());
        else if constexpr (std::is_same_v<A, double>)
            return static_cast<double>(rng_());
        else if constexpr (std::is_same_v<A, bool>)
            return pick(2) != 0;
        else if constexpr (std::is_same_v<A, zdr::timespec>)
            return time();
        else if constexpr (std::is_same_v<A, std::string>)
            return text();
        else if constexpr (std::is_same_v<A, q::regex_literal>)
            return q::regex_literal{};
        else if constexpr (std::is_same_v<A, q::identifier>)
            return column();
        else if constexpr (std::is_same_v<A, q::find_request>)
            return find();
        else if constexpr (std::is_same_v<A, std::shared_ptr<q::ordered_set<std::int64_t>>>)
            return q::build_ordered_set(values<std::int64_t>([&] { return static_cast<std::int64_t>(rng_()); }));
        else if constexpr (std::is_same_v<A, std::shared_ptr<q::ordered_set<double>>>)
            return q::build_ordered_set(values<double>([&] { return static_cast<double>(rng_()); }));
        else if constexpr (std::is_same_v<A, std::shared_ptr<q::ordered_set<zdr::timespec>>>)
            return q::build_ordered_set(values<zdr::timespec>([&] { return time(); }));
        else if constexpr (std::is_same_v<A, std::shared_ptr<q::ordered_set<std::string>>>)
            return q::build_ordered_set(values<std::string>([&] { return text(); }));
        else if constexpr (std::is_same_v<A, std::shared_ptr<q::sub_select>>)
            return std::make_shared<q::sub_select>();
        else {
            using N = typename A::element_type;
            using Op = typename N::operation_type;
            Op op{};
            if constexpr (std::is_same_v<Op, q::cast>)
                op.kind = static_cast<q::cast_kind>(pick(5));
            else if constexpr (std::is_same_v<Op, q::aggregation_op>)
                op.aggregation = zdr::aggregation_type::max;
            else if constexpr (std::is_same_v<Op, q::at_time_zone>)
                op.zone = text();
            if constexpr (requires(N n) { n.left; })
                return conditional_expression{q::make_binary_node(make(depth - 1), make(depth - 1), op)};
            else
                return conditional_expression{q::make_unary_node(make(depth - 1), op)};
        }
    }

    std::mt19937_64 rng_;
};

TEST(ConditionRequests, EstimatesBoundWhatIsWritten)
{
    tree_maker trees{11};
    for (int round = 0; round < 400; ++round) {
        const conditional_expression c = trees.make(round % 5);
        // Spans and scratch bytes that encoding the condition really takes.
        std::vector<std::uint8_t> storage(1 << 20);
        zdr::serialization::scratch_space scratch{storage.data(), storage.size()};
        zdr::serialization::gather_list list;
        condition_writer w{list, scratch};
        encode_condition(w, c);
        const size_estimate e = condition_estimate(c);
        EXPECT_LE(storage.size() - scratch.remaining(), e.bytes + 1) << round;
        EXPECT_LE(list.size(), e.entries + 1) << round;

        // Whole messages with that condition everywhere build within their
        // reserved scratch (an overrun throws).
        const update_assignment set[] = {{~0ull, c}, {1, c}};
        const symbol_map symbols{{"s", {{INT64_MIN, "x"}, {-1, "y"}}}, {"u", {}}};
        const pair_entry pairs[] = {{~0ull, "k"}};
        const std::uint64_t words[] = {~0ull, ~0ull};
        const time_range ranges[] = {{{-1, -1}, {-1, -1}}};
        EXPECT_NO_THROW((void)build_erase_where_request({block, ranges, c, &symbols}));
        EXPECT_NO_THROW((void)build_erase_where_keys_request({block, ranges, pairs, c}));
        EXPECT_NO_THROW((void)build_update_request({block, ranges, c, &symbols, set}));
        EXPECT_NO_THROW((void)build_table_read_request(
            {block, ranges, 0xFF, ~0ull, {c, c}, 0xFF, {5, ~0ull, "s"}, pairs, words, &symbols}));
        const select_output outputs[] = {
            {{zdr::aggregation_type::count, q::identifier{"x"}}, ~0ull, ~0ull, {5, ~0ull, "s"}}};
        select_request_record s{block,
                                ranges,
                                0xFF,
                                ~0ull,
                                {c, c, c},
                                0xFF,
                                {5, ~0ull, "s"},
                                pairs,
                                outputs,
                                &symbols,
                                {-1, -1, -1, {-1, -1}},
                                pairs,
                                INT64_MIN};
        EXPECT_NO_THROW((void)build_select_request(s));
    }
}

TEST(ConditionRequests, SubSelectHasNoWireForm)
{
    // A sub-select is a value the client computes; a condition that still
    // holds one is never written, at any depth.
    const conditional_expression inner{std::make_shared<q::sub_select>()};
    const conditional_expression deep{
        q::make_binary_node(conditional_expression{q::identifier{"x"}}, inner, q::greater{})};
    for (const conditional_expression& c : {inner, deep}) {
        std::vector<std::uint8_t> storage(1 << 12);
        zdr::serialization::scratch_space scratch{storage.data(), storage.size()};
        zdr::serialization::gather_list list;
        condition_writer w{list, scratch};
        EXPECT_THROW((void)condition_estimate(c), std::bad_variant_access);
        EXPECT_THROW(encode_condition(w, c), std::bad_variant_access);
    }
}

} // namespace

} // namespace test_every_node_conditions
