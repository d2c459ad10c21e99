// Symbol codes of result columns (rows and partial states) collected,
// resolved through the symbol-table cache and decoded into texts.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/query_results/column/symbol_decoding.hpp"
#include "zdr/query_results/column/timestamped_column.hpp"

namespace {

using namespace zdr::query;
using namespace zdr::client;
namespace agg = zdr::aggregation;

// A symbol table of the cluster that knows a fixed set of codes.
class fixed_symbols final : public symbol_table_remote {
public:
    std::map<std::int64_t, std::string> symbols{{1, "BUY"}, {2, "SELL"}};
    std::vector<std::size_t> batch_sizes;

    zdr_error_t get_version(std::string_view, std::int64_t& version) override
    {
        version = 1;
        return zdr_e_ok;
    }
    zdr_error_t get_index(std::string_view, std::int64_t& index) override
    {
        index = 3;
        return zdr_e_ok;
    }
    zdr_error_t find_symbols(std::string_view, const code_set& codes, code_to_symbol_map& found,
                             code_set& not_found) override
    {
        batch_sizes.push_back(codes.size());
        for (std::int64_t c : codes) {
            if (const auto s = symbols.find(c); s != symbols.end())
                found.emplace(c, s->second);
            else
                not_found.insert(c);
        }
        return zdr_e_ok;
    }
    zdr_error_t find_codes(std::string_view, const symbol_set&, symbol_to_code_map&, symbol_set&) override
    {
        return zdr_e_ok;
    }
    zdr_error_t find_or_create_codes(std::string_view, const symbol_set&, symbol_to_code_map&) override
    {
        return zdr_e_ok;
    }
};

struct SymbolDecoding : ::testing::Test {
    std::shared_ptr<fixed_symbols> remote = std::make_shared<fixed_symbols>();
    symbol_cache cache{remote};
    symbol_table_handle sides{cache, "sides"};

    // The three passes of a SELECT over one column.
    void decode(timestamped_column& c)
    {
        code_set pending;
        c.collect_symbol_codes(sides, pending);
        ASSERT_EQ(symbol_cache_resolve_codes(sides, pending), zdr_e_ok);
        c.decode_symbols(sides);
    }

    static std::vector<std::string> texts(const timestamped_column& c)
    {
        std::vector<std::string> out;
        for (const auto& b : std::get<buffer_values>(c.values).values)
            out.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
        return out;
    }
};

TEST_F(SymbolDecoding, RowsBecomeTextsOncePerCode)
{
    timestamped_column c{2};
    for (std::int64_t code : std::vector<std::int64_t>{1, 2, 1, int64_null, 7, 1})
        c.append_value_at_end({code, 0}, value_cell::of_int64(code));
    code_set pending;
    c.collect_symbol_codes(sides, pending);
    EXPECT_EQ(pending.size(), 3u); // 1, 2 and 7; never the null code
    ASSERT_EQ(symbol_cache_resolve_codes(sides, pending), zdr_e_ok);
    c.decode_symbols(sides);

    EXPECT_EQ(c.type, 5);
    EXPECT_EQ(texts(c), (std::vector<std::string>{"BUY", "SELL", "BUY", "", "", "BUY"}));
    const auto& rows = std::get<buffer_values>(c.values);
    EXPECT_NE(rows.values[0], rows.values[2]); // a buffer per row
    EXPECT_EQ(rows.timestamps[1].tv_sec, 2);
    // A decoded column has no codes left.
    EXPECT_THROW(c.decode_symbols(sides), std::bad_variant_access);
}

TEST_F(SymbolDecoding, EmptyAndAllNullColumns)
{
    timestamped_column empty{2};
    decode(empty);
    EXPECT_EQ(empty.type, 5);
    EXPECT_EQ(empty.values.index(), handle_storage);

    timestamped_column nulls{2};
    nulls.append_value_at_end({1, 0}, value_cell::null());
    code_set pending;
    nulls.collect_symbol_codes(sides, pending);
    EXPECT_TRUE(pending.empty());
    nulls.decode_symbols(sides);
    EXPECT_EQ(texts(nulls), (std::vector<std::string>{""}));
}

TEST_F(SymbolDecoding, PartialStatesAreDecodedWithTheRows)
{
    timestamped_column c{2, 0};
    agg::value_counts<std::int64_t> counts{{1, 3}, {int64_null, 1}, {9, 2}};
    c.states.insert_multi({1, 0}, agg::make_partial<agg::alt::counts_int64>(counts));
    c.states.insert_multi({2, 0},
                          agg::make_partial<agg::alt::int64_point>(agg::data_point<std::int64_t>{{5, 0}, 2, 1}));
    agg::adjacent_count_record<std::int64_t> adjacent;
    adjacent.count = 4;
    adjacent.first = 1;
    adjacent.last = 2;
    adjacent.changes = 3;
    c.states.insert_multi({3, 0}, agg::make_partial<agg::alt::adjacent_int64>(adjacent));
    c.states.insert_multi({4, 0}, agg::make_invalid());
    decode(c);

    auto it = c.states.begin();
    const auto& map = std::get<agg::alt::counts_bytes>(it->second);
    // The null code and the unknown 9 both give the empty text: one entry.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(agg::make_shared_bytes(std::string_view{"BUY"})), 3);
    EXPECT_TRUE(map.contains(agg::make_shared_bytes(std::string_view{})));
    ++it;
    const auto& point = std::get<agg::alt::symbol_point>(it->second);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(point.value->data()), point.value->size()), "SELL");
    EXPECT_EQ(point.timestamp.tv_sec, 5);
    ++it;
    const auto& record = std::get<agg::alt::adjacent_bytes>(it->second);
    EXPECT_EQ(record.count, 4);
    EXPECT_EQ(record.changes, 3);
    EXPECT_EQ(record.last->size(), 4u);
    ++it;
    EXPECT_EQ(it->second.tag(), agg::alt::invalid);
}

} // namespace
