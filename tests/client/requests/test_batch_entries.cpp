// Batch entry operations: names, checks, payloads and the reply decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <lz4.h>

#include "zdr/client/requests/batch_entries.hpp"
#include "zdr/client/requests/tag_links.hpp"
#include "zdr/util/error_categories.hpp"

namespace {

using namespace zdr;
using client::batch_entry;
using client::batch_kind;
using bytes = std::vector<std::uint8_t>;

batch_entry entry(batch_kind kind, const char* alias)
{
    batch_entry e;
    e.kind = static_cast<std::int32_t>(kind);
    e.alias = alias;
    return e;
}

struct prepared {
    zdr::serialization::error_code error;
    bytes payload;
    std::uint64_t kind = 0;
    zdr_error_t result = zdr_e_ok;
};

prepared prepare(batch_entry e)
{
    std::vector<std::shared_ptr<zdr::buffer>> buffers;
    const named_id n = client::batch_entry_named_id(e);
    auto [ec, d] = client::prepare_batch_entry(e, buffers, n);
    prepared out{ec, bytes(d.data, d.data + d.size), d.kind, e.result};
    if (!ec) {
        EXPECT_EQ(buffers.size(), 1u);
        EXPECT_EQ(buffers.back()->data(), d.data) << "the payload's buffer is handed to the caller";
    } else {
        EXPECT_TRUE(buffers.empty());
    }
    return out;
}

TEST(BatchEntries, Payloads)
{
    static const char content[] = "xyz";
    static const char tag[] = "t";
    struct row {
        const char* what;
        batch_entry e;
        bytes expected;
        std::uint64_t kind;
    };
    std::vector<row> rows;
    auto add = [&](const char* what, batch_entry e, bytes expected, std::uint64_t kind) {
        rows.push_back({what, e, std::move(expected), kind});
    };
    {
        auto e = entry(batch_kind::get_blob, "k");
        e.p[1] = 5;
        e.p[2] = 300;
        add("get bytes", e, {0x01, 0x00, 0x00, 0x02, 'k', 0x00, 0xAC, 0x02, 0x05, 0x00}, 6);
    }
    {
        auto e = entry(batch_kind::put_blob, "k");
        e.set_pointer(0, content);
        e.p[1] = 3;
        e.p[2] = 1500; // 1 s 500 ms
        add("put bytes", e,
            {0x1E, 0x00, 0x00, 0x02, 'k', 0x00, 0x03, 'x', 'y', 'z', 0x01, 0x80, 0xCA, 0xB5, 0xEE, 0x01}, 5);
    }
    {
        auto e = entry(batch_kind::update_blob, "k");
        e.set_pointer(0, content);
        e.p[1] = 1;
        add("update bytes, no expiry", e, {0x1F, 0x00, 0x00, 0x02, 'k', 0x00, 0x01, 'x', 0x00, 0x00}, 5);
    }
    {
        auto e = entry(batch_kind::put_integer, "k");
        e.p[0] = 0x0102;
        e.p[1] = static_cast<std::uint64_t>(-1);
        add("put integer, expiry -1", e, {0x46, 0x00, 0x00, 0x02, 'k',  0x00, 0x02, 0x01, 0,    0,    0,    0,   0,
                                          0,    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
            5);
    }
    {
        auto e = entry(batch_kind::add_integer, "k");
        e.p[1] = 3;
        add("add integer", e, {0x48, 0x00, 0x00, 0x02, 'k',  0x00, 0x03, 0,    0,    0,    0,    0,   0,
                               0,    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
            5);
    }
    add("get integer", entry(batch_kind::get_integer, "k"), {0x01, 0x00, 0x00, 0x02, 'k', 0x00, 0x00, 0x00, 0x01}, 6);
    add("get any", entry(batch_kind::get_value, "k"), {0x01, 0x00, 0x00, 0x02, 'k', 0x00, 0x00, 0x00, 0xFF}, 6);
    add("entry type", entry(batch_kind::get_entry_type, "k"), {0x02, 0x00, 0x00, 0x02, 'k', 0x00}, 2);
    add("remove double", entry(batch_kind::remove_double, "k"), {0x0C, 0x00, 0x00, 0x02, 'k', 0x00, 0x0A}, 1);
    add("request 184", entry(batch_kind::read_value_184, "k"), {0xB8, 0x00, 0x00, 0x01, 'k'}, 1);
    add("routing request", entry(batch_kind::routing_request_183, "k"), {0xB7, 0x00, 0x00, 0x01, 'k', 0x02}, 1);
    {
        auto e = entry(batch_kind::request_90, "ignored");
        e.set_pointer(0, "n");
        add("request 90 on p0", e, {0x5A, 0x00, 0x00, 0x02, 'n', 0x00}, 1);
    }
    {
        auto e = entry(batch_kind::put_timestamp, "k");
        e.p[0] = 2;
        e.p[1] = 3;
        add("put time point", e, {0x41, 0x00, 0x00, 0x02, 'k', 0x00, 0x02, 0x03, 0x00, 0x00}, 5);
    }
    {
        auto e = entry(batch_kind::cas_string, "k");
        e.set_pointer(2, content);
        e.p[3] = 2;
        e.set_pointer(4, content + 2);
        e.p[5] = 1;
        add("compare-and-swap string", e, {0xA4, 0x00, 0x00, 0x02, 'k', 0x00, 0x02, 'x', 'y', 0x01, 'z', 0x00, 0x00},
            5);
    }
    {
        auto e = entry(batch_kind::get_and_update_string, "k");
        e.set_pointer(2, content);
        e.p[3] = 1;
        add("get-and-update string", e, {0xA2, 0x00, 0x00, 0x02, 'k', 0x00, 0x01, 'x', 0x0C, 0x00, 0x00}, 5);
    }
    {
        auto e = entry(batch_kind::attach_tag, "k");
        e.set_pointer(0, tag);
        const std::string link = "..tag.'t'.'k'.tag";
        bytes expected{0x5B, 0x00, 0x00, static_cast<std::uint8_t>(link.size() + 1)};
        expected.insert(expected.end(), link.begin(), link.end());
        expected.push_back(0x00);
        add("attach tag", e, expected, 1);
        auto d = e;
        d.kind = 37;
        expected[0] = 0x0C;
        expected.push_back(0x07);
        add("detach tag", d, expected, 1);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const prepared p = prepare(r.e);
        ASSERT_FALSE(p.error) << p.error.message();
        EXPECT_EQ(p.payload, r.expected);
        EXPECT_EQ(p.kind, r.kind);
        EXPECT_EQ(p.result, zdr_e_ok);
    }
}

TEST(BatchEntries, RefusedEntries)
{
    struct row {
        const char* what;
        batch_entry e;
        zdr_error_t result;
    };
    static const char long_tag_1024[1025] = {};
    std::string tag1024(1024, 't');
    std::string tag1025(1025, 't');
    auto put = entry(batch_kind::put_blob, "k");
    put.p[1] = 3; // no pointer
    auto reserved = entry(batch_kind::put_integer, "..k");
    auto has_empty_tag = entry(batch_kind::has_tag, "k");
    has_empty_tag.set_pointer(0, "");
    auto too_long = entry(batch_kind::attach_tag, "k");
    too_long.set_pointer(0, tag1025.c_str());
    auto reserved_tag = entry(batch_kind::attach_tag, "k");
    reserved_tag.set_pointer(0, "..t");
    auto unsupported = entry(static_cast<batch_kind>(3), "k");
    auto beyond = entry(static_cast<batch_kind>(38), "k");
    auto empty_alias = entry(batch_kind::get_integer, "");
    (void)long_tag_1024;
    const std::vector<row> rows = {
        {"put without a content pointer", put, zdr_e_invalid_argument},
        {"reserved name for a put", reserved, zdr_e_reserved_alias},
        {"has tag with an empty tag", has_empty_tag, zdr_e_invalid_argument},
        {"tag of 1025 bytes", too_long, zdr_e_invalid_argument},
        {"reserved tag", reserved_tag, zdr_e_reserved_alias},
        {"unsupported kind 3", unsupported, zdr_e_invalid_argument},
        {"kind 38", beyond, zdr_e_invalid_argument},
        {"empty alias", empty_alias, zdr_e_invalid_argument},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const prepared p = prepare(r.e);
        EXPECT_TRUE(p.error);
        EXPECT_TRUE(p.payload.empty());
        EXPECT_EQ(p.kind, 0u);
        EXPECT_EQ(p.result, r.result);
    }
    auto ok_tag = entry(batch_kind::attach_tag, "k");
    ok_tag.set_pointer(0, tag1024.c_str());
    EXPECT_FALSE(prepare(ok_tag).error) << "a tag of exactly 1024 bytes is accepted";
    EXPECT_FALSE(prepare(entry(batch_kind::get_entry_type, "..k")).error) << "reserved names may be read";
}

TEST(BatchEntries, NamedIds)
{
    const std::string long_alias(2000, 'a');
    EXPECT_EQ(client::batch_entry_named_id(entry(batch_kind::get_integer, long_alias.c_str())).name.size(), 1024u);
    EXPECT_EQ(client::batch_entry_named_id(entry(batch_kind::routing_request_183, long_alias.c_str())).name.size(),
              2000u);
    auto e = entry(batch_kind::has_tag, "entry");
    e.set_pointer(0, "tag");
    const named_id link = client::batch_entry_named_id(e);
    EXPECT_EQ(link.name, "..tag.'tag'.'entry'.tag");
    EXPECT_EQ(link.id, id_of_name("..tag.'tag'.'entry'.tag"));
    EXPECT_TRUE(client::batch_entry_named_id(entry(batch_kind::get_integer, nullptr)).name.empty());
}

TEST(BatchEntries, Expiry)
{
    EXPECT_EQ(client::expiry_to_wire(0), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(client::expiry_to_wire(-1), (std::pair<std::int64_t, std::int64_t>{0, -1}));
    EXPECT_EQ(client::expiry_to_wire(2500), (std::pair<std::int64_t, std::int64_t>{2, 500000000}));
    EXPECT_EQ(client::expiry_to_wire(-1500), (std::pair<std::int64_t, std::int64_t>{-1, -500000000}));
}

// Decoding fixture: entries and replies indexed like a node's batch.
struct decoder : ::testing::Test {
    std::vector<batch_entry> entries;
    std::vector<chord::chord_carrier_request> requests;
    chord::carrier_replies replies;
    std::vector<std::vector<std::uint8_t>> contents;
    util::objects_tracker tracker;
    std::shared_ptr<const zdr::buffer> reply_buffer = std::make_shared<zdr::buffer>();

    std::size_t add(batch_kind kind)
    {
        entries.push_back(entry(kind, "k"));
        chord::chord_carrier_request r;
        r.index = entries.size() - 1;
        requests.push_back(r);
        chord::chord_carrier_reply reply;
        reply.index = r.index;
        replies.push_back(reply);
        return r.index;
    }
    zdr::protocol::result& result(std::size_t i) { return replies[i].result; }
    void content(std::size_t i, std::vector<std::uint8_t> b)
    {
        contents.push_back(std::move(b));
        result(i).content = zdr::slice{contents.back().data(), contents.back().size()};
    }
    serialization::error_code run()
    {
        client::batch_decoder_context ctx{nullptr, &tracker, {}, entries.data(), entries.size(), reply_buffer};
        return client::decode_carrier_replies(ctx, replies, requests);
    }
    void SetUp() override { contents.reserve(64); }
};

TEST_F(decoder, DecodingsByKind)
{
    const auto put = add(batch_kind::put_blob);
    const auto spurious = add(batch_kind::put_integer);
    content(spurious, {1});
    const auto update = add(batch_kind::update_integer);
    result(update).value = 1;
    const auto unchanged = add(batch_kind::update_double);
    const auto get = add(batch_kind::get_integer);
    result(get).value = -7;
    const auto type = add(batch_kind::get_entry_type);
    content(type, {0x01, 'c', 0x05, 0x12});
    const auto type_missing = add(batch_kind::get_entry_type);
    const auto time = add(batch_kind::get_timestamp);
    content(time, {0x05, 0x06});
    const auto failed = add(batch_kind::get_integer);
    result(failed).error = zdr::kernel::error::entry_not_found;
    const auto detach = add(batch_kind::detach_tag);
    content(detach, {0x01, 0x80});
    const auto detach_short = add(batch_kind::detach_tag);
    content(detach_short, {0x01});
    // The removal's optional bytes: flag false (0x04) announces a byte run.
    const auto detach_bytes = add(batch_kind::detach_tag);
    content(detach_bytes, {0x07, 0x04, 0x02, 'a', 'b'});
    const auto detach_missing_bytes = add(batch_kind::detach_tag);
    content(detach_missing_bytes, {0x07, 0x04});
    const auto blob = add(batch_kind::get_blob);
    content(blob, {'a', 'b'});
    const auto empty_blob = add(batch_kind::get_blob);
    entries[empty_blob].p[0] = 99;

    ASSERT_FALSE(run());
    EXPECT_EQ(entries[put].result, zdr_e_ok);
    EXPECT_EQ(entries[spurious].result, zdr_e_invalid_reply);
    EXPECT_EQ(entries[update].result, zdr_e_ok_created);
    EXPECT_EQ(entries[unchanged].result, zdr_e_ok);
    EXPECT_EQ(static_cast<std::int64_t>(entries[get].p[0]), -7);
    EXPECT_EQ(entries[type].result, zdr_e_ok);
    EXPECT_EQ(entries[type].p[0], 6u) << "node type 18 is the C type 6";
    EXPECT_EQ(entries[type_missing].result, zdr_e_invalid_reply);
    EXPECT_EQ(entries[time].p[0], 5u);
    EXPECT_EQ(entries[time].p[1], 6u);
    EXPECT_EQ(entries[failed].result, zdr_e_alias_not_found);
    EXPECT_EQ(entries[detach].result, zdr_e_ok);
    EXPECT_EQ(entries[detach_short].result, zdr_e_invalid_reply);
    EXPECT_EQ(entries[detach_bytes].result, zdr_e_ok);
    EXPECT_EQ(entries[detach_missing_bytes].result, zdr_e_invalid_reply);
    EXPECT_EQ(entries[blob].result, zdr_e_ok);
    EXPECT_EQ(entries[blob].p[1], 2u);
    EXPECT_EQ(std::memcmp(entries[blob].pointer(0), "ab", 2), 0);
    EXPECT_EQ(tracker.key_count(), 1u) << "the returned content is kept alive for the caller";
    EXPECT_EQ(entries[empty_blob].p[0], 0u);
    EXPECT_EQ(entries[empty_blob].p[1], 0u);
}

std::vector<std::uint8_t> compressed(const std::string& text, std::uint32_t announced)
{
    std::vector<std::uint8_t> out(6 + LZ4_compressBound(static_cast<int>(text.size())));
    out[0] = 0x42;
    out[1] = 0x42;
    std::memcpy(out.data() + 2, &announced, 4);
    const int n = LZ4_compress_default(text.data(), reinterpret_cast<char*>(out.data() + 6),
                                       static_cast<int>(text.size()), static_cast<int>(out.size() - 6));
    out.resize(6 + static_cast<std::size_t>(n));
    return out;
}

TEST_F(decoder, ContentUnpacking)
{
    const std::string text(100, 'q');
    const auto good = add(batch_kind::get_blob);
    content(good, compressed(text, 100));
    const auto wrong = add(batch_kind::get_blob);
    content(wrong, compressed(text, 99));
    const auto huge = add(batch_kind::get_string);
    content(huge, {0x42, 0x42, 0x00, 0x00, 0x00, 0x80, 0x01});
    const auto five = add(batch_kind::get_string);
    content(five, {0x42, 0x42, 0x01, 0x00, 0x00});
    ASSERT_FALSE(run());
    EXPECT_EQ(entries[good].p[1], 100u);
    EXPECT_EQ(std::string(static_cast<const char*>(entries[good].pointer(0)), 100), text);
    EXPECT_EQ(entries[wrong].result, zdr_e_ok);
    EXPECT_EQ(entries[wrong].pointer(0), contents[1].data()) << "used as received, header included";
    EXPECT_EQ(entries[wrong].p[1], contents[1].size());
    EXPECT_EQ(entries[huge].pointer(0), contents[2].data());
    EXPECT_EQ(entries[five].p[1], 5u);
}

TEST_F(decoder, TypedValues)
{
    const auto none = add(batch_kind::get_value);
    content(none, {0x00});
    const auto integer = add(batch_kind::get_value);
    content(integer, {0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const auto dbl = add(batch_kind::get_value);
    content(dbl, {0x03, 1, 2, 3, 4, 5, 6, 7, 8});
    const auto time = add(batch_kind::get_value);
    content(time, {0x04, 0x09, 0x0A});
    const auto blob = add(batch_kind::get_value);
    content(blob, {0x02, 0x80, 0x02, 'h', 'i'});
    const auto undefined = add(batch_kind::get_value);
    content(undefined, {0x07});
    ASSERT_FALSE(run());
    EXPECT_EQ(static_cast<std::int64_t>(entries[none].p[0]), -1);
    EXPECT_EQ(entries[integer].p[0], 1u);
    EXPECT_EQ(static_cast<std::int64_t>(entries[integer].p[3]), -2);
    EXPECT_EQ(entries[dbl].p[0], 10u);
    EXPECT_EQ(entries[dbl].p[4], 0x0807060504030201ull);
    EXPECT_EQ(entries[time].p[0], 11u);
    EXPECT_EQ(entries[time].p[5], 9u);
    EXPECT_EQ(entries[time].p[6], 10u);
    EXPECT_EQ(entries[blob].p[0], 0u);
    EXPECT_EQ(entries[blob].p[2], 2u);
    EXPECT_EQ(std::memcmp(entries[blob].pointer(1), "hi", 2), 0);
    EXPECT_EQ(entries[undefined].result, zdr_e_invalid_reply) << "serialization error 3";
}

TEST_F(decoder, IndexOutsideTheEntriesStopsTheDecoding)
{
    const auto first = add(batch_kind::update_integer);
    result(first).value = 1;
    const auto second = add(batch_kind::update_integer);
    result(second).value = 1;
    replies[second].index = 2;
    requests[second].index = 2; // the node's batch agrees, but no entry 2 exists
    EXPECT_EQ(run(), boost::system::errc::invalid_argument);
    EXPECT_EQ(entries[first].result, zdr_e_ok_created) << "replies before it are written";
    EXPECT_EQ(entries[second].result, zdr_e_ok);
}

TEST_F(decoder, AnIndexFromAnotherNodesBatchIsRefused)
{
    const auto mine = add(batch_kind::update_integer);
    const auto other = add(batch_kind::update_integer);
    result(mine).value = 1;
    // This node was sent only entry 0; its reply names entry 1, which another
    // node (on another thread) is writing.
    requests.pop_back();
    replies[other].index = 1;
    replies.erase(replies.begin());
    result(0).value = 1;
    EXPECT_EQ(run(), zdr::chord::error::unexpected_reply);
    EXPECT_EQ(entries[other].result, zdr_e_ok) << "entry 1 was not touched";
}

TEST(TagLinks, NamesAndParsing)
{
    EXPECT_EQ(client::naming::make_tag_link("t", std::string_view{"e\0", 2}).name, "..tag.'t'.'e'.tag");
    EXPECT_TRUE(client::naming::make_tag_link("", "e").empty());
    EXPECT_EQ(client::naming::tag_suffix("e"), ".'e'.tag");
    EXPECT_EQ(client::naming::tag_prefix("t"), "..tag.'t'.");
    EXPECT_EQ(client::naming::tag_prefix(""), "");
    std::string part;
    EXPECT_TRUE(client::naming::parse_tag_link_tag("..tag.'my tag'.'an entry'.tag", part));
    EXPECT_EQ(part, "my tag");
    EXPECT_TRUE(client::naming::parse_tag_link_entry(std::string_view{"..tag.'a'.'b'.tag\0", 18}, part));
    EXPECT_EQ(part, "b");
    EXPECT_FALSE(client::naming::parse_tag_link_entry("..tag.'a'.tag", part));
    EXPECT_FALSE(client::naming::parse_tag_link_entry("..tag.'a'.'b'.tagx", part));
}

} // namespace
