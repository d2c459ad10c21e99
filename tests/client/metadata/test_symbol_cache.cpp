// The symbol-table cache over an in-memory stand-in for the cluster's
// symbol-table operations. (The cache over real node doubles is in
// test_symbol_tables_cluster.cpp.)
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"

namespace {

using namespace zdr::client;
using zdr::test::log_capture;

// One cluster's symbol tables, shared by any number of caches.
class fake_cluster final : public symbol_table_remote {
public:
    // Holds both directions of the mapping. `index` is normally one above the highest code, not
    // the number of codes, so gaps are possible. An unset version or index means that the table
    // has not been given one yet.
    struct table {
        std::optional<std::int64_t> version;
        std::optional<std::int64_t> index;
        std::map<std::string, std::int64_t> codes;
        std::map<std::int64_t, std::string> symbols;
    };

    // Controls.
    std::set<std::int64_t> hidden_codes;    // find_symbols reports them as not found
    // Each wrong pair handed out uses up one, so with 1 the first answer is wrong and a retry gets
    // the right one.
    int contradictions = 0;                 // lookups left that answer a wrong pair
    // Two symbols in one request then share code 0, an answer that conflicts with itself whatever
    // the cache holds. It takes precedence over `contradictions`.
    bool one_code_for_all = false;          // find_codes answers code 0 for every symbol
    zdr_error_t version_failure = zdr_e_ok; // get_version answers this when set

    // Counters.
    std::atomic<int> version_reads{0}, index_reads{0}, symbol_lookups{0}, code_lookups{0}, creations{0};
    // Number of codes in the latest find_symbols call, which shows how many codes the cache
    // believed it lacked.
    std::atomic<std::size_t> last_lookup_size{0};

    void add(const std::string& t, const std::string& symbol, std::int64_t code)
    {
        std::lock_guard guard{lock_};
        auto& tb = tables_[t];
        tb.codes[symbol] = code;
        tb.symbols[code] = symbol;
        // The index grows but does not shrink: code 7 moves it to 8, and adding code 3 afterwards
        // leaves it there.
        tb.index = std::max(tb.index.value_or(0), code + 1);
    }
    void set_version(const std::string& t, std::int64_t v)
    {
        std::lock_guard guard{lock_};
        tables_[t].version = v;
    }
    // Drops a table and starts it again: new version, new codes.
    void recreate(const std::string& t, std::int64_t version)
    {
        std::lock_guard guard{lock_};
        // The index goes too, so get_index answers "not found" until a code is added again.
        tables_[t] = table{};
        tables_[t].version = version;
    }
    // Sets the index without touching the codes, so a test can make it disagree with them, for
    // example 1 while three codes are stored.
    void set_index(const std::string& t, std::int64_t index)
    {
        std::lock_guard guard{lock_};
        tables_[t].index = index;
    }

    // Asking for a version creates one: a table without any gets 1000, even if it has no codes.
    // Tests that seed a table and then expect version 1000 rely on this.
    zdr_error_t get_version(std::string_view t, std::int64_t& version) override
    {
        // Counted before the failure check, so refused reads count as well.
        ++version_reads;
        std::lock_guard guard{lock_};
        if (zdr::is_failure(version_failure)) return version_failure;
        auto& tb = tables_[std::string{t}];
        if (!tb.version) tb.version = 1000;
        version = *tb.version;
        return zdr_e_ok;
    }
    zdr_error_t get_index(std::string_view t, std::int64_t& index) override
    {
        ++index_reads;
        std::lock_guard guard{lock_};
        // The lookup may add an empty record to the map, but its index stays unset and the answer
        // is still "not found".
        const auto& tb = tables_[std::string{t}];
        if (!tb.index) return zdr_e_alias_not_found;
        index = *tb.index;
        return zdr_e_ok;
    }
    // Success means that the request was answered, not that the codes exist: unknown and hidden
    // codes go to `not_found`. A hidden code is sorted out first and so uses up no contradiction.
    zdr_error_t find_symbols(std::string_view t, const code_set& codes, code_to_symbol_map& found,
                             code_set& not_found) override
    {
        ++symbol_lookups;
        last_lookup_size = codes.size();
        std::lock_guard guard{lock_};
        const auto& tb = tables_[std::string{t}];
        for (const std::int64_t c : codes) {
            const auto it = tb.symbols.find(c);
            if (it == tb.symbols.end() || hidden_codes.contains(c)) {
                not_found.insert(c);
            } else if (contradictions > 0) {
                --contradictions;
                found.emplace(c, it->second + "-wrong");
            } else {
                found.emplace(c, it->second);
            }
        }
        return zdr_e_ok;
    }
    zdr_error_t find_codes(std::string_view t, const symbol_set& symbols, symbol_to_code_map& found,
                           symbol_set& not_found) override
    {
        ++code_lookups;
        std::lock_guard guard{lock_};
        const auto& tb = tables_[std::string{t}];
        for (const std::string& s : symbols) {
            const auto it = tb.codes.find(s);
            if (it == tb.codes.end()) {
                not_found.insert(s);
            } else if (one_code_for_all) {
                found.emplace(s, 0);
            } else if (contradictions > 0) {
                --contradictions;
                // The wrong code is 1000 too high: s0 with code 0 is answered as 1000. The stored
                // table stays correct.
                found.emplace(s, it->second + 1000);
            } else {
                found.emplace(s, it->second);
            }
        }
        return zdr_e_ok;
    }
    // Known symbols keep their code; a new one takes the current index, or 0 in an empty table,
    // and moves the index up by one. Two new symbols in an empty table therefore get 0 and 1.
    zdr_error_t find_or_create_codes(std::string_view t, const symbol_set& symbols, symbol_to_code_map& out) override
    {
        ++creations;
        std::lock_guard guard{lock_};
        auto& tb = tables_[std::string{t}];
        for (const std::string& s : symbols) {
            auto it = tb.codes.find(s);
            if (it == tb.codes.end()) {
                const std::int64_t code = tb.index.value_or(0);
                tb.index = code + 1;
                it = tb.codes.emplace(s, code).first;
                tb.symbols[code] = s;
            }
            // The comma expression uses up one contradiction and yields the wrong code. As the
            // tables were filled with the right one, a second call for the same symbol returns it.
            out.emplace(s, contradictions > 0 ? (--contradictions, it->second + 1000) : it->second);
        }
        return zdr_e_ok;
    }

private:
    // Guards the tables, since caches may call in from several threads. The plain control fields
    // are set without it, so tests change them while no operation is running.
    std::mutex lock_;
    std::map<std::string, table> tables_;
};

struct SymbolCache : ::testing::Test {
    // Declared before `cache`, which is initialised from it.
    std::shared_ptr<fake_cluster> cluster = std::make_shared<fake_cluster>();
    symbol_cache cache{cluster};

    // Gives symbols s0, s1 and so on the codes 0 to n - 1, which leaves the index at n. The
    // version stays unset until it is first read.
    void seed(const std::string& t, int n)
    {
        for (int i = 0; i < n; ++i) cluster->add(t, "s" + std::to_string(i), i);
    }
};

TEST_F(SymbolCache, LookupsOfAFreshHandle)
{
    symbol_table_handle h{cache, "sides"};
    EXPECT_EQ(h.name(), "sides");
    EXPECT_EQ(h.cached_version(), unset_symbol_version);
    EXPECT_EQ(h.cached_symbols(), 0u);
    // The find functions of a handle look at cached contents alone; a miss is a plain nullopt and
    // causes no request, as the counter below confirms.
    EXPECT_EQ(h.find_code("buy"), std::nullopt);
    EXPECT_EQ(h.find_symbol(0), std::nullopt);
    // The null code and the empty symbol stand for each other, cached or not.
    EXPECT_EQ(h.find_code(""), null_symbol_code);
    EXPECT_EQ(find_symbol_string(h, null_symbol_code), std::string_view{});
    EXPECT_EQ(cluster->version_reads, 0);

    // One record per name, however many handles.
    symbol_table_handle other{cache, "sides"};
    // Both handles refer to the same record, so what one resolves is there for the other to pick
    // up.
    EXPECT_EQ(&other.entry(), &h.entry());
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(SymbolCache, EmptyInputsSendNothing)
{
    symbol_table_handle h{cache, "t"};
    symbol_set not_found;
    // Empty input has to return before the version read, which would otherwise cost a request and
    // could create a version for the table.
    EXPECT_EQ(symbol_cache_resolve_codes(h, {}), zdr_e_ok);
    EXPECT_EQ(symbol_cache_resolve_symbols(h, {}, not_found), zdr_e_ok);
    EXPECT_EQ(symbol_cache_resolve_or_insert_symbols(h, {}), zdr_e_ok);
    EXPECT_EQ(cluster->version_reads + cluster->symbol_lookups + cluster->code_lookups + cluster->creations, 0);
}

TEST_F(SymbolCache, RefreshStoresTheVersionThenFetchesWhatIsMissing)
{
    seed("t", 5);
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(h.cached_version(), 1000);
    EXPECT_EQ(h.cached_symbols(), 5u);
    // The index is 5 and nothing is cached, so codes 0 to 4 go out in a single lookup.
    EXPECT_EQ(cluster->last_lookup_size, 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h.find_code("s" + std::to_string(i)), i);
        EXPECT_EQ(h.find_symbol(i), "s" + std::to_string(i));
    }

    // Unchanged table: a version read and an index read, no lookup.
    const int lookups = cluster->symbol_lookups;
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(cluster->symbol_lookups, lookups);

    // The table grew: only the new codes are asked for.
    cluster->add("t", "s5", 5);
    cluster->add("t", "s6", 6);
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    // The index is now 7 with five symbols cached, leaving codes 5 and 6.
    EXPECT_EQ(cluster->last_lookup_size, 2u);
    EXPECT_EQ(h.find_code("s6"), 6);
}

// The bounded fill takes a table whole when at most `most` codes are missing
// from the record, its version read before its codes, and asks only the
// count of a larger one; what was cached before counts against the bound.
// A table without codes is not asked its version (which the cluster would
// create).
TEST_F(SymbolCache, FillWithinTakesOnlySmallTablesWhole)
{
    seed("small", 5);
    seed("large", 10);
    symbol_table_handle small{cache, "small"};
    // Five codes are missing and the bound is 5: the bound itself is still allowed.
    ASSERT_EQ(symbol_cache_fill_within(small, 5), zdr_e_ok);
    EXPECT_EQ(small.cached_version(), 1000);
    EXPECT_EQ(small.cached_symbols(), 5u);
    EXPECT_EQ(small.find_symbol(4), "s4");
    EXPECT_EQ(cluster->version_reads, 1);
    EXPECT_EQ(cluster->symbol_lookups, 1);
    EXPECT_EQ(cluster->last_lookup_size, 5u);

    symbol_table_handle large{cache, "large"};
    // Ten missing codes exceed 9. The index alone decides this, so neither a version nor a symbol
    // is requested and the record stays untouched.
    ASSERT_EQ(symbol_cache_fill_within(large, 9), zdr_e_ok);
    EXPECT_EQ(large.cached_symbols(), 0u);
    EXPECT_EQ(large.cached_version(), unset_symbol_version);
    EXPECT_EQ(cluster->version_reads, 1);
    EXPECT_EQ(cluster->symbol_lookups, 1);

    // Two codes met since: eight missing, within a bound of 8.
    ASSERT_EQ(symbol_cache_resolve_codes(large, {3, 7}), zdr_e_ok);
    // Ten codes less the two cached leave eight, one too many for 7. With 8 the rest is fetched in
    // one lookup.
    ASSERT_EQ(symbol_cache_fill_within(large, 7), zdr_e_ok);
    EXPECT_EQ(large.cached_symbols(), 2u);
    ASSERT_EQ(symbol_cache_fill_within(large, 8), zdr_e_ok);
    EXPECT_EQ(large.cached_symbols(), 10u);
    EXPECT_EQ(cluster->last_lookup_size, 8u);
    EXPECT_EQ(large.find_symbol(9), "s9");

    // A table the cluster has no codes for: only the count is asked.
    const int versions = cluster->version_reads;
    symbol_table_handle absent{cache, "absent"};
    ASSERT_EQ(symbol_cache_fill_within(absent, 100), zdr_e_ok);
    EXPECT_EQ(absent.cached_symbols(), 0u);
    EXPECT_EQ(cluster->version_reads, versions);
    // The three lookups are the fill of the small table, the two codes resolved for the large one,
    // and its remaining eight.
    EXPECT_EQ(cluster->symbol_lookups, 3);
}

TEST_F(SymbolCache, IndexEqualToTheCachedCountAsksNothing)
{
    cluster->add("t", "a", 0);
    cluster->add("t", "b", 7); // a gap: code 7 with index 8
    symbol_table_handle h{cache, "t"};
    symbol_set not_found;
    ASSERT_EQ(symbol_cache_resolve_symbols(h, {"a", "b"}, not_found), zdr_e_ok);
    // The index now equals the number of cached symbols. The refresh compares these two counts and
    // not the highest code, so it takes the record as complete although code 7 lies above the
    // index.
    cluster->set_index("t", 2);
    const int lookups = cluster->symbol_lookups;
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(cluster->symbol_lookups, lookups);
}

TEST_F(SymbolCache, AbsentTableFillsNothingAndClearsAStaleRecord)
{
    symbol_table_handle h{cache, "gone"};
    // A missing index is treated as an empty table and not as a failure.
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(h.cached_symbols(), 0u);
    EXPECT_EQ(cluster->symbol_lookups, 0);

    seed("t", 3);
    symbol_table_handle t{cache, "t"};
    ASSERT_EQ(symbol_cache_refresh(t), zdr_e_ok);
    ASSERT_EQ(t.cached_symbols(), 3u);
    // An index of 1 against three cached symbols means that the record can't match the table any
    // more, even though its version did not change.
    cluster->set_index("t", 1);
    log_capture capture;
    ASSERT_EQ(symbol_cache_refresh(t), zdr_e_ok);
    // Cleared, version unset; the one remaining code below the index was
    // fetched again.
    EXPECT_EQ(t.cached_symbols(), 1u);
    EXPECT_EQ(t.cached_version(), unset_symbol_version);
    const auto messages = capture.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Symbol table 't' has fewer symbols (1) than cached (3), clearing local cache.");
}

TEST_F(SymbolCache, ChangedVersionClearsAndRefills)
{
    seed("t", 3);
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    ASSERT_EQ(h.find_code("s2"), 2);

    cluster->recreate("t", 2000);
    cluster->add("t", "x", 0);
    cluster->add("t", "s2", 1);
    log_capture capture;
    code_set wanted{1};
    // Version 2000 differs from the cached 1000, so the record is cleared and the table is loaded
    // again. That is why x is cached below although just code 1 was requested, and why s2 moves
    // from 2 to 1.
    ASSERT_EQ(symbol_cache_resolve_codes(h, wanted), zdr_e_ok);
    EXPECT_EQ(h.cached_version(), 2000);
    EXPECT_EQ(h.find_code("x"), 0);
    EXPECT_EQ(h.find_code("s2"), 1);
    EXPECT_EQ(h.find_code("s0"), std::nullopt) << "the old contents are gone";
    EXPECT_EQ(capture.messages().at(0), "Symbol table version changed");
}

TEST_F(SymbolCache, UnchangedVersionTouchesNothing)
{
    seed("t", 2);
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(symbol_cache_resolve_codes(h, {0}), zdr_e_ok);
    // Taken after the first resolve, so that storing the initial version does not enter the
    // comparison.
    const int index_reads = cluster->index_reads;
    ASSERT_EQ(symbol_cache_resolve_codes(h, {1}), zdr_e_ok);
    EXPECT_EQ(cluster->index_reads, index_reads) << "no fill without a version change";
    EXPECT_EQ(h.cached_symbols(), 2u);
}

// Codes met again under the same version are not asked again: the version
// is read each time, only the codes the record lacks go out.
TEST_F(SymbolCache, CodesCachedUnderTheVersionAreNotAskedAgain)
{
    seed("t", 4);
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(symbol_cache_resolve_codes(h, {0, 2}), zdr_e_ok);
    const int versions = cluster->version_reads;
    const int lookups = cluster->symbol_lookups;
    ASSERT_EQ(symbol_cache_resolve_codes(h, {0, 2}), zdr_e_ok);
    EXPECT_EQ(cluster->version_reads, versions + 1);
    EXPECT_EQ(cluster->symbol_lookups, lookups);
    ASSERT_EQ(symbol_cache_resolve_codes(h, {0, 1, 2, 3}), zdr_e_ok);
    EXPECT_EQ(cluster->symbol_lookups, lookups + 1);
    // Codes 0 and 2 are in the record, so 1 and 3 are the two sent.
    EXPECT_EQ(cluster->last_lookup_size, 2u);
    EXPECT_EQ(h.find_symbol(3), "s3");

    // A new version clears the record: every code is asked again.
    cluster->recreate("t", 2000);
    cluster->add("t", "x", 0);
    cluster->add("t", "y", 2);
    log_capture capture;
    ASSERT_EQ(symbol_cache_resolve_codes(h, {0, 2}), zdr_e_ok);
    EXPECT_EQ(h.find_symbol(0), "x");
    EXPECT_EQ(h.find_symbol(2), "y");
}

TEST_F(SymbolCache, PartialFillWarnsAndAsksAgainLater)
{
    seed("t", 4);
    // The index still says 4, so the refresh expects codes 2 and 3 and gets no symbol for them.
    cluster->hidden_codes = {2, 3};
    symbol_table_handle h{cache, "t"};
    log_capture capture;
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(h.cached_symbols(), 2u);
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The text is compared at both ends, which leaves open whether 2 or 3 is named first.
    EXPECT_TRUE(messages[0].starts_with("Could not resolve some symbol codes from symtable 't' while refreshing cache "
                                        "(first one: '"));
    EXPECT_TRUE(messages[0].ends_with("'). Likely concurrent inserts, skipping missing codes for now."));

    cluster->hidden_codes.clear();
    // Nothing records that the two codes failed before. Two cached symbols against an index of 4
    // are enough for the refresh to request them again.
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);
    EXPECT_EQ(cluster->last_lookup_size, 2u);
    EXPECT_EQ(h.cached_symbols(), 4u);
}

TEST_F(SymbolCache, CodesNobodyKnowsAreLoggedNotFailed)
{
    symbol_table_handle h{cache, "t"};
    log_capture capture;
    // The result code gives no hint of an unknown code; a caller finds out through find_symbol.
    // The comparison below also shows that storing the first version logs nothing.
    ASSERT_EQ(symbol_cache_resolve_codes(h, {41}), zdr_e_ok);
    EXPECT_EQ(h.find_symbol(41), std::nullopt);
    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"Could not resolve any symbol codes from symtable 't' (first one: '41')"});
}

TEST_F(SymbolCache, AContradictingPairResetsAndRetriesOnce)
{
    seed("t", 3);
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(symbol_cache_refresh(h), zdr_e_ok);

    // The cache holds s0 = 0; the cluster answers once "s0" = 1000.
    cluster->contradictions = 1;
    symbol_set not_found;
    log_capture capture;
    // The symbol is sent although it is cached, unlike codes in symbol_cache_resolve_codes. The
    // answer 1000 clashes with the cached 0, the record is reset, and the second request brings 0
    // again.
    ASSERT_EQ(symbol_cache_resolve_symbols(h, {"s0"}, not_found), zdr_e_ok);
    EXPECT_EQ(h.find_code("s0"), 0);
    EXPECT_EQ(capture.messages().at(0), "Symbol cache mismatch while inserting mapping for table 't'");

    // A conflict on the retry as well (an answer that contradicts itself) is
    // returned.
    cluster->one_code_for_all = true;
    // Both symbols come back with code 0, so clearing the record can't resolve the clash. The
    // single retry ends in an error and not in a loop.
    EXPECT_EQ(symbol_cache_resolve_symbols(h, {"s1", "s0"}, not_found), zdr_e_internal_local);
}

TEST_F(SymbolCache, ResolveSymbolsReportsTheUnknown)
{
    seed("t", 2);
    symbol_table_handle h{cache, "t"};
    symbol_set not_found;
    // A partly successful lookup returns ok: s1 is cached while the unknown symbol is reported.
    // Resolving must not create it, as the creation count shows.
    ASSERT_EQ(symbol_cache_resolve_symbols(h, {"s1", "nope"}, not_found), zdr_e_ok);
    EXPECT_EQ(not_found, symbol_set{"nope"});
    EXPECT_EQ(h.find_code("s1"), 1);
    EXPECT_EQ(cluster->creations, 0);
}

TEST_F(SymbolCache, FailuresOfTheClusterAreReturned)
{
    symbol_table_handle h{cache, "t"};
    // Each of the four operations reads the version first and passes its failure on. For
    // insert_symbols this means that no code is created in a table whose version is unknown.
    cluster->version_failure = zdr_e_unstable_cluster;
    symbol_set not_found;
    EXPECT_EQ(symbol_cache_refresh(h), zdr_e_unstable_cluster);
    EXPECT_EQ(symbol_cache_resolve_codes(h, {1}), zdr_e_unstable_cluster);
    EXPECT_EQ(symbol_cache_resolve_symbols(h, {"a"}, not_found), zdr_e_unstable_cluster);
    EXPECT_EQ(h.insert_symbols({"a"}), zdr_e_unstable_cluster);
    EXPECT_EQ(cluster->creations, 0);
}

TEST_F(SymbolCache, InsertSymbolsCreatesAndCaches)
{
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(h.insert_symbols({"buy", "sell"}), zdr_e_ok);
    const auto buy = h.find_code("buy");
    const auto sell = h.find_code("sell");
    ASSERT_TRUE(buy && sell);
    // Which of the two gets 0 depends on the order of the set, so the test asks just for different
    // codes.
    EXPECT_NE(*buy, *sell);
    EXPECT_EQ(h.find_symbol(*buy), "buy");

    // A contradicting answer: reset, one more creation, consistent codes.
    cluster->contradictions = 1;
    // The cluster answers buy + 1000, which clashes with the cached code. The second creation
    // request finds the symbol already stored and returns its old code, so no new one is used up.
    ASSERT_EQ(h.insert_symbols({"buy"}), zdr_e_ok);
    EXPECT_EQ(h.find_code("buy"), buy);
}

TEST_F(SymbolCache, BulkLookup)
{
    symbol_table_handle h{cache, "t"};
    ASSERT_EQ(h.insert_symbols({"a", "b"}), zdr_e_ok);
    const std::vector<std::string_view> rows{"a", "", "c", "b", "c"};
    // The -7 marks rows that the lookup leaves alone.
    std::vector<std::int64_t> out(rows.size(), -7);
    symbol_set missing;
    // Of the five rows, "a" and "b" count as found. The empty row receives the null code but is
    // neither counted nor reported, and "c" appears twice in the rows but once in the set.
    EXPECT_EQ(h.find_codes(rows, out, &missing), 2u);
    EXPECT_EQ(missing, symbol_set{"c"});
    EXPECT_EQ(out[0], h.find_code("a"));
    EXPECT_EQ(out[1], null_symbol_code);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(out[3], h.find_code("b"));
}

// What a handle resolved stays visible to it while it lives, whatever other
// handles do to the record meanwhile; the views it handed out stay valid.
TEST_F(SymbolCache, AHandleKeepsWhatItResolved)
{
    seed("t", 2);
    symbol_table_handle pusher{cache, "t"};
    ASSERT_EQ(pusher.insert_symbols({"s0", "s1"}), zdr_e_ok);
    // A view and not a copy: the checks below read the cached text itself after the record has
    // been cleared.
    const std::string_view s1 = *pusher.find_symbol(1);

    // Another handle sees a new version and clears the record.
    cluster->recreate("t", 5000);
    symbol_table_handle other{cache, "t"};
    ASSERT_EQ(symbol_cache_refresh(other), zdr_e_ok);
    EXPECT_EQ(other.find_code("s0"), std::nullopt);

    // The other handle has already emptied the shared record, so this answer comes from the
    // contents that `pusher` still holds on to.
    EXPECT_EQ(pusher.find_code("s0"), 0);
    EXPECT_EQ(s1, "s1");
    // Its next operation brings it to the record's current contents.
    ASSERT_EQ(symbol_cache_refresh(pusher), zdr_e_ok);
    EXPECT_EQ(pusher.find_code("s0"), std::nullopt);
    // Even after `pusher` has moved on to the new contents, the old text has to stay readable,
    // because callers may keep views for as long as the handle lives.
    EXPECT_EQ(s1, "s1");
}

// One thread holding two handles on one table resolves through each of them
// in turn: this never waits on itself.
TEST_F(SymbolCache, OneThreadTwoHandlesOnOneTable)
{
    // launch::async gives the work its own thread. The caller can then give up waiting and report
    // a hang, which it could not do if it ran the operations itself.
    auto run = std::async(std::launch::async, [this] {
        symbol_table_handle a{cache, "t"};
        symbol_table_handle b{cache, "t"};
        EXPECT_EQ(a.insert_symbols({"x"}), zdr_e_ok);
        // `a` is still alive here, so a handle must not keep the record locked between its
        // operations.
        EXPECT_EQ(b.insert_symbols({"y"}), zdr_e_ok);
        // Brings `a` up to date with the symbol that `b` has added since.
        EXPECT_EQ(symbol_cache_refresh(a), zdr_e_ok);
        symbol_set not_found;
        EXPECT_EQ(symbol_cache_resolve_symbols(b, {"x", "y"}, not_found), zdr_e_ok);
        EXPECT_EQ(a.find_code("y"), b.find_code("y"));
        EXPECT_TRUE(a.find_code("x").has_value());
    });
    // A hang guard, not a timing check: the work takes microseconds.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlocked";
    run.get();
}

TEST_F(SymbolCache, EightThreadsResolveOneCodePerSymbol)
{
    constexpr int threads = 8;
    constexpr int symbols = 200;
    std::vector<std::map<std::string, std::int64_t>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                symbol_table_handle h{cache, "shared"};
                symbol_set batch;
                // Neighbouring threads overlap: in round 0, thread 0 takes v0 to v19 and thread 1
                // takes v13 to v32, so both may create v13 to v19 at the same time. The highest
                // number, 91 + 133 + 19 = 243, wraps to 43.
                for (int i = 0; i < 20; ++i) batch.insert("v" + std::to_string((t * 13 + round * 7 + i) % symbols));
                symbol_set missing;
                for (const auto& s : batch)
                    if (!h.find_code(s)) missing.insert(s);
                // Others may have created some of these symbols since the check above; the insert
                // must then return their codes and not new ones. An empty set sends nothing.
                ASSERT_EQ(h.insert_symbols(missing), zdr_e_ok);
                for (const auto& s : batch) {
                    const auto code = h.find_code(s);
                    ASSERT_TRUE(code.has_value()) << s;
                    seen[static_cast<std::size_t>(t)][s] = *code;
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    std::map<std::string, std::int64_t> all;
    std::set<std::int64_t> codes;
    for (const auto& m : seen)
        for (const auto& [s, c] : m) {
            // emplace keeps the first code met for a symbol, and the codes other threads saw are
            // compared with that one.
            const auto [it, inserted] = all.emplace(s, c);
            EXPECT_EQ(it->second, c) << s;
            // Each symbol adds its code once, so the set is smaller than the map exactly when two
            // symbols have the same code.
            if (inserted) codes.insert(c);
        }
    EXPECT_EQ(codes.size(), all.size()) << "two symbols share a code";
}

} // namespace
