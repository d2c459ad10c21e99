// Column identifiers: equality, hash and text form.
#include <gtest/gtest.h>

#include "zdr/query_results/column/identifier.hpp"

namespace {

using zdr::query::identifier;

TEST(Identifier, EqualityIgnoresTheTableIdAndHashesAlike)
{
    const identifier alone("c");
    // The two-argument constructor fills in the id even for an empty table name, while the
    // one-argument form leaves it zero. The two objects therefore differ in table_id yet must
    // compare equal.
    identifier empty_table(std::string(), "c");
    EXPECT_TRUE(alone.table_id.is_zero());
    EXPECT_FALSE(empty_table.table_id.is_zero()); // the id of the empty name
    EXPECT_EQ(alone, empty_table);
    // Equal identifiers must hash alike, or a lookup in an unordered container could miss an entry
    // that is there.
    EXPECT_EQ(hash_value(alone), hash_value(empty_table));

    EXPECT_NE(identifier("t", "c"), identifier("u", "c"));
    EXPECT_NE(identifier("t", "c"), identifier("t", "C"));
    EXPECT_EQ(identifier("t", "c").table_id, zdr::id_of_name("t"));

    // A qualifier whose id was never filled in is still the same reference.
    identifier unset_id("c");
    // Assigning the name directly leaves table_id at zero, so equality and hash have to work from
    // the name.
    unset_id.table_name = "t";
    EXPECT_EQ(unset_id, identifier("t", "c"));
    EXPECT_EQ(hash_value(unset_id), hash_value(identifier("t", "c")));
    EXPECT_NE(hash_value(identifier("t", "c")), hash_value(identifier("c")));

    // A path step's type counts: the object key "0" and the array index 0 are different steps.
    identifier key("doc");
    key.path = {std::string("0")};
    identifier index("doc");
    index.path = {std::int32_t{0}};
    EXPECT_NE(key, index);
}

TEST(Identifier, TextForm)
{
    EXPECT_EQ(to_text(identifier("t", "price")), "t.price");
    identifier doc("doc");
    doc.path = {std::string("a"), std::int32_t{0}, std::string("b")};
    // Only the last step is written with ->>; earlier ones use ->. Names are quoted and indexes
    // are not.
    EXPECT_EQ(to_text(doc), "doc::JSON->'a'->0->>'b'");
    doc.path = {std::string("it's")};
    EXPECT_EQ(to_text(doc), "doc::JSON->>'it's'");
}

} // namespace
