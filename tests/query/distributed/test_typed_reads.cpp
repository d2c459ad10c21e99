// Typed column reads over time ranges against three node doubles: the rows
// land in the result column's value store of the read's kind.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/tables/cluster_fixture.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/query/distributed/typed_reads.hpp"

namespace test_typed_reads {

namespace {

using namespace zdr::client;
using zdr::kernel::column_type;
using zdr::query::column_read_options;
using zdr::query::read_double_column_ranges;
using zdr::query::read_int64_column_ranges;
using zdr::query::read_string_column_ranges;
using zdr::query::read_symbol_column_ranges;
using zdr::test::tables::three_nodes;
namespace node = zdr::test::node;
namespace query = zdr::query;

// As a symbol cell this code reads back as empty text, unlike an unknown code, which reads back as
// its digits.
constexpr std::int64_t null_code = std::numeric_limits<std::int64_t>::min();

// Creates the quotes table anew for each test and keeps its description, which put_rows needs to
// place rows on a chosen node.
class TypedReads : public three_nodes {
protected:
    void SetUp() override
    {
        // The base goes first, because the steps below use the handle and the nodes it provides.
        three_nodes::SetUp();
        // quotes: price DOUBLE, size INT64, venue STRING, note BLOB, side SYMBOL(sides)
        defs_ = {{"$timestamp", column_type::timestamp, std::nullopt},
                 {"price", column_type::double_, std::nullopt},
                 {"size", column_type::int64, std::nullopt},
                 {"venue", column_type::string, std::nullopt},
                 {"note", column_type::blob, std::nullopt},
                 {"side", column_type::symbol, std::string{"sides"}}};
        query::message_list messages;
        auto checked = query::check_column_definitions(defs_, messages);
        // Stops the setup here on a refused definition, since the next line dereferences the
        // result.
        ASSERT_TRUE(checked.has_value());
        columns_ = std::move(*checked);
        create_table_arguments a;
        a.name = "quotes";
        // The base times the tests hand to put_rows (-2000, 1000 and 5000 ms) are multiples of
        // this size.
        a.shard_size = 1000;
        a.columns = columns_;
        a.first_column_is_timestamp = true;
        ASSERT_EQ(create_table_on_ring(*h, a), zdr_e_ok);
        // Taken from the node that owns the table's name, and only after creation succeeded,
        // because the copy is dereferenced at once.
        description_ = *core(owner_of("quotes")).state<node::table_store>().copy("quotes");
    }

    static node::table_row row(std::int64_t s, std::int64_t ns, double price, std::int64_t size, std::string venue,
                               std::string note, std::int64_t side)
    {
        node::table_row r;
        r.seconds = s;
        r.nanoseconds = ns;
        // Cells follow the order of defs_ without $timestamp, which lives in seconds and
        // nanoseconds; a new column needs a cell at the same place here.
        r.cells = {price, size, std::move(venue), std::move(note), side};
        return r;
    }

    // Sums over all nodes, so an equal count before and after a read shows that no node was asked,
    // whichever one would have answered.
    std::uint64_t requests_handled()
    {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cluster->size(); ++i) n += core(i).requests_handled();
        return n;
    }

    std::vector<query::column_description> defs_;
    std::vector<query::checked_column> columns_;
    node::table description_;
};

// Pairs timestamps[i] with values[i] and orders the pairs by time, so that expectations do not
// depend on which node answers first. Values are not compared: rows with equal times would keep
// their arrival order.
template <typename Rows>
auto sorted_rows(const Rows& rows)
{
    using value = typename Rows::value_type;
    std::vector<std::pair<zdr::timespec, value>> out;
    for (std::size_t i = 0; i < rows.size(); ++i) out.emplace_back(rows.timestamps[i], rows.values[i]);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::vector<std::pair<zdr::timespec, std::string>> texts(const query::buffer_values& rows)
{
    std::vector<std::pair<zdr::timespec, std::string>> out;
    for (const auto& [t, b] : sorted_rows(rows)) {
        EXPECT_TRUE(b) << "every row gets a buffer";
        out.emplace_back(t, b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : "<none>");
    }
    return out;
}

TEST_F(TypedReads, RowsOfEveryNodeLandInTheStoreOfTheReadsKind)
{
    // Symbols made by another client, so that this handle's cache must ask
    // the cluster for them.
    auto other = std::make_unique<handle>(handle_options{});
    ASSERT_EQ(other->connect(cluster->uri().c_str()), zdr_e_ok);
    symbol_table_handle made{*other, "sides"};
    ASSERT_EQ(made.insert_symbols({"buy", "sell"}), zdr_e_ok);
    // find_code's result is dereferenced unchecked, which relies on the insert asserted just
    // above.
    const std::int64_t buy = *made.find_code("buy");
    const std::int64_t sell = *made.find_code("sell");

    // Base 1000 ms and offset 2,500,000 ns: 1 s and 2,500,000 ns.
    put_rows(0, description_, 1000,
             {row(1, 2'500'000, 10.5, 3, "NYSE", std::string("\0\1", 2), buy), row(1, 7, 11.0, 4, "", "", 987654)});
    put_rows(2, description_, -2000, {row(-2, 500, 9.25, -5, "LSE", "n", null_code)});
    // The range ends at {5, 0} and the end is exclusive, so this row at exactly 5 s is left out
    // although its node is asked for the same range.
    put_rows(1, description_, 5000, {row(5, 0, 1.0, 1, "late", "x", sell)}); // outside the range
    const std::vector<time_range> ranges = {{{-10, 0}, {5, 0}}};
    // The expected rows in time order. t1 and t2 lie in the same second on node 0, where they were
    // put in the opposite order; 7 ns sorts before 2,500,000 ns.
    const zdr::timespec t0{-2, 500}, t1{1, 7}, t2{1, 2'500'000};

    query::column_store store;
    ASSERT_EQ(read_double_column_ranges(*h, store, "quotes", "price", ranges), zdr_e_ok);
    ASSERT_EQ(store.index(), query::double_storage);
    EXPECT_EQ(sorted_rows(std::get<query::double_storage>(store)),
              (std::vector<std::pair<zdr::timespec, double>>{{t0, 9.25}, {t1, 11.0}, {t2, 10.5}}));

    // The same store is used again: a read replaces the previous kind of storage and its rows
    // instead of adding to them.
    ASSERT_EQ(read_int64_column_ranges(*h, store, "quotes", "size", ranges), zdr_e_ok);
    ASSERT_EQ(store.index(), query::int64_storage);
    EXPECT_EQ(sorted_rows(std::get<query::int64_storage>(store)),
              (std::vector<std::pair<zdr::timespec, std::int64_t>>{{t0, -5}, {t1, 4}, {t2, 3}}));

    // Strings and blobs alike; bytes copied as they are.
    using texts_t = std::vector<std::pair<zdr::timespec, std::string>>;
    ASSERT_EQ(read_string_column_ranges(*h, store, "quotes", "venue", ranges), zdr_e_ok);
    ASSERT_EQ(store.index(), query::handle_storage);
    EXPECT_EQ(texts(std::get<query::handle_storage>(store)), (texts_t{{t0, "LSE"}, {t1, ""}, {t2, "NYSE"}}));
    // The note at t2 holds a NUL byte, hence the explicit length of 2 in the expected string; a
    // plain literal would end before its first byte.
    ASSERT_EQ(read_string_column_ranges(*h, store, "quotes", "note", ranges), zdr_e_ok);
    EXPECT_EQ(texts(std::get<query::handle_storage>(store)),
              (texts_t{{t0, "n"}, {t1, ""}, {t2, std::string("\0\1", 2)}}));

    // Symbols: the null code is an empty text, a code the cluster does not
    // know its decimal text.
    query::column_store symbols{std::in_place_index<query::double_storage>};
    // Starts from a store of doubles, so the index check below proves that the read switched it to
    // buffers.
    ASSERT_EQ(read_symbol_column_ranges(*h, symbols, "quotes", "side", ranges), zdr_e_ok);
    ASSERT_EQ(symbols.index(), query::handle_storage);
    EXPECT_EQ(texts(std::get<query::handle_storage>(symbols)), (texts_t{{t0, ""}, {t1, "987654"}, {t2, "buy"}}));
}

TEST_F(TypedReads, RefusedReadsLeaveTheStoreAndSendNothing)
{
    put_rows(0, description_, 1000, {row(1, 0, 10.5, 3, "NYSE", "", 1)});
    const std::vector<time_range> ranges = {{{0, 0}, {10, 0}}};
    query::column_store store;
    // Does two jobs: with the description cached, the refusals below need no request, and the one
    // row it leaves in the store would reveal a read that cleared or replaced it.
    ASSERT_EQ(read_double_column_ranges(*h, store, "quotes", "price", ranges), zdr_e_ok); // description cached
    ASSERT_EQ(std::get<query::double_storage>(store).size(), 1u);

    using read_fn = zdr_error_t (*)(handle&, query::column_store&, std::string_view, std::string_view,
                                    std::vector<time_range>, const column_read_options&);
    // One case per row: the read to call, a column it must refuse and the code it must return.
    // Each read is paired with a column of another kind, and the last case names a column that the
    // table lacks. Symbols and strings are not interchangeable, in either direction.
    struct refused {
        read_fn read;
        const char* column;
        zdr_error_t expected;
    };
    const refused cases[] = {
        {read_double_column_ranges, "size", zdr_e_incompatible_type},
        {read_int64_column_ranges, "price", zdr_e_incompatible_type},
        {read_string_column_ranges, "side", zdr_e_incompatible_type},
        {read_symbol_column_ranges, "venue", zdr_e_incompatible_type},
        {read_int64_column_ranges, "nope", zdr_e_column_not_found},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.column);
        const auto before = requests_handled();
        // Calls through a function pointer cannot use default arguments, so the empty options are
        // passed explicitly.
        EXPECT_EQ(c.read(*h, store, "quotes", c.column, ranges, {}), c.expected);
        EXPECT_EQ(requests_handled(), before);
        ASSERT_EQ(store.index(), query::double_storage);
        EXPECT_EQ(std::get<query::double_storage>(store).size(), 1u);
    }

    // No ranges: an empty store of the read's kind, no request to the nodes.
    const auto before = requests_handled();
    // Unlike a refusal, this succeeds and so does replace the store: the row of doubles left by
    // the first read is gone.
    EXPECT_EQ(read_int64_column_ranges(*h, store, "quotes", "size", {}), zdr_e_ok);
    EXPECT_EQ(requests_handled(), before);
    ASSERT_EQ(store.index(), query::int64_storage);
    EXPECT_EQ(std::get<query::int64_storage>(store).size(), 0u);

    // A table that does not exist: its code, the store kept.
    EXPECT_EQ(read_int64_column_ranges(*h, store, "no such table", "size", ranges), zdr_e_alias_not_found);
    // The int64 storage is the one left by the read without ranges.
    EXPECT_EQ(store.index(), query::int64_storage);
}

// A symbol source that answers for version and index but times out when codes are to be turned
// into texts. The other lookups return a different code, so a zdr_e_timeout from a read points to
// find_symbols.
class failing_symbols final : public symbol_table_remote {
public:
    zdr_error_t get_version(std::string_view, std::int64_t& version) override
    {
        version = 1;
        return zdr_e_ok;
    }
    zdr_error_t get_index(std::string_view, std::int64_t& index) override
    {
        index = 2;
        return zdr_e_ok;
    }
    zdr_error_t find_symbols(std::string_view, const code_set&, code_to_symbol_map&, code_set&) override
    {
        return zdr_e_timeout;
    }
    zdr_error_t find_codes(std::string_view, const symbol_set&, symbol_to_code_map&, symbol_set&) override
    {
        return zdr_e_not_implemented;
    }
    zdr_error_t find_or_create_codes(std::string_view, const symbol_set&, symbol_to_code_map&) override
    {
        return zdr_e_not_implemented;
    }
};

TEST_F(TypedReads, FailedSymbolResolutionLeavesAnEmptyStringStore)
{
    // Code 7 is not the null code, so its text has to be looked up.
    put_rows(0, description_, 1000, {row(1, 0, 10.5, 3, "NYSE", "", 7)});
    symbol_cache cache{std::make_shared<failing_symbols>()};
    column_read_options options;
    // Options hold only a pointer, so the cache has to outlive the read. It takes the place of the
    // handle's own cache, which would ask the cluster.
    options.symbols = &cache;
    query::column_store store{std::in_place_index<query::double_storage>};
    // Puts in an old row, so that a store left untouched could not pass for an empty one.
    std::get<query::double_storage>(store).push_back({1, 0}, 1.0);
    const std::vector<time_range> ranges = {{{0, 0}, {10, 0}}};
    EXPECT_EQ(read_symbol_column_ranges(*h, store, "quotes", "side", ranges, options), zdr_e_timeout);
    // In contrast to a refused read, a failure at this late stage does change the store: the old
    // doubles are gone and no half-resolved rows remain.
    ASSERT_EQ(store.index(), query::handle_storage);
    EXPECT_EQ(std::get<query::handle_storage>(store).size(), 0u);
}

} // namespace

} // namespace test_typed_reads
