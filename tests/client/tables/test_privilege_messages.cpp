// Privilege requests and replies: bytes, grant-list merging and refusals.
#include <utility>

#include <gtest/gtest.h>

#include "tests/client/tables/bytes.hpp"
#include "zdr/client/tables/privilege_messages.hpp"

namespace {

using namespace zdr::client;
using namespace zdr::test::tables;

TEST(PrivilegeMessages, RequestBytes)
{
    const std::string entry = "e";
    // The entry name travels with its terminating zero (02 65 00) and the user text without one
    // (01 75). The three numbers follow in order.
    privileges_update_fields f{entry_name_view(entry), "u", 0, 2, 4};
    const auto r16 = encode_privileges_update_request(16, f);
    EXPECT_EQ(to_hex(r16.payload), "10 00 00 02 65 00 01 75 00 02 04");
    EXPECT_EQ(r16.payload_kind, 5u);
    // Request 100 shares the body of request 16; the leading code alone differs, 64 00 in place of
    // 10 00.
    EXPECT_EQ(to_hex(encode_privileges_update_request(100, f).payload), "64 00 00 02 65 00 01 75 00 02 04");

    // An empty entry name: count 0 for 16, 100 and 101, but 17 sends the zero.
    const std::string empty;
    EXPECT_EQ(to_hex(encode_privileges_update_request(16, {entry_name_view(empty), "", 0, 0, 0}).payload),
              "10 00 00 00 00 00 00 00");
    const auto r17 = encode_get_grants_request(with_terminator(empty));
    EXPECT_EQ(to_hex(r17.payload), "11 00 00 01 00");
    EXPECT_EQ(r17.payload_kind, 6u);

    // The removed list becomes 01 01 02 00: a count, then uid, privileges and inherited bits. In
    // the added list 300 becomes AC 02, and 0x4000, whose low fourteen bits are zero, becomes 80
    // 80 01.
    grant_list removed, added;
    removed.merge({1, 2, 0});
    added.merge({300, 0x4000, 8});
    const auto r101 = encode_inherited_privileges_request({entry_name_view(entry), &removed, &added});
    EXPECT_EQ(to_hex(r101.payload), "65 00 00 02 65 00 01 01 02 00 01 AC 02 80 80 01 08");
    EXPECT_EQ(r101.payload_kind, 5u);
    // Null lists are accepted and written like empty ones, with a zero count apiece.
    EXPECT_EQ(to_hex(encode_inherited_privileges_request({entry_name_view(entry), nullptr, nullptr}).payload),
              "65 00 00 02 65 00 00 00");
}

// The widest values of every field still fit the scratch estimates.
TEST(PrivilegeMessages, ScratchBoundsTheWidestBodies)
{
    // The update estimate is one constant that takes no account of the fields, so it has to hold
    // for 500-character names too.
    const std::string entry(500, 'e');
    const privileges_update_fields u{entry, entry, ~0ull, ~0ull, ~0ull};
    EXPECT_LE(measure_scratch([&](auto& w) { bodies::privileges_update(w, u); }), privileges_update_scratch);
    EXPECT_NO_THROW((void)encode_privileges_update_request(100, u));

    grant_list wide;
    // A uid of up to 0x7F takes one byte and 0xFFFFFFFF takes five. 0xFFFFE sets bits 1 to 19, the
    // widest mask that normalisation leaves whole.
    for (std::uint32_t uid : {0u, 1u, 0x7Fu, 0xFFFFFFFFu}) wide.merge({uid, 0xFFFFEu, ~0ull - 1});
    const grant_list none;
    using lists = std::pair<const grant_list*, const grant_list*>;
    // The removed list is tried full, empty and null, since both the estimate and the writer must
    // cope with a missing list.
    for (const lists& l : {lists{&wide, &wide}, lists{&none, &wide}, lists{nullptr, &wide}}) {
        const inherited_privileges_fields f{entry_name_view(entry), l.first, l.second};
        EXPECT_LE(measure_scratch([&](auto& w) { bodies::inherited_privileges(w, f); }),
                  inherited_privileges_scratch(f));
        EXPECT_NO_THROW((void)encode_inherited_privileges_request(f));
    }
}

TEST(PrivilegeMessages, GrantListMergesByUidAndNormalises)
{
    // uid 5 (privileges 6), uid 2 (DENIED with others: exactly 1), uid 9 with
    // all-ones privileges (passed over: its inherited 0 alone makes the
    // entry), uid 5 again (ORed in), bits above 19.
    const bytes reply = hex("05 05 06 00  02 03 00  09 FF FF FF FF FF FF FF FF FF 01 00  05 08 02  07 80 80 C0 00 00");
    zdr::serialization::input_span in{reply};
    grant_list list;
    ASSERT_FALSE(read_grant_list(in, list));
    EXPECT_TRUE(in.empty());
    // Entries come out sorted by uid. For uid 5, privileges 6 and 8 combine to 14 and inherited 0
    // and 2 to 2. For uid 7, 80 80 C0 00 decodes to bit 20 alone, which normalisation drops,
    // leaving 0.
    const std::vector<access_entry> expected = {{2, 1, 0}, {5, 14, 2}, {7, 0, 0}, {9, 0, 0}};
    EXPECT_EQ(list.entries(), expected);
}

TEST(PrivilegeMessages, GrantListRefusesShortInput)
{
    grant_list list;
    // The count promises eleven entries while a single byte remains.
    const bytes eleven = hex("0B 00");
    zdr::serialization::input_span in{eleven};
    EXPECT_EQ(read_grant_list(in, list), zdr::serialization::error::unexpected_eof);
    // The first of two entries is complete (1, 2, 3), but the second stops after its uid 4.
    const bytes truncated = hex("02 01 02 03 04");
    zdr::serialization::input_span in2{truncated};
    EXPECT_EQ(read_grant_list(in2, list), zdr::serialization::error::unexpected_eof);
}

TEST(PrivilegeMessages, UpdateReplyContent)
{
    privileges_update_reply out;
    EXPECT_EQ(read_privileges_update_content({}, out), zdr_e_invalid_reply);
    // Fields are stored as they are read, so a failed call can leave the output partly filled: the
    // type is already 5 although the value is absent.
    const bytes type_only = hex("05");
    EXPECT_TRUE(zdr::is_failure(read_privileges_update_content(type_only, out)));
    EXPECT_EQ(out.entry_type, 5);
    const bytes full = hex("05 AC 02");
    EXPECT_EQ(read_privileges_update_content(full, out), zdr_e_ok);
    EXPECT_EQ(out.value, 300u);
}

TEST(PrivilegeMessages, Normalisation)
{
    // Bit 0 overrides the rest, so 3 becomes 1. In the next check bit 20 of 0x1FFFFE is cleared
    // and bits 1 to 19 remain.
    EXPECT_EQ(normalize_privileges(1 | 2), 1u);
    EXPECT_EQ(normalize_privileges(0x1FFFFE), 0xFFFFEu);
    EXPECT_EQ(normalize_privileges(0), 0u);
}

} // namespace
