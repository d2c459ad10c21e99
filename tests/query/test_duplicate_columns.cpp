// Column names declared twice.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/duplicate_columns.hpp"

namespace test_duplicate_columns {

namespace {

using namespace zdr::query;

// Checks how repeated column names are found and worded. column_name_list gathers the names from a
// plain list or from a parsed ALTER, CREATE or INSERT record, and check_duplicate_column_names
// appends one message per repeated name and returns zdr_e_invalid_query if there was one. The
// ordinal helpers are tested on their own; they take zero-based positions.
struct duplicate_case {
    std::vector<std::string_view> names;
    std::vector<std::string> messages;
};

TEST(DuplicateColumns, OneMessagePerGroupInNameOrder)
{
    std::vector<std::string_view> twenty_two(22, "c");
    // Puts 20 different letters, with c left out, at indices 0 to 19. Indices 20 and 21 keep "c",
    // hence the 21st and 22nd columns. The views point into a string literal, so they outlive the
    // loop.
    for (std::size_t i = 0; i < 20; ++i) twenty_two[i] = std::string_view("abdefghijklmnopqrstu").substr(i, 1);
    // Messages follow the order of the names, not of first appearance: b comes first in {"b", "a",
    // "b", "a"}, yet a is reported first. Names compare exactly, so Price and price differ, and
    // "a\xff" groups with neither "a" nor "ab".
    const std::vector<duplicate_case> cases = {
        {{"a", "b", "a"}, {"The 1st and 3rd columns are the same ('a')."}},
        {{"b", "a", "b", "a"},
         {"The 2nd and 4th columns are the same ('a').", "The 1st and 3rd columns are the same ('b')."}},
        {{"x", "x", "x"}, {"The 1st, 2nd and 3rd columns are the same ('x')."}},
        {{"Price", "price"}, {}},
        {{"a", "ab", "a\xff", "ab"}, {"The 2nd and 4th columns are the same ('ab')."}},
        {twenty_two, {"The 21st and 22nd columns are the same ('c')."}},
        {{}, {}},
        {{"only"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> errors{"earlier message"};
        const zdr_error_t code = check_duplicate_column_names(column_name_list(c.names), errors);
        EXPECT_EQ(code, c.messages.empty() ? zdr_e_ok : zdr_e_invalid_query);
        // Guards front() and begin() + 1 below, which need at least one element.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), "earlier message"); // appended, never replaced
        EXPECT_EQ(std::vector<std::string>(errors.begin() + 1, errors.end()), c.messages);
    }
}

TEST(DuplicateColumns, EnglishOrdinals)
{
    // 11, 12 and 13 take "th" despite their last digit, and so do 111 and 112, whereas 101 takes
    // "st".
    const std::vector<std::pair<std::size_t, std::string>> rows = {
        {0, "1st"},   {1, "2nd"},   {2, "3rd"},   {3, "4th"},     {10, "11th"},   {11, "12th"},   {12, "13th"},
        {20, "21st"}, {21, "22nd"}, {22, "23rd"}, {100, "101st"}, {110, "111th"}, {111, "112th"},
    };
    for (const auto& [position, text] : rows) EXPECT_EQ(ordinal_text(position), text);
    const std::size_t three[] = {0, 1, 4};
    EXPECT_EQ(join_ordinals(three), "1st, 2nd and 5th");
    const std::size_t one[] = {6};
    EXPECT_EQ(join_ordinals(one), "7th");
}

TEST(DuplicateColumns, NamesOfEachStatement)
{
    ast::parsed_alter_table alter;
    alter.added_columns = {{"a", zdr::kernel::column_type::double_, std::nullopt}};
    // Added names are numbered before dropped ones, giving a, b, a. Adding and dropping the same
    // name in one statement therefore counts as a duplicate of the 1st and 3rd.
    alter.dropped_columns = {"b", "a"};
    std::vector<std::string> errors;
    EXPECT_EQ(check_duplicate_column_names(column_name_list(alter), errors), zdr_e_invalid_query);
    EXPECT_EQ(errors, (std::vector<std::string>{"The 1st and 3rd columns are the same ('a')."}));

    ast::parsed_create_table create;
    create.columns = {{"$timestamp", zdr::kernel::column_type::timestamp, std::nullopt},
                      {"price", zdr::kernel::column_type::double_, std::nullopt},
                      {"$timestamp", zdr::kernel::column_type::timestamp, std::nullopt}};
    // The check appends, so the previous statement's message has to be removed before comparing
    // the whole list.
    errors.clear();
    EXPECT_EQ(check_duplicate_column_names(column_name_list(create), errors), zdr_e_invalid_query);
    EXPECT_EQ(errors, (std::vector<std::string>{"The 1st and 3rd columns are the same ('$timestamp')."}));

    ast::parsed_insert_table insert;
    insert.columns = {"$timestamp", "x"};
    errors.clear();
    EXPECT_EQ(check_duplicate_column_names(column_name_list(insert), errors), zdr_e_ok);
    EXPECT_TRUE(errors.empty());
}

} // namespace

} // namespace test_duplicate_columns
