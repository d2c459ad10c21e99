// Table operations of a handle against three node doubles.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/metadata/cluster_fixture.hpp"
#include "tests/log/log_capture.hpp"
#include "tests/support/node/entry_store.hpp"
#include "zdr/client/metadata/entry_names.hpp"
#include "zdr/client/metadata/table_info.hpp"
#include "zdr/client/tables/table_operations.hpp"

namespace {

using namespace zdr;
using namespace zdr::client;
namespace node = zdr::test::node;

// The fields are the name, the type code and the symbol table's name, null for none; code 0 is
// double and 3 is timestamp.
const column_info_text price{"price", 0, nullptr};
const column_info_text stamp{"$timestamp", 3, nullptr};

// Every carrier request's operation code, in the order the nodes saw them.
class operation_log {
public:
    // The hook keeps a pointer to this log, so the log must outlive the requests the nodes
    // receive. The lock is held for a whole message, which keeps the codes of one batch together.
    void install(node::node_cluster& c)
    {
        for (std::size_t i = 0; i < c.size(); ++i)
            c.node(i).set_request_hook([this](const chord::chord_message& m) {
                std::lock_guard guard{lock_};
                if (const auto* r = std::get_if<chord::chord_carrier_request>(&m)) add(*r);
                if (const auto* v = std::get_if<chord::carrier_requests>(&m))
                    for (const auto& r : *v) add(r);
                return node::request_fault{};
            });
    }
    std::vector<int> codes()
    {
        std::lock_guard guard{lock_};
        return codes_;
    }
    // The codes with repeats of one code in a row folded (a broadcast reaches
    // every node).
    std::vector<int> steps()
    {
        // Only neighbours are folded: 46, 10, 10, 10, 12, 12, 183 becomes 46, 10, 12, 183, while a
        // code that returns after another one is listed again. Use codes when the number of
        // requests matters.
        std::vector<int> out;
        for (int c : codes())
            if (out.empty() || out.back() != c) out.push_back(c);
        return out;
    }

private:
    void add(const chord::chord_carrier_request& r)
    {
        // The code is the payload's first two bytes, low byte first: 0x2C, 0x01 gives 44 + 256 =
        // 300. A shorter payload is skipped. The hook already holds the lock, so it must not be
        // taken again here.
        if (r.payload.size() >= 2) codes_.push_back(r.payload.data()[0] | (r.payload.data()[1] << 8));
    }
    std::mutex lock_;
    std::vector<int> codes_;
};

// The helpers that plant and check entries reach into the nodes' stores directly. They send no
// request, so an operation_log does not see them and the handle's cached descriptions do not
// change.
struct TableOperations : test::three_nodes {
    std::unique_ptr<handle> h = connect();

    zdr_error_t create(std::string_view name, std::int64_t shard = 3600000, std::uint64_t ttl = 0)
    {
        // The last argument, false, makes an existing table an error, so a test that expects
        // success needs a name not yet created.
        const column_info_text columns[] = {stamp, price};
        return create_table(*h, make_entry_id(name), shard, ttl, columns, false);
    }

    // Writes an entry straight into its owner's store.
    void plant(const std::string& name, std::uint8_t type, std::string content = {})
    {
        node::entry e;
        e.name = name;
        e.type = type;
        e.content.assign(content.begin(), content.end());
        // The entry must sit on the node that owns the name's id, since the checks below look only
        // there. Planting a name again leaves the later entry.
        owner_of(zdr::id_of_name(name)).state<node::entry_store>().put(std::move(e));
    }
    bool exists(const std::string& name)
    {
        return owner_of(zdr::id_of_name(name)).state<node::entry_store>().find(std::string_view{name}).has_value();
    }
    std::string content_of(const std::string& name)
    {
        // An absent entry and an empty one both give an empty string; exists tells them apart.
        const auto e = owner_of(zdr::id_of_name(name)).state<node::entry_store>().find(std::string_view{name});
        return e ? std::string{e->content.begin(), e->content.end()} : std::string{};
    }
};

TEST_F(TableOperations, ShardSizeBounds)
{
    // The upper bound is where the size times 1,000,000 stops fitting in a signed 64-bit number:
    // 9223372036854 gives 9223372036854000000, below INT64_MAX (9223372036854775807), and one more
    // gives 9223372036855000000, above it. INT64_MAX itself is accepted all the same, although its
    // neighbour below is not.
    const std::pair<std::int64_t, zdr_error_t> cases[] = {
        {0, zdr_e_invalid_argument},
        {-1, zdr_e_invalid_argument},
        {INT64_MIN, zdr_e_invalid_argument},
        {1, zdr_e_ok},
        {9223372036854, zdr_e_ok},
        {9223372036855, zdr_e_invalid_argument},
        {INT64_MAX - 1, zdr_e_invalid_argument},
        {INT64_MAX, zdr_e_ok},
    };
    int n = 0;
    for (const auto& [shard, expected] : cases) {
        // A fresh name for each case keeps a table left by an accepted size from making a later
        // creation fail as already existing.
        const std::string name = "shard" + std::to_string(n++);
        EXPECT_EQ(create(name, shard), expected) << shard;
        if (expected == zdr_e_ok) {
            const auto read = get_table_columns(*h, make_entry_id(name), false);
            ASSERT_EQ(read.code, zdr_e_ok) << shard;
            EXPECT_EQ(read.metadata.shard_size, static_cast<std::uint64_t>(shard));
        } else {
            EXPECT_FALSE(exists(name)) << shard;
        }
    }
}

TEST_F(TableOperations, ColumnListErrors)
{
    // Refusals come in two ways: a list of the wrong shape throws an api_exception with a message,
    // while the null name further down is refused by a returned code. This helper lets both
    // through; the next one expects the exception and returns a marker text if none comes.
    auto create_with = [&](std::span<const column_info_text> columns) {
        return create_table(*h, make_entry_id("t"), 1000, 0, columns, false);
    };
    auto message_of = [&](std::span<const column_info_text> columns) -> std::string {
        try {
            (void)create_with(columns);
        } catch (const api_exception& e) {
            EXPECT_EQ(e.code(), zdr_e_invalid_argument);
            return e.message();
        }
        return "no exception";
    };
    EXPECT_EQ(message_of({}), "columns info must not be empty.");
    const column_info_text second[] = {price, stamp};
    EXPECT_EQ(message_of(second), "$timestamp column must be first.");
    const column_info_text twice[] = {stamp, stamp};
    EXPECT_EQ(message_of(twice), "$timestamp column must be first.");
    EXPECT_FALSE(exists("t"));

    // A null name in a later place is no `$timestamp`: the reserved-column
    // checks decide about it.
    const column_info_text null_name[] = {stamp, {nullptr, 0, nullptr}};
    // This refusal must leave no table behind, or creating the same name below would fail as
    // already existing.
    EXPECT_EQ(create_with(null_name), zdr_e_invalid_argument);
    // `$timestamp` alone passes.
    const column_info_text alone[] = {stamp};
    EXPECT_EQ(create_with(alone), zdr_e_ok);
    EXPECT_TRUE(exists("t"));
}

TEST_F(TableOperations, ExistingTables)
{
    ASSERT_EQ(create("t"), zdr_e_ok);
    EXPECT_EQ(create("t"), zdr_e_alias_already_exists);
    const column_info_text columns[] = {stamp, price};
    EXPECT_EQ(create_table(*h, make_entry_id("t"), 3600000, 0, columns, true), zdr_e_ok);
}

TEST_F(TableOperations, CheckTableKind)
{
    ASSERT_EQ(create("t"), zdr_e_ok);
    EXPECT_EQ(check_table_kind(*h, make_entry_id("t")), zdr_e_ok);
    // A table that cannot be read is no table: its failure is returned.
    EXPECT_EQ(check_table_kind(*h, make_entry_id("missing")), zdr_e_alias_not_found);
    plant("blob", node::entry_type::blob, "x");
    EXPECT_TRUE(is_failure(check_table_kind(*h, make_entry_id("blob"))));
}

TEST_F(TableOperations, AlterTableChecksThenDropsTheCachedDescription)
{
    ASSERT_EQ(create("t"), zdr_e_ok);
    const named_id t = make_entry_id("t");
    // The cache belongs to the handle, and check_table_kind fills it as a side effect, which gives
    // the alteration a description to drop.
    auto& cache = h->extension<table_cache_storage>();
    ASSERT_EQ(check_table_kind(*h, t), zdr_e_ok);
    ASSERT_NE(cache.find(t, true), nullptr);

    int sent = 0;
    EXPECT_EQ(alter_table(*h, t,
                          [&] {
                              ++sent;
                              return zdr_e_ok;
                          }),
              zdr_e_ok);
    EXPECT_EQ(sent, 1);
    // Looking up without the expiry check shows that the record was removed and did not merely run
    // out.
    EXPECT_EQ(cache.find(t, false), nullptr);

    ASSERT_EQ(check_table_kind(*h, t), zdr_e_ok);
    EXPECT_EQ(alter_table(*h, t,
                          [&] {
                              ++sent;
                              return zdr_e_alias_not_found;
                          }),
              zdr_e_alias_not_found);
    EXPECT_NE(cache.find(t, false), nullptr) << "a failed alteration keeps the description";

    // The table is read before the callback runs, so for a missing table the callback is not
    // called and the count stays at the 2 of the alterations above.
    EXPECT_EQ(alter_table(*h, make_entry_id("missing"),
                          [&] {
                              ++sent;
                              return zdr_e_ok;
                          }),
              zdr_e_alias_not_found);
    EXPECT_EQ(sent, 2) << "nothing is sent for a table that cannot be read";

    // The alteration request itself (the double takes its value as the TTL).
    ASSERT_EQ(alter_table(*h, t, std::uint64_t{5000}), zdr_e_ok);
    EXPECT_EQ(cache.find(t, false), nullptr);
    // The table was created with a TTL of 0, so 5000 shows that the description was read anew
    // after the alteration.
    EXPECT_EQ(get_table_columns(*h, t, true).metadata.ttl, 5000u);
}

// DROP TABLE: type, buckets, the table, then the links pointing at it; the
// buckets and links of other tables whose names begin alike stay.
TEST_F(TableOperations, DropTableRemovesOnlyItsOwnEntriesInOrder)
{
    ASSERT_EQ(create("a"), zdr_e_ok);
    ASSERT_EQ(create("a.bktX"), zdr_e_ok);
    const std::vector<std::string> own{make_bucket_entry("a", 0, "").name, make_bucket_entry("a", 3600000, "").name};
    // A bucket name puts the table between "..ts." and ".bkt.", so a bucket of a.bkt.b begins with
    // "..ts.a.bkt." just like those of a, and only what follows tells them apart. That table is
    // not created; its bucket alone is enough for this case.
    const std::vector<std::string> others{make_bucket_entry("a.bktX", 0, "").name,
                                          make_bucket_entry("a.bkt.b", 0, "").name};
    for (const auto& n : own) plant(n, node::entry_type::blob, "b");
    for (const auto& n : others) plant(n, node::entry_type::blob, "b");
    // The two link names share the ending a'.tag, so only a match that includes the opening quote
    // spares the link of ba.
    plant("..tag.'coinbase'.'a'.tag", node::entry_type::tag_link);
    plant("..tag.'coinbase'.'ba'.tag", node::entry_type::tag_link);

    auto& cache = h->extension<table_cache_storage>();
    // Gives the drop a cached description to remove, and runs before the log is installed so that
    // its requests are not recorded.
    ASSERT_EQ(check_table_kind(*h, make_entry_id("a")), zdr_e_ok);

    operation_log log;
    log.install(cluster);
    ASSERT_EQ(remove_entry(h.get(), make_entry_id("a"), timeseries_entry_type), zdr_e_ok);

    for (const auto& n : own) EXPECT_FALSE(exists(n)) << n;
    for (const auto& n : others) EXPECT_TRUE(exists(n)) << n;
    EXPECT_FALSE(exists("a"));
    EXPECT_TRUE(exists("a.bktX"));
    EXPECT_FALSE(exists("..tag.'coinbase'.'a'.tag"));
    EXPECT_TRUE(exists("..tag.'coinbase'.'ba'.tag"));
    EXPECT_EQ(cache.find(make_entry_id("a"), false), nullptr);
    // Type, listing, one removal per own bucket (another table shares the
    // prefix), the table, the incoming links.
    EXPECT_EQ(log.steps(), (std::vector<int>{46, 10, 12, 183}));
    const std::vector<int> codes = log.codes();
    // The three removals are the two buckets of a and then a itself; steps folds them into one, so
    // the full list is counted.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 12), 3);
}

TEST_F(TableOperations, DropTableWithItsPrefixToItselfRemovesBucketsAtOnce)
{
    ASSERT_EQ(create("solo"), zdr_e_ok);
    plant(make_bucket_entry("solo", 0, "").name, node::entry_type::blob, "b");
    plant(make_bucket_entry("solo", 1, "").name, node::entry_type::blob, "b");
    operation_log log;
    log.install(cluster);
    ASSERT_EQ(remove_entry(h.get(), make_entry_id("solo"), timeseries_entry_type), zdr_e_ok);
    // No other table's bucket shares the prefix here, so request 183 clears the buckets in place
    // of one 12 for each. The later 12 removes the table and the last 183 is for its incoming
    // links, sent although none were planted.
    EXPECT_EQ(log.steps(), (std::vector<int>{46, 10, 183, 12, 183}));
    EXPECT_FALSE(exists(make_bucket_entry("solo", 1, "").name));
}

// An entry of another type than the one expected is refused before anything
// is removed.
TEST_F(TableOperations, TypeMismatchRemovesNothing)
{
    plant("blob", node::entry_type::blob, "x");
    plant("..tag.'t'.'blob'.tag", node::entry_type::tag_link);
    plant("tag", node::entry_type::tag);
    plant("..tag.'tag'.'x'.tag", node::entry_type::tag_link);
    operation_log log;
    log.install(cluster);
    EXPECT_EQ(remove_entry(h.get(), make_entry_id("blob"), timeseries_entry_type), zdr_e_incompatible_type);
    EXPECT_EQ(remove_entry(h.get(), make_entry_id("tag"), timeseries_entry_type), zdr_e_incompatible_type);
    // One 46 for each attempt and nothing after it: the type is asked first and the removal stops
    // there. Folding would have merged the two.
    EXPECT_EQ(log.codes(), (std::vector<int>{46, 46}));
    EXPECT_TRUE(exists("blob"));
    EXPECT_TRUE(exists("..tag.'t'.'blob'.tag"));
    EXPECT_TRUE(exists("tag"));
    EXPECT_TRUE(exists("..tag.'tag'.'x'.tag"));
}

TEST_F(TableOperations, RemovingOtherEntriesAndTags)
{
    plant("blob", node::entry_type::blob, "x");
    plant("..tag.'t'.'blob'.tag", node::entry_type::tag_link);
    EXPECT_EQ(remove_entry(h.get(), make_entry_id("blob"), any_entry_type), zdr_e_ok);
    EXPECT_FALSE(exists("blob"));
    EXPECT_FALSE(exists("..tag.'t'.'blob'.tag"));

    plant("tag", node::entry_type::tag);
    plant("..tag.'tag'.'x'.tag", node::entry_type::tag_link);
    // The name tagged begins with tag, so this link survives only if the closing quote is part of
    // the match.
    plant("..tag.'tagged'.'x'.tag", node::entry_type::tag_link);
    EXPECT_EQ(remove_entry(h.get(), make_entry_id("tag"), tag_entry_type), zdr_e_ok);
    EXPECT_FALSE(exists("tag"));
    EXPECT_FALSE(exists("..tag.'tag'.'x'.tag"));
    EXPECT_TRUE(exists("..tag.'tagged'.'x'.tag"));

    EXPECT_EQ(remove_entry(h.get(), make_entry_id("nothing"), any_entry_type), zdr_e_alias_not_found);
    EXPECT_EQ(remove_entry(nullptr, make_entry_id("nothing"), any_entry_type), zdr_e_invalid_handle);
}

TEST_F(TableOperations, DescriptionsOfManyTables)
{
    ASSERT_EQ(create("one", 1000, 7), zdr_e_ok);
    // An empty symbol table name counts as none, so qty comes back without one while side keeps
    // its own.
    const column_info_text columns[] = {stamp, {"side", 5, "sides"}, {"qty", 2, ""}};
    ASSERT_EQ(create_table(*h, make_entry_id("two"), 2000, 0, columns, false), zdr_e_ok);
    // Neither the order of creation nor the alphabetical one, so the checks show that results
    // follow the order of the request.
    const named_id tables[] = {make_entry_id("two"), make_entry_id("one")};
    const auto schemas = fetch_table_descriptions(*h, tables);
    ASSERT_TRUE(schemas) << std::hex << schemas.error();
    ASSERT_EQ(schemas->size(), 2u);
    EXPECT_EQ((*schemas)[0].shard_size, 2000u);
    EXPECT_EQ((*schemas)[0].columns.at("side").symbol_table, "sides");
    EXPECT_EQ((*schemas)[0].columns.at("side").type, 5);
    EXPECT_FALSE((*schemas)[0].columns.at("qty").symbol_table.has_value());
    EXPECT_EQ((*schemas)[1].shard_size, 1000u);
    EXPECT_EQ((*schemas)[1].kind, table_kind_plain);

    // One table that cannot be read fails the whole call, although the other exists.
    const named_id with_missing[] = {make_entry_id("one"), make_entry_id("missing")};
    EXPECT_EQ(fetch_table_descriptions(*h, with_missing).error(), zdr_e_alias_not_found);
}

TEST_F(TableOperations, BucketStorageAndNukeBucket)
{
    // The tables differ in TTL, which decides where a bucket's content lives: with 0 the storage
    // entry is the bucket itself, otherwise it is a separate entry whose name adds the shard size
    // and the TTL, each padded to eighteen digits.
    ASSERT_EQ(create("plain", 86400000, 0), zdr_e_ok);
    ASSERT_EQ(create("kept", 86400000, 604800000), zdr_e_ok);
    const named_id plain_bucket = make_bucket_entry("plain", 1600000000000, "");
    const named_id kept_bucket = make_bucket_entry("kept", 1600000000000, "");

    const auto [c1, plain_storage] = bucket_storage_entry(h.get(), plain_bucket);
    ASSERT_EQ(c1, zdr_e_ok);
    EXPECT_EQ(plain_storage, plain_bucket);
    const auto [c2, kept_storage] = bucket_storage_entry(h.get(), kept_bucket);
    ASSERT_EQ(c2, zdr_e_ok);
    EXPECT_EQ(kept_storage.name, "..ts.kept.bkt.000001600000000000.shrd.000000000086400000.ttl.000000000604800000");
    EXPECT_EQ(kept_storage.id, zdr::id_of_name(kept_storage.name));

    // On failure the given entry comes back unchanged beside the code, so the code has to be
    // checked before the entry is used.
    const auto [c3, unchanged] = bucket_storage_entry(h.get(), make_bucket_entry("missing", 0, ""));
    EXPECT_EQ(c3, zdr_e_alias_not_found);
    EXPECT_EQ(unchanged.name, make_bucket_entry("missing", 0, "").name);
    EXPECT_EQ(bucket_storage_entry(nullptr, plain_bucket).first, zdr_e_invalid_handle);

    // With a content: written into the storage entry.
    ASSERT_EQ(nuke_bucket(h.get(), "fresh bytes", kept_bucket), zdr_e_ok);
    EXPECT_EQ(content_of(kept_storage.name), "fresh bytes");

    // Without: the storage entry's own text must name a bucket.
    plant(plain_storage.name, node::entry_type::blob, "..ts.t.bkt.1");
    test::log_capture capture;
    // The planted text has a one-digit number where the bucket names elsewhere in this test carry
    // eighteen digits; it is refused and logged.
    EXPECT_EQ(nuke_bucket(h.get(), "", plain_bucket), zdr_e_invalid_argument);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"could not parse ..ts.t.bkt.1 properly"});
    // A text naming a bucket of a table whose entry holds the content.
    plant(plain_storage.name, node::entry_type::blob, std::string{"..ts.source.bkt.000000000000000001\0", 35});
    // The text above names the table source, and its length of 35 takes in the zero byte (16 + 18
    // + 1). A blob is enough here: the content of the entry called source is read and replaces the
    // text in the storage entry.
    plant("source", node::entry_type::blob, "the source's content");
    ASSERT_EQ(nuke_bucket(h.get(), "", plain_bucket), zdr_e_ok);
    EXPECT_EQ(content_of(plain_storage.name), "the source's content");
}

} // namespace
