/*
 * Pins down, character by character, the names a client gives to the entries of buckets, tags and
 * symbol tables. The builders take plain values and return text, so the tests need neither cluster
 * nor handle and share no state. Names are compared with literals and also between functions that
 * have to agree, such as the bucket name a push writes and the one a reader computes. The way
 * back, from bucket name to table and from text to code, is checked with lists of accepted and
 * rejected input.
 */
#include <map>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/requests/tag_links.hpp"

namespace {

using namespace zdr::client;

TEST(EntryNames, Buckets)
{
    // The number is padded with zeros to 18 places: 1600000000000 has 13 digits, so five zeros go
    // in front.
    EXPECT_EQ(make_bucket_entry("t", 1600000000000, "").name, "..ts.t.bkt.000001600000000000");
    // The explicit length of 2 makes the NUL part of the table name passed in; the entry name
    // comes out without it.
    EXPECT_EQ(make_bucket_entry(std::string_view{"t\0", 2}, 0, "").name, "..ts.t.bkt.000000000000000000");
    EXPECT_EQ(make_bucket_entry("t", 1600000000000, "").id, zdr::id_of_name("..ts.t.bkt.000001600000000000"));
    EXPECT_EQ(bucket_storage_suffix(86400000, 604800000), ".shrd.000000000086400000.ttl.000000000604800000");
    // A ttl of 0 gives no suffix at all, even though the shard size is set.
    EXPECT_EQ(bucket_storage_suffix(86400000, 0), "");
    EXPECT_EQ(make_bucket_entry("t", 1600000000000, bucket_storage_suffix(86400000, 604800000)).name,
              "..ts.t.bkt.000001600000000000.shrd.000000000086400000.ttl.000000000604800000");
    // A number of more than 18 digits is written in full.
    EXPECT_EQ(make_bucket_entry("t", 18446744073709551615ull, "").name, "..ts.t.bkt.18446744073709551615");
}

TEST(EntryNames, TableOfBucket)
{
    // An empty result stands for "not a bucket name", so no error is raised for short or foreign
    // names.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"..ts.t.bkt.000001600000000000", "t"},
        {"..ts.a.bkt.b.bkt.000000000000000001", "a.bkt.b"}, // the last ".bkt." counts
        {"..ts.t.bkt.000001600000000000.shrd.000000000086400000.ttl.000000000604800000", "t"},
        {"..ts.t.bkt.1", ""},    // 12 characters: too short
        {"..ts.ab.bkt.1", "ab"}, // 13 characters
        {"..ts.table_without_marker", ""},
        {"", ""},
    };
    for (const auto& [name, table] : cases) EXPECT_EQ(table_of_bucket(name), table) << name;
}

TEST(EntryNames, BucketPrefixEndsAtTheTableName)
{
    const std::string prefix = bucket_prefix("a");
    EXPECT_EQ(prefix, "..ts.a.bkt.");
    EXPECT_EQ(bucket_prefix(std::string_view{"a\0", 2}), "..ts.a.bkt.");
    EXPECT_TRUE(make_bucket_entry("a", 5, "").name.starts_with(prefix));
    // This name begins "..ts.a.bktX", which leaves the prefix at its final dot. Without that dot,
    // the buckets of "a.bktX" would be taken for buckets of "a".
    EXPECT_FALSE(make_bucket_entry("a.bktX", 5, "").name.starts_with(prefix));
}

TEST(EntryNames, ShardBucketsOfAPush)
{
    EXPECT_EQ(shard_bucket_text("t", 1600000000000, 86400000, 0), "..ts.t.bkt.000001600000000000");
    EXPECT_EQ(shard_bucket_text("t", 1600000000000, 86400000, 604800000),
              "..ts.t.bkt.000001600000000000.shrd.000000000086400000.ttl.000000000604800000");
    // A start before 1970 keeps its sign inside the width; a longer number is
    // written in full.
    EXPECT_EQ(shard_bucket_text("t", -5, 1, 0), "..ts.t.bkt.-00000000000000005");
    // This start has 19 digits, one more than the width, and none of them may be cut off.
    EXPECT_EQ(shard_bucket_text("t", 1234567890123456789, 1, 0), "..ts.t.bkt.1234567890123456789");
    // The name a push writes is the one a reader computes for the same shard.
    EXPECT_EQ(shard_bucket_text("t", 1600000000000, 86400000, 604800000),
              make_bucket_entry("t", 1600000000000, bucket_storage_suffix(86400000, 604800000)).name);
}

TEST(EntryNames, TagLinks)
{
    EXPECT_EQ(naming::tag_prefix("coinbase"), "..tag.'coinbase'.");
    EXPECT_EQ(naming::tag_suffix("coinbase/BTC-USD/trades"), ".'coinbase/BTC-USD/trades'.tag");
    // An empty tag yields an empty string, not a pair of quotes with nothing between them.
    EXPECT_EQ(naming::tag_prefix(""), "");
    EXPECT_EQ(naming::tag_suffix(""), "");
}

TEST(EntryNames, SymbolTableEntries)
{
    EXPECT_EQ(symbol_index_entry("coinbase_sides").name, "$zdr.symbols.index.coinbase_sides");
    EXPECT_EQ(symbol_version_entry("coinbase_sides").name, "$zdr.symbols.version.coinbase_sides");
    EXPECT_EQ(symbol_index_entry("t").id, zdr::id_of_name("$zdr.symbols.index.t"));
    // Names without '.' and '\' are the plain form.
    EXPECT_EQ(symbol_entry_prefix("coinbase_sides"), "$zdr.symbols.sym.coinbase_sides.");
    EXPECT_EQ(code_entry_prefix("coinbase_sides"), "$zdr.symbols.code.coinbase_sides.");
    EXPECT_EQ(code_entry_prefix("a.b"), "$zdr.symbols.code.a.b.");
    // In the symbol prefix a dot or backslash of the table name gets a backslash in front, so
    // "a.b" becomes a\.b; the code prefix above keeps the dot as it is.
    EXPECT_EQ(symbol_entry_prefix("a.b"), "$zdr.symbols.sym.a\\.b.");
    EXPECT_EQ(symbol_entry_prefix("a\\"), "$zdr.symbols.sym.a\\\\.");
}

// Table "a" with symbol "b.c" and table "a.b" with symbol "c" must not share
// an entry; more generally no two (table, symbol) pairs over an alphabet rich
// in dots and backslashes give one symbol entry name.
TEST(EntryNames, SymbolEntriesOfDifferentTablesNeverCollide)
{
    // Unescaped, both names would end in "a.b.c". The escape turns the second into a\.b.c.
    EXPECT_NE(symbol_entry_prefix("a") + "b.c", symbol_entry_prefix("a.b") + "c");

    // The fixed seed repeats the same inputs on each run with a given standard library, so a
    // collision can be reproduced.
    std::mt19937 gen{12345};
    const std::string alphabet = "a.\\";
    auto random_text = [&](std::size_t max_len) {
        std::string s(std::uniform_int_distribution<std::size_t>{0, max_len}(gen), ' ');
        for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>{0, alphabet.size() - 1}(gen)];
        return s;
    };
    std::map<std::string, std::pair<std::string, std::string>> seen;
    for (int i = 0; i < 20000; ++i) {
        const std::string table = random_text(4);
        const std::string symbol = random_text(4);
        const std::string name = symbol_entry_prefix(table) + symbol;
        // A name met before is no failure by itself. Three characters and lengths 0 to 4 give 121
        // texts, hence 14641 pairs, so 20000 draws must repeat some. try_emplace keeps the first
        // pair, and a repeated name has to come from that same pair.
        const auto [it, inserted] = seen.try_emplace(name, table, symbol);
        if (!inserted) {
            ASSERT_EQ(it->second, std::make_pair(table, symbol)) << "collision on " << name;
        }
    }
}

TEST(EntryNames, CodeTexts)
{
    EXPECT_EQ(code_text(0), "0");
    EXPECT_EQ(code_text(-17), "-17");
    EXPECT_EQ(code_text(INT64_MIN), "-9223372036854775808");

    // The whole text has to be a number that fits: both limits of int64_t parse, one step beyond
    // either gives nullopt, and so do a plus sign, a leading space or trailing characters.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_code_text(text), value) << text;
}

} // namespace
