// The node double's tags, tag links, access rights, affix listings, table
// descriptions and status, driven with payloads written from their layouts.
#include <gtest/gtest.h>

#include "tests/chord/node_double_fixture.hpp"
#include "tests/support/node/table_store.hpp"

namespace test_node_double_tags {

namespace {

using namespace zdr::test;
using zdr::kernel::error;
namespace et = zdr::test::node::entry_type;

class node_tags : public ::testing::Test, protected single_node {
protected:
    // Operations routed by the node's own id.
    answer on_node(std::uint16_t code, const bytes& body) { return send(code, body, core->self().node.id); }

    void make(std::string_view name, std::uint8_t type)
    {
        node::entry e;
        e.name = std::string(name);
        e.type = type;
        entries().put(std::move(e));
    }
};

TEST_F(node_tags, TagsLinksAndInheritedRights)
{
    const std::string link = "..tag.'red'.'car'.tag";
    // 150 with the tag's name and type 5 (96 00 00 ...), twice.
    EXPECT_FALSE(on("red", 150, concat({zname("red"), {et::tag}})).error);
    EXPECT_EQ(on("red", 150, concat({zname("red"), {et::tag}})).error, kernel(error::entry_already_exists));
    EXPECT_FALSE(on(link, 91, zname(link)).error);
    EXPECT_EQ(on(link, 91, zname(link)).error, kernel(error::tag_already_set));
    EXPECT_EQ(entries().find(link)->type, et::tag_link);
    // A blob cannot become a tag.
    ASSERT_FALSE(on("blob", 30, concat({zname("blob"), run(""), no_expiry})).error);
    EXPECT_EQ(on("blob", 150, concat({zname("blob"), {et::tag}})).error, kernel(error::incompatible_type));

    // Rights: none yet (count 0), then uid 7 inherits 2 and uid 3 inherits 4|8.
    EXPECT_EQ(on("red", 17, zname("red")).content, bytes{0x00});
    EXPECT_EQ(on("nothing", 17, zname("nothing")).error, kernel(error::entry_not_found));
    const bytes add = concat({zname("red"), {0x00}, {0x02, 0x07, 0x02, 0x00, 0x03, 0x04, 0x08}});
    ASSERT_FALSE(on("red", 101, add).error);
    EXPECT_EQ(on("red", 17, zname("red")).content, (bytes{0x02, 0x03, 0x00, 0x0C, 0x07, 0x00, 0x02}));
    // Removing uid 7's rights (the layout: after the name, 01 07 02 00 00).
    const answer removed = on("red", 101, concat({zname("red"), {0x01, 0x07, 0x02, 0x00, 0x00}}));
    EXPECT_FALSE(removed.error);
    EXPECT_TRUE(removed.content.empty());
    EXPECT_EQ(on("red", 17, zname("red")).content, (bytes{0x01, 0x03, 0x00, 0x0C}));
    EXPECT_EQ(on("nothing", 101, concat({zname("nothing"), {0x00, 0x00}})).error, kernel(error::entry_not_found));
    // A count beyond the bytes is refused before anything changes.
    EXPECT_EQ(on("red", 101, concat({zname("red"), {0x09, 0x07, 0x02, 0x00}})).error,
              make_error_code(zdr::serialization::error::unexpected_eof));
}

TEST_F(node_tags, AffixListingsCountsAndRemoval)
{
    for (const char* name : {"snap_2024_01", "snap_2024_02", "snap_2023_12", "other"}) make(name, et::blob);
    make("snap_table", et::table);

    // 10: prefix "snap_2024" (sent with a zero byte), at most 5.
    const bytes expected = concat({{0x02}, run("snap_2024_01"), {et::blob}, run("snap_2024_02"), {et::blob}});
    EXPECT_EQ(on_node(10, concat({zname("snap_2024"), {0x01, 0x00, 0x05, 0x80}})).content, expected);
    // Suffix "_12", and a maximum count of 1 keeps the first name.
    EXPECT_EQ(on_node(10, concat({run("_12"), {0x02, 0x00, 0x05, 0x04}})).content,
              concat({{0x01}, run("snap_2023_12"), {et::blob}}));
    EXPECT_EQ(on_node(10, concat({run("snap"), {0x01, 0x00, 0x01, 0x80}})).content,
              concat({{0x01}, run("snap_2023_12"), {et::blob}}));
    EXPECT_EQ(on_node(10, concat({run("zzz"), {0x01, 0x00, 0x05, 0x80}})).error, kernel(error::entry_not_found));
    EXPECT_EQ(on_node(10, concat({run("snap"), {0x07, 0x00, 0x05, 0x80}})).error, kernel(error::unexpected_value));

    // 18: by type, 102: prefix and suffix.
    EXPECT_EQ(on_node(18, {et::table, 0x00, 0x00, 0x80}).content, concat({{0x01}, run("snap_table"), {et::table}}));
    EXPECT_EQ(on_node(102, concat({run("snap_"), run("_02"), {0x03, 0x00, 0x09, 0x80}})).content,
              concat({{0x01}, run("snap_2024_02"), {et::blob}}));

    // 15: counts, at most the limit.
    EXPECT_EQ(on_node(15, concat({run("snap_"), {0x01, 0x64, 0x04, 0x80}})).value, 4);
    EXPECT_EQ(on_node(15, concat({run("snap_"), {0x01, 0x02, 0x04, 0x04}})).value, 2);

    // 183: removal; nothing to remove is "not found".
    EXPECT_FALSE(on_node(183, concat({zname("snap_2024"), {0x01}})).error);
    EXPECT_FALSE(entries().find("snap_2024_01"));
    EXPECT_TRUE(entries().find("snap_2023_12"));
    EXPECT_EQ(on_node(183, concat({zname("snap_2024"), {0x01}})).error, kernel(error::entry_not_found));
}

TEST_F(node_tags, TableDescriptionIsVersionedLayoutThree)
{
    node::table t;
    t.name = "coinbase/BTC-USD/trades";
    t.shard_size_ms = 14'400'000;
    t.columns = {{"$timestamp", node::column_type::timestamp, 0, ""},
                 {"side", node::column_type::symbol, 1, "coinbase_sides"}};
    const zdr::uuid txn = make_txn(9);
    ASSERT_FALSE(node::create_table(*core, t, txn));
    EXPECT_EQ(node::create_table(*core, t, txn), kernel(error::entry_already_exists));

    const bytes request = zname(t.name);
    // Not visible outside the creating transaction; format byte 2 is required.
    EXPECT_EQ(send(117, request, zdr::id_of_name(t.name), {}, 2).error, kernel(error::entry_not_found));
    EXPECT_EQ(send(117, request, zdr::id_of_name(t.name), txn, 0).error,
              make_error_code(zdr::serialization::error::unexpected_byte));
    const answer a = send(117, request, zdr::id_of_name(t.name), txn, 2);
    ASSERT_FALSE(a.error);
    const bytes expected = concat({
        {0x94, 0xF6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0x00}, // marker -1260, layout 3
        {0x02},                                                                   // next index
        varint(14'400'000),
        {0x00}, // shard size, TTL
        {0x02},
        run("$timestamp"),
        {0x03, 0x00},
        run(""), // columns
        run("side"),
        {0x05, 0x01},
        run("coinbase_sides"),
        {0x04, 0x01}, // no extension, kind 1
    });
    EXPECT_EQ(a.content, expected);

    // Committed, it is seen by everyone; removing its entry removes the table.
    ASSERT_FALSE(on(t.name, 8, concat({zname(t.name), {0x04}}), txn).error);
    EXPECT_FALSE(send(117, request, zdr::id_of_name(t.name), {}, 2).error);
    EXPECT_EQ(on(t.name, 46, zname(t.name)).content, bytes{et::table});
    ASSERT_FALSE(on(t.name, 12, concat({zname(t.name), {et::table}})).error);
    EXPECT_EQ(send(117, request, zdr::id_of_name(t.name), {}, 2).error, kernel(error::entry_not_found));
}

TEST_F(node_tags, StatusContentFollowsItsLayout)
{
    make("x", et::blob);
    const answer a = on_node(21, {});
    ASSERT_FALSE(a.error);
    node::body_reader r{a.content};
    for (int i = 0; i < 4 + 3 + 2; ++i) (void)r.varint(); // memory, cpu times, disk usage
    EXPECT_EQ(r.u8(), 0x80);                              // IPv4 127.0.0.1:2836
    const std::uint8_t* address = r.take(4);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(bytes(address, address + 4), (bytes{0x01, 0x00, 0x00, 0x7F}));
    EXPECT_EQ(r.u16(), 2836);
    EXPECT_EQ(r.varint(), 0u); // logged users
    EXPECT_EQ(r.u16(), 1);     // partitions
    (void)r.varint();
    (void)r.varint();
    zdr::id id;
    for (auto& w : id.words) w = r.u64();
    EXPECT_EQ(id, core->self().node.id);
    EXPECT_FALSE(r.byte_run().empty()); // operating system
    EXPECT_GT(r.u16(), 0);              // processors
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.u8(), 0x04);                         // after 2008
        EXPECT_GT(r.varint(), 500'000'000'000'000'000u); // 2024 and later, in ns from 2008
    }
    EXPECT_EQ(r.byte_run(), "1.0.0");
    EXPECT_EQ(r.u8(), 0x04);
    EXPECT_EQ(r.varint(), (1'704'067'200ull - 1'199'145'600ull) * 1'000'000'000ull);
    EXPECT_EQ(r.varint(), 1u); // resident entries
    for (int i = 0; i < 3 + 8; ++i) (void)r.varint();
    EXPECT_EQ(r.varint(), 0u); // users
    EXPECT_TRUE(r.finish());

    EXPECT_EQ(on_node(21, {0x00}).error, make_error_code(zdr::serialization::error::unexpected_byte));
}

} // namespace

} // namespace test_node_double_tags
