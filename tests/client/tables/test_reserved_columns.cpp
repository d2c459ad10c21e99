// Checks of table definitions: codes, messages (each at most once) and the
// checked list.
#include <gtest/gtest.h>

#include "zdr/client/tables/reserved_columns.hpp"

namespace {

using namespace zdr::query;
using zdr::kernel::column_type;

// An omitted third argument gives a disengaged optional, which the checks treat differently from
// an engaged empty string.
column_description col(std::string name, column_type type, std::optional<std::string> symbols = std::nullopt)
{
    return column_description{std::move(name), type, std::move(symbols)};
}

// One row of the failure table. The text in what identifies the row in test output, and a null
// message demands that the message list stay empty, not merely that its text be ignored.
struct definition_case {
    const char* what;
    std::vector<column_description> columns;
    zdr_error_t code;
    const char* message; // nullptr: no message
};

TEST(ReservedColumns, DefinitionFailures)
{
    const auto ts = column_type::timestamp;
    // Rows with two faults fix the order of the checks. A wrongly typed '$timestamp' is reported
    // ahead of the later duplicate 'a', and a '$timestamp' of type 6 gets the reserved-column
    // message instead of the silent refusal that an ordinary column of type 6 gets.
    const std::vector<definition_case> cases = {
        {"timestamp twice",
         {col("$timestamp", ts), col("a", column_type::double_), col("$timestamp", ts)},
         zdr_e_invalid_argument,
         "The reserved column '$timestamp' must be unique."},
        {"timestamp of another type, before a duplicate",
         {col("$timestamp", column_type::int64), col("a", column_type::double_), col("a", column_type::double_)},
         zdr_e_invalid_argument,
         "The type of the reserved column '$timestamp' must be TIMESTAMP."},
        {"dollar name", {col("$price", column_type::double_)}, zdr_e_reserved_alias, "Got reserved column '$price'."},
        {"two dots", {col("..x", column_type::double_)}, zdr_e_reserved_alias, "Got reserved column '..x'."},
        {"empty name", {col("", column_type::double_)}, zdr_e_invalid_argument, nullptr},
        {"symbol without table",
         {col("side", column_type::symbol)},
         zdr_e_invalid_argument,
         "Expected symbol table name for column 'side'."},
        {"double with a table", {col("p", column_type::double_, "t")}, zdr_e_invalid_argument, nullptr},
        {"reserved symbol table",
         {col("s", column_type::symbol, "$sym")},
         zdr_e_reserved_alias,
         "Got reserved column '$sym'."},
        {"dotted symbol table",
         {col("s", column_type::symbol, "..sym")},
         zdr_e_reserved_alias,
         "Got reserved column '..sym'."},
        {"engaged empty symbol table", {col("s", column_type::symbol, "")}, zdr_e_invalid_argument, nullptr},
        {"duplicate",
         {col("a", column_type::double_), col("b", column_type::int64), col("a", column_type::blob)},
         zdr_e_invalid_argument,
         nullptr},
        {"type 6", {col("a", static_cast<column_type>(6))}, zdr_e_invalid_argument, nullptr},
        {"timestamp of type 6",
         {col("$timestamp", static_cast<column_type>(6))},
         zdr_e_invalid_argument,
         "The type of the reserved column '$timestamp' must be TIMESTAMP."},
    };
    for (const auto& c : cases) {
        // A fresh list per row lets the size check below count the messages of that row alone.
        message_list messages;
        const auto r = check_column_definitions(c.columns, messages);
        // The row must have failed before error() may be read, so this is an assertion that ends
        // the test.
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.code) << c.what;
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u) << c.what;
            EXPECT_EQ(messages[0], c.message) << c.what;
        } else {
            EXPECT_TRUE(messages.empty()) << c.what;
        }
    }
}

TEST(ReservedColumns, AcceptedDefinitionsKeepOrderWithoutTimestamp)
{
    // These names sit just inside the rules: one leading dot is allowed, two dots are allowed when
    // not at the start, and "ab" and "a" share a prefix without being duplicates.
    const std::vector<column_description> cols = {
        col("b", column_type::double_),          col("$timestamp", column_type::timestamp),
        col(".a", column_type::symbol, "sides"), col("a..b", column_type::int64),
        col("ab", column_type::string),          col("a", column_type::blob)};
    message_list messages;
    const auto r = check_column_definitions(cols, messages);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(messages.empty());
    // Six definitions give five checked columns. '$timestamp' is taken out and the rest close up
    // in their original order, so "ab" moves from position 4 to 3.
    ASSERT_EQ(r->size(), 5u);
    // Checked names include their terminating zero, so the length must be given: a literal without
    // it would stop at the zero and compare as one character.
    EXPECT_EQ((*r)[0].name, std::string_view("b\0", 2));
    EXPECT_EQ((*r)[1].name, std::string_view(".a\0", 3));
    EXPECT_EQ((*r)[1].symbol_table, "sides");
    EXPECT_EQ((*r)[1].type, column_type::symbol);
    EXPECT_EQ((*r)[3].bare_name(), "ab");
    EXPECT_EQ((*r)[4].bare_name(), "a");

    // A table with nothing but its timestamp is valid, and success with an empty list is the
    // result.
    const std::vector<column_description> only_ts = {col("$timestamp", column_type::timestamp)};
    const auto r2 = check_column_definitions(only_ts, messages);
    ASSERT_TRUE(r2.has_value());
    EXPECT_TRUE(r2->empty());
}

TEST(ReservedColumns, CTextColumns)
{
    using zdr::client::column_info_text;
    message_list messages;
    // In this C form a null and an empty symbol table both mean that there is none, so "b" passes
    // with "".
    const column_info_text ok[] = {{"a", 2, nullptr}, {"b", 0, ""}, {"s", 5, "sym"}};
    const auto r = zdr::client::check_column_infos(ok, messages);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 3u);
    EXPECT_TRUE((*r)[1].symbol_table.empty());
    // The size of 2 is the letter "s" and its terminating zero.
    EXPECT_EQ((*r)[2].name.size(), 2u);

    // A null name is refused with a code and no message.
    const column_info_text null_name[] = {{nullptr, 2, nullptr}};
    const auto r2 = zdr::client::check_column_infos(null_name, messages);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), zdr_e_invalid_argument);
    EXPECT_TRUE(messages.empty());

    // The push schema goes through the same function name and gives the same message as the C++
    // definitions. The count of 1 below relies on the list still being empty after the two calls
    // above.
    const zdr_exp_batch_push_column_schema_t schema[] = {{zdr_column_type_symbol, 0, nullptr, "side"}};
    const auto r3 = zdr::client::check_column_infos(schema, messages);
    ASSERT_FALSE(r3.has_value());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Expected symbol table name for column 'side'.");
}

TEST(ReservedColumns, DroppedAndRenamed)
{
    message_list messages;
    // One reserved name refuses the whole list, even though "a" before it is fine.
    const std::vector<std::string> dropped = {"a", "$b"};
    const auto d = check_dropped_columns(dropped, messages);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), zdr_e_reserved_alias);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Got reserved column '$b'.");

    // Messages are appended to the caller's list, so it is emptied here to let the later count of
    // 1 hold.
    messages.clear();
    const std::vector<std::string> fine = {"a", "b.c"};
    const auto d2 = check_dropped_columns(fine, messages);
    ASSERT_TRUE(d2.has_value());
    EXPECT_EQ((*d2)[1], std::string_view("b.c\0", 4));

    // The two sides of a rename follow different rules: an old name may begin with '$', while a
    // new one may not.
    const std::vector<std::pair<std::string, std::string>> renames = {{"$old", "new"}};
    const auto r = check_renamed_columns(renames, messages);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)[0].second, std::string_view("new\0", 4));

    const std::vector<std::pair<std::string, std::string>> bad = {{"old", "$new"}};
    const auto r2 = check_renamed_columns(bad, messages);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), zdr_e_reserved_alias);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Got reserved column '$new'.");

    messages.clear();
    // Two leading dots, by contrast, are refused in the old name as well.
    const std::vector<std::pair<std::string, std::string>> dotted_old = {{"..old", "new"}};
    EXPECT_EQ(check_renamed_columns(dotted_old, messages).error(), zdr_e_reserved_alias);
    EXPECT_EQ(messages, message_list{"Got reserved column '..old'."});
}

TEST(ReservedColumns, UniquenessComparesWholeNames)
{
    const std::string a = "ab", b = "abc", c = "ab";
    // The extra character takes in the terminating zero of the string. The result points into its
    // argument, so it must be given a string that outlives the view.
    auto z = [](const std::string& s) { return std::string_view{s.data(), s.size() + 1}; };
    // With the zero included, "abc" and "ab" are views of length 4 and 3, and a shared prefix does
    // not make them equal.
    const checked_column prefix[] = {{z(b), column_type::double_, {}}, {z(a), column_type::double_, {}}};
    EXPECT_TRUE(column_names_unique(std::begin(prefix), std::end(prefix)));
    // The names a and c are separate strings with equal text, which shows that the text is
    // compared and not the address. Their differing column types do not make them distinct.
    const checked_column same[] = {
        {z(a), column_type::double_, {}}, {z(b), column_type::double_, {}}, {z(c), column_type::int64, {}}};
    EXPECT_FALSE(column_names_unique(std::begin(same), std::end(same)));
    // A range of one element has nothing to clash with.
    EXPECT_TRUE(column_names_unique(std::begin(same), std::begin(same) + 1));
}

} // namespace
