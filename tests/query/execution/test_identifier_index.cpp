// The sorted containers of a condition's evaluation: the identifier index
// (keys by aggregation byte, then qualifier, column name and JSON path) and
// the column-reference set of the column walkers. Expected orders are
// written out by hand from the ordering rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/execution/identifier_index.hpp"
#include "zdr/query/expression/column_walkers.hpp"

namespace identifier_index_test {

using namespace zdr::query;

identifier ref(const std::string& table, const std::string& column, json_path path = {})
{
    identifier out = table.empty() ? identifier(column) : identifier(table, column);
    out.path = std::move(path);
    return out;
}

aggregated_column_key key(zdr::aggregation_type aggregation, identifier column)
{
    return {static_cast<aggregation_code>(aggregation), std::move(column)};
}

aggregated_column_key bare(const std::string& table, const std::string& column, json_path path = {})
{
    return {aggregation_none, ref(table, column, std::move(path))};
}

std::vector<std::string> texts(const identifier_index& index)
{
    std::vector<std::string> out;
    for (const identifier_index_record& r : index)
        out.push_back(std::to_string(static_cast<int>(r.key.aggregation)) + ":" + to_text(r.key.column));
    return out;
}

// Keys inserted in a given order come out in the index's order, each once.
TEST(IdentifierIndex, HoldsEachKeyOnceInKeyOrder)
{
    struct case_ {
        const char* name;
        std::vector<aggregated_column_key> inserted;
        std::vector<std::string> expected;
    };
    const std::vector<case_> cases = {
        {"empty", {}, {}},
        {"qualifier before column name",
         {bare("u", "a"), bare("t", "b"), bare("t", "a")},
         {"21:t.a", "21:t.b", "21:u.a"}},
        {"aggregation byte first (count 8, sum 9, none 21)",
         {bare("a", "x"), key(zdr::aggregation_type::sum, ref("z", "x")),
          key(zdr::aggregation_type::count, ref("z", "x"))},
         {"8:z.x", "9:z.x", "21:a.x"}},
        {"unqualified before qualified", {bare("t", "a"), bare("", "b"), bare("", "a")}, {"21:a", "21:b", "21:t.a"}},
        {"path: none, then keys, then indexes by value",
         {bare("t", "a", {std::int32_t{10}}), bare("t", "a", {std::int32_t{2}}), bare("t", "a", {std::string{"x"}}),
          bare("t", "a")},
         {"21:t.a", "21:t.a::JSON->>'x'", "21:t.a::JSON->>2", "21:t.a::JSON->>10"}},
        {"repeats kept once", {bare("t", "a"), bare("t", "a"), bare("t", "b"), bare("t", "a")}, {"21:t.a", "21:t.b"}},
        {"byte order of names", {bare("t", "b"), bare("t", "B"), bare("t", "ab")}, {"21:t.B", "21:t.ab", "21:t.b"}},
    };
    for (const case_& c : cases) {
        identifier_index index;
        std::uint64_t number = 0;
        for (const aggregated_column_key& k : c.inserted) {
            auto [record, inserted] = index.try_emplace(k);
            if (inserted) record->identifier = {map_column_operand, ++number, std::nullopt};
        }
        EXPECT_EQ(texts(index), c.expected) << c.name;
        EXPECT_EQ(index.size(), c.expected.size()) << c.name;
    }
}

// The first insertion of a key keeps its identifier; a later one finds it.
TEST(IdentifierIndex, TryEmplaceFindsTheHeldRecord)
{
    identifier_index index;
    auto [first, inserted] = index.try_emplace(bare("t", "a"));
    ASSERT_TRUE(inserted);
    first->identifier = {map_column_operand, 7, std::string{"a"}};
    index.try_emplace(bare("s", "a"));
    index.try_emplace(bare("u", "a"));
    auto [again, inserted_again] = index.try_emplace(bare("t", "a"));
    EXPECT_FALSE(inserted_again);
    EXPECT_EQ(again->identifier, (evaluation_identifier{map_column_operand, 7, std::string{"a"}}));
    const identifier_index_record* found = index.find(bare("t", "a"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->identifier.number, 7u);
    EXPECT_EQ(index.find(bare("t", "b")), nullptr);
    EXPECT_EQ(index.find(key(zdr::aggregation_type::sum, ref("t", "a"))), nullptr);
    // The table id takes no part: a reference whose id was never filled in
    // finds the record.
    aggregated_column_key no_id = bare("t", "a");
    no_id.column.table_id = {};
    EXPECT_EQ(index.find(no_id), found);
}

// Lower bound by key and by record give one position; below every key it
// is the first record, above every key the end.
TEST(IdentifierIndex, LowerBoundPositions)
{
    identifier_index index;
    for (const char* column : {"b", "d", "f"}) index.try_emplace(bare("t", column));
    struct case_ {
        aggregated_column_key probe;
        std::ptrdiff_t position;
    };
    const std::vector<case_> cases = {
        {bare("t", "a"), 0}, {bare("t", "b"), 0},
        {bare("t", "c"), 1}, {bare("t", "d"), 1},
        {bare("t", "e"), 2}, {bare("t", "f"), 2},
        {bare("t", "g"), 3}, {bare("s", "z"), 0},
        {bare("u", "a"), 3}, {key(zdr::aggregation_type::first, ref("z", "z")), 0},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(index.lower_bound(c.probe) - index.begin(), c.position) << to_text(c.probe.column);
        EXPECT_EQ(index.lower_bound(identifier_index_record{c.probe, {}}) - index.begin(), c.position)
            << to_text(c.probe.column);
    }
    const identifier_index empty;
    EXPECT_EQ(empty.lower_bound(bare("t", "a")), empty.end());
}

// Insertion at the lower bound keeps the order; the records behind it move
// back one place with their identifiers.
TEST(IdentifierIndex, InsertAtTheLowerBound)
{
    identifier_index index;
    index.insert_at(index.lower_bound(bare("t", "c")), {bare("t", "c"), {map_column_operand, 3, std::nullopt}});
    index.insert_at(index.lower_bound(bare("t", "a")), {bare("t", "a"), {map_column_operand, 1, std::nullopt}});
    identifier_index_record b{bare("t", "b"), {map_column_operand, 2, std::string{"bee"}}};
    const auto placed = index.insert_at(index.lower_bound(b), std::move(b));
    EXPECT_EQ(placed - index.begin(), 1);
    std::vector<std::uint64_t> numbers;
    for (const identifier_index_record& r : index) numbers.push_back(r.identifier.number);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(index.find(bare("t", "b"))->identifier.name, std::optional<std::string>{"bee"});
}

// The column walkers' set orders references by qualifier, column name and
// path: t.a before t.a->'x', a key step before an index step, indexes by
// value.
TEST(ColumnReferenceSet, OrdersByQualifierNameAndPath)
{
    column_reference_set set;
    for (identifier r :
         {ref("t", "a", {std::int32_t{10}}), ref("t", "a", {std::int32_t{0}}), ref("t", "a", {std::int32_t{2}}),
          ref("t", "a", {std::string{"x"}}), ref("t", "a"), ref("", "z"), ref("s", "b"), ref("t", "a")})
        set.insert(r);
    std::vector<std::string> out;
    for (const identifier& r : set) out.push_back(to_text(r));
    EXPECT_EQ(out, (std::vector<std::string>{"z", "s.b", "t.a", "t.a::JSON->>'x'", "t.a::JSON->>0", "t.a::JSON->>2",
                                             "t.a::JSON->>10"}));
}

} // namespace identifier_index_test
