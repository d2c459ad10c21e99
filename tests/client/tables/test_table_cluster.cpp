// Table operations against three node doubles: creation, description,
// alteration, timestamps and shards.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/bodies/table_definitions.hpp"
#include "zdr/client/requests/transaction.hpp"
#include "zdr/client/requests/transaction_token.hpp"
#include "zdr/client/routing/entry_request.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/typed_reads.hpp"

namespace {

using namespace zdr::client;
using zdr::kernel::column_type;
using zdr::query::checked_column;
using zdr::query::fetch_table_shards;
using zdr::query::fetch_table_timestamps;
using zdr::test::tables::three_nodes;
namespace node = zdr::test::node;

// Adds a ready-made table to the three-node fixture. Tests call create_quotes first and then hand
// description_ to put_rows, which places rows on a chosen node without going through the client.
class TableCluster : public three_nodes {
protected:
    // Creates "quotes": price DOUBLE, size INT64, venue STRING, side SYMBOL(sides).
    void create_quotes()
    {
        std::vector<zdr::query::column_description> defs = {{"$timestamp", column_type::timestamp, std::nullopt},
                                                            {"price", column_type::double_, std::nullopt},
                                                            {"size", column_type::int64, std::nullopt},
                                                            {"venue", column_type::string, std::nullopt},
                                                            {"side", column_type::symbol, std::string{"sides"}}};
        // The definitions move into the member before they are checked because the checked columns
        // view the names inside them. Checking the local vector would tie columns_ to storage that
        // ends with this function.
        defs_ = std::move(defs);
        zdr::query::message_list messages;
        auto checked = zdr::query::check_column_definitions(defs_, messages);
        ASSERT_TRUE(checked.has_value());
        columns_ = std::move(*checked);
        create_table_arguments a;
        a.name = "quotes";
        a.shard_size = 1000;
        a.columns = columns_;
        // The check removes '$timestamp' from the list, so this flag is what tells the creation
        // call that the column was there.
        a.first_column_is_timestamp = true;
        // A fatal assertion in a helper leaves the helper alone; the calling test carries on.
        ASSERT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
        const std::size_t owner = owner_of("quotes");
        // The table is stored on the node that owns its name, so the copy is taken from there.
        description_ = *core(owner).state<node::table_store>().copy("quotes");
    }

    static node::table_row row(std::int64_t s, std::int64_t ns, double price, std::int64_t size, std::string venue,
                               std::int64_t side)
    {
        node::table_row r;
        r.seconds = s;
        r.nanoseconds = ns;
        // The cells follow the column order of create_quotes, without the timestamp, which has its
        // own two fields. The symbol column takes a number here, not text.
        r.cells = {price, size, std::move(venue), side};
        return r;
    }

    // Declared before columns_, and therefore destroyed after it, since columns_ refers to these
    // names.
    std::vector<zdr::query::column_description> defs_;
    std::vector<checked_column> columns_;
    node::table description_;
};

TEST_F(TableCluster, CreateReadBackAndAlter)
{
    create_quotes();
    auto info = get_table_info(*h, "quotes");
    ASSERT_TRUE(info.has_value()) << std::hex << info.error();
    EXPECT_EQ(info->shard_size, 1000u);
    // Five columns were defined, but the description lists four because '$timestamp' is left out.
    ASSERT_EQ(info->columns.size(), 4u);
    EXPECT_EQ(info->columns[0].name, "price");
    EXPECT_EQ(info->columns[3].name, "side");
    EXPECT_EQ(info->columns[3].type, 5);
    EXPECT_EQ(info->columns[3].symbol_table, "sides");

    // Again: the table exists; with IF NOT EXISTS that is success.
    create_table_arguments a;
    a.name = "quotes";
    a.columns = columns_;
    a.first_column_is_timestamp = true;
    EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_alias_already_exists);
    // The flag changes how the existing table is reported, not whether a second one is made.
    a.if_not_exists = true;
    EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_ok);

    // Alteration outside a transaction (request 153), then columns added in
    // a transaction (request 118).
    ASSERT_EQ(alter_table(*h, "quotes", 3600000), zdr_e_ok);
    // The time to live is read back through a new description request, which shows that the
    // alteration reached the stored table.
    EXPECT_EQ(get_table_info(*h, "quotes")->ttl, 3600000u);

    transaction_token token;
    ASSERT_EQ(zdr::chord::ring::build_transaction_token(token, *h, zdr::id_of_name("quotes"), false, true), zdr_e_ok);
    {
        // The inner scope ends the transaction before the description is fetched again, and
        // precommit must come first, while tx still exists.
        transaction tx{*h, token};
        const std::string extra = "extra";
        // The view takes in the terminating zero, as the checked columns do. The string must
        // therefore stay alive until the call returns.
        const checked_column added[] = {{std::string_view{extra.data(), extra.size() + 1}, column_type::int64, {}}};
        ASSERT_EQ(insert_columns_in_transaction(tx, "quotes", added), zdr_e_ok);
        EXPECT_EQ(tx.precommit(zdr_e_ok), zdr_e_ok);
    }
    info = get_table_info(*h, "quotes");
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->columns.size(), 5u);
    EXPECT_EQ(info->columns[4].name, "extra");
    // An added column goes to the end and takes the next index, 4 after the existing 0 to 3.
    EXPECT_EQ(info->columns[4].index, 4u);

    // Several tables at once, a missing one among them.
    const std::vector<std::string> names = {"quotes", "nothing here", "quotes"};
    auto many = get_tables_info(*h, names);
    ASSERT_TRUE(many.has_value());
    ASSERT_EQ(many->size(), 3u);
    EXPECT_EQ((*many)[0].columns.size(), 5u);
    EXPECT_EQ((*many)[1].code, zdr_e_alias_not_found);
    EXPECT_EQ((*many)[2].columns, (*many)[0].columns);
}

TEST_F(TableCluster, TimestampColumnIsRequired)
{
    const std::string p = "p";
    const checked_column cols[] = {{std::string_view{p.data(), 2}, column_type::double_, {}}};
    create_table_arguments a;
    a.name = "no_ts";
    a.columns = cols;
    // With this flag value, columns that lack a timestamp are refused by an exception and not by a
    // returned code. The same arguments succeed below once the flags are 0.
    a.creation_flags = 1;
    // Written out as try and catch because the text of the exception is checked as well as its
    // type.
    try {
        (void)create_table_on_ring(*h, a);
        FAIL() << "no exception";
    } catch (const zdr::api_exception& e) {
        EXPECT_STREQ(e.what(), "Missing required $timestamp column.");
    }
    a.creation_flags = 0;
    EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
}

TEST_F(TableCluster, AggregatedTableGetsItsEntry)
{
    aggregation_definition d;
    d.first_duration = std::uint64_t{60};
    create_table_arguments a;
    a.name = "agg";
    a.ttl = 0;
    // The arguments keep a pointer to the definition, so d has to outlive the call.
    a.aggregation = &d;
    ASSERT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
    const std::string entry = aggregation_entry_name("agg", 0);
    EXPECT_EQ(entry, "..ts.agg.bkt.000000000000000000");
    // The entry is looked up on the owner of its own name, which need not be the node that owns
    // "agg".
    EXPECT_TRUE(core(owner_of(entry)).state<node::table_store>().copy(entry).has_value());
    // Existing table with IF NOT EXISTS still sends the aggregation entry
    // request, whose answer (it exists too) is returned unfiltered.
    a.if_not_exists = true;
    EXPECT_EQ(create_table_on_ring(*h, a), zdr_e_alias_already_exists);
}

// The internal entry takes the name the table and its TTL give: with a TTL
// the storage suffix of the largest 64-bit shard value and the TTL, each of
// 18 digits or more. A request naming it otherwise is refused and creates
// nothing.
TEST_F(TableCluster, AggregatedTableEntryIsNamedByTheTableAndItsTtl)
{
    aggregation_definition d;
    d.first_duration = std::uint64_t{60};
    create_table_arguments a;
    a.name = "aggttl";
    // Padded to 18 digits, this gives 000000000086400000 in the name. The shard value
    // 18446744073709551615 already has 20 digits and is written whole.
    a.ttl = 86'400'000;
    a.aggregation = &d;
    ASSERT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
    const std::string entry = "..ts.aggttl.bkt.000000000000000000.shrd.18446744073709551615.ttl.000000000086400000";
    EXPECT_EQ(aggregation_entry_name("aggttl", a.ttl), entry);
    EXPECT_TRUE(core(owner_of(entry)).state<node::table_store>().copy(entry).has_value());

    // Sends the aggregation entry request by itself, so that the name and the time to live can
    // disagree, which creation through the client does not allow for. Both names are given with
    // their terminating zero.
    const auto send = [&](const std::string& table, const std::string& name, std::uint64_t ttl) {
        const std::string table_wire{table.c_str(), table.size() + 1};
        const std::string_view name_wire{name.c_str(), name.size() + 1};
        aggregation_entry_fields e{table_wire, name_wire, &d, 1, false, ttl};
        // The request is routed by the name it asks for, so the refusal is checked at the node
        // where that entry would have been created.
        return run_entry_request(*h, zdr::id_of_name(name), /*idempotent=*/false,
                                 [&] { return encode_aggregation_entry_request(e); });
    };
    // A row breaks the naming rule in one way: the bucket number, the table, a missing suffix for
    // a time to live of 5, or a suffix for 5 when the time to live is 0.
    const struct {
        const char* why;
        std::string table;
        std::string name;
        std::uint64_t ttl;
    } refused[] = {
        {"another bucket of the table", "other", "..ts.other.bkt.000000000000000001", 0},
        {"another table's entry", "other", "..ts.else.bkt.000000000000000000", 0},
        {"no suffix beside a TTL", "other", "..ts.other.bkt.000000000000000000", 5},
        {"a suffix without a TTL", "other",
         "..ts.other.bkt.000000000000000000.shrd.18446744073709551615.ttl.000000000000000005", 0},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.why);
        EXPECT_TRUE(zdr::is_failure(send(k.table, k.name, k.ttl)));
        // A failure code alone would not show that nothing was stored, so the owner's entry store
        // is searched too.
        EXPECT_FALSE(core(owner_of(k.name)).state<node::entry_store>().find(k.name).has_value());
    }
}

TEST_F(TableCluster, ShardsAndTimestampsMergeAcrossNodes)
{
    create_quotes();
    // Two of the three nodes hold rows and the third holds none. Shard 5 is on both, with the same
    // timestamp, to show how the two merges treat a repeated value.
    put_rows(0, description_, 1, {row(0, 1'000'000, 1, 1, "x", 1)});
    put_rows(0, description_, 5, {row(0, 5'000'000, 1, 1, "x", 1)});
    put_rows(0, description_, 9, {row(0, 9'000'000, 1, 1, "x", 1)});
    put_rows(1, description_, 5, {row(0, 5'000'000, 2, 2, "y", 2)});
    put_rows(1, description_, 7, {row(0, 7'000'000, 2, 2, "y", 2)});
    put_rows(1, description_, 12, {row(0, 12'000'000, 2, 2, "y", 2)});

    std::vector<std::int64_t> shards;
    ASSERT_EQ(fetch_table_shards(*h, "quotes", shards), zdr_e_ok);
    // Shards merge into a sorted set: 1, 5, 9 and 5, 7, 12 give 5 once.
    EXPECT_EQ(shards, (std::vector<std::int64_t>{1, 5, 7, 9, 12}));

    std::vector<zdr::timespec> times;
    const time_range all[] = {{{0, 0}, {1, 0}}};
    ASSERT_EQ(fetch_table_timestamps(*h, "quotes", {}, all, 0, times), zdr_e_ok);
    // Timestamps merge as rows and not as a set, so 5'000'000 appears twice and the six rows give
    // six values.
    const std::vector<zdr::timespec> expected = {{0, 1'000'000}, {0, 5'000'000}, {0, 5'000'000},
                                                 {0, 7'000'000}, {0, 9'000'000}, {0, 12'000'000}};
    EXPECT_EQ(times, expected);

    // No ranges: nothing sent; an unknown column: 0xb1000039.
    const auto before = core(0).requests_handled();
    EXPECT_EQ(fetch_table_timestamps(*h, "quotes", {}, {}, 0, times), zdr_e_ok);
    EXPECT_EQ(core(0).requests_handled(), before);
    // One known name does not rescue the call: the unknown "nope" decides the result.
    const std::vector<std::string> missing = {"price", "nope"};
    EXPECT_EQ(fetch_table_timestamps(*h, "quotes", missing, all, 0, times), zdr_e_column_not_found);
}

} // namespace
