/*
 * Pins the exact text of bucket names built from a table name, the way back from bucket to table,
 * and the ids hashed from names.
 */
#include <gtest/gtest.h>

#include "zdr/client/push/entry_names.hpp"

namespace {

using namespace zdr::client::naming;

TEST(entry_names, shard_buckets_and_their_suffix)
{
    const auto plain = shard_bucket_name("t", 1600000000000, 86400000, 0);
    EXPECT_EQ(plain.name, "..ts.t.bkt.000001600000000000");
    EXPECT_EQ(plain.id, zdr::id_of_name("..ts.t.bkt.000001600000000000"));
    // A nonzero ttl appends shard size and ttl, each padded to 18 digits; with ttl 0 the shard
    // size leaves no trace.
    EXPECT_EQ(shard_bucket_name("t", 1600000000000, 86400000, 604800000).name,
              "..ts.t.bkt.000001600000000000.shrd.000000000086400000.ttl.000000000604800000");
    EXPECT_EQ(shard_bucket_name_plain("t", 1600000000000).name, "..ts.t.bkt.000001600000000000");
    EXPECT_EQ(shard_ttl_suffix(1, 0), "");
    // The minus sign counts towards the 18 characters, so 17 digits follow it; the 19-digit value
    // below is not cut.
    EXPECT_EQ(shard_bucket_name("t", -5, 1, 0).name, "..ts.t.bkt.-00000000000000005");
    EXPECT_EQ(shard_bucket_name("t", 1234567890123456789, 1, 0).name, "..ts.t.bkt.1234567890123456789");
    EXPECT_EQ(table_bucket_name("coinbase/x").name, "..ts.coinbase/x.bkt");
}

TEST(entry_names, table_of_a_bucket_takes_the_last_bkt)
{
    // Splitting at the first ".bkt." would give "a".
    EXPECT_EQ(table_of_bucket_name("..ts.a.bkt.b.bkt.000000000000000001").name, "a.bkt.b");
    EXPECT_EQ(table_of_bucket_name("..ts.a.bkt.000000000000000001").id, zdr::id_of_name("a"));
    EXPECT_EQ(table_of_bucket_name("..ts.ab.bkt.").name, ""); // 12 bytes
    EXPECT_EQ(table_of_bucket_name("..ts.abcdefgh").name, "");
}

TEST(entry_names, c_names_hash_their_terminating_zero)
{
    const auto key = c_name_id("trades");
    // Six letters plus the zero byte.
    EXPECT_EQ(key.hashed, 7u);
    EXPECT_EQ(key.id, zdr::id_of_name("trades"));
    EXPECT_EQ(c_name_id(nullptr).hashed, 0u);
}

} // namespace
