// lookup(): entry names from key rows, one read per distinct name, and the
// conversions of entry contents. Expected values are worked out by hand
// from the conversion rules.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query/execution/lookups.hpp"

namespace test_lookups {

namespace {

using namespace zdr::query;

// Entries by name; counts every name it is asked for.
class entry_cluster final : public cluster_operations {
public:
    std::map<std::string, entry_content> entries;
    std::vector<std::vector<std::string>> requests;

    zdr_error_t create_table(const table_creation&) override { return zdr_e_not_implemented; }
    zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>&) override { return zdr_e_not_implemented; }

    zdr_error_t read_entries(std::span<const std::string> names, std::vector<entry_content>& out) override
    {
        requests.emplace_back(names.begin(), names.end());
        out.clear();
        for (const std::string& name : names) {
            const auto found = entries.find(name);
            entry_content missing;
            missing.result = zdr_e_alias_not_found;
            out.push_back(found == entries.end() ? missing : found->second);
        }
        return zdr_e_ok;
    }
};

entry_content integer(std::int64_t v)
{
    entry_content c;
    c.result = zdr_e_ok;
    c.integer = true;
    c.value = v;
    return c;
}

entry_content bytes(std::string text)
{
    entry_content c;
    c.result = zdr_e_ok;
    c.bytes = std::move(text);
    return c;
}

std::shared_ptr<timestamped_column> keys(const std::vector<std::pair<std::int64_t, std::string>>& rows)
{
    auto c = make_timestamped_column(result_type::string);
    for (const auto& [second, text] : rows)
        c->append_value_at_end({second, 0}, value_cell::of_bytes(text.data(), text.size()));
    return c;
}

std::vector<std::string> texts(const timestamped_column& c)
{
    std::vector<std::string> out;
    for (const auto& b : std::get<buffer_values>(c.values).values)
        out.emplace_back(b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : std::string{});
    return out;
}

TEST(Lookups, TextConversions)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } integers[] = {
        {"42abc", 42},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt}, // above INT64_MAX
        {"-5", std::nullopt},                  // no sign
        {"+5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : integers) EXPECT_EQ(lookup_int64_of_text(c.text), c.value) << c.text;

    const struct {
        const char* text;
        std::optional<double> value;
    } reals[] = {
        {"1e3x", 1000.0},    {"-2.5", -2.5},           {"+.5", 0.5},        {"5.", 5.0},
        {"inf", INFINITY},   {"-Infinity", -INFINITY}, {"1e999", INFINITY}, {"x1", std::nullopt},
        {".", std::nullopt}, {"+-1", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : reals) EXPECT_EQ(lookup_double_of_text(c.text), c.value) << c.text;
    const auto nan = lookup_double_of_text("NaN(7)");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// Each distinct name is read once in one request; an empty key reads
// nothing; rows keep their key rows' timestamps in timestamp order.
TEST(Lookups, OneReadPerNameAndRowsInTimestampOrder)
{
    entry_cluster cluster;
    cluster.entries["a"] = bytes("x");
    cluster.entries["b"] = integer(7);
    std::vector<std::string> messages;
    const auto fetched =
        fetch_lookup_entries(cluster, 4, *keys({{3, "a"}, {1, "b"}, {3, ""}, {2, "a"}, {5, "c"}}), messages);
    ASSERT_EQ(fetched.code, zdr_e_ok);
    ASSERT_EQ(cluster.requests.size(), 1u);
    EXPECT_EQ(cluster.requests[0], (std::vector<std::string>{"a", "b", "c"}));
    // Rows sorted by timestamp: b (1), a (2), a (3), "" (3, after a), c (5).
    EXPECT_EQ(texts(*fetched.column), (std::vector<std::string>{"7", "x", "x", "", ""}));
    const auto& times = std::get<buffer_values>(fetched.column->values).timestamps;
    ASSERT_EQ(times.size(), 5u);
    EXPECT_EQ(times[0].tv_sec, 1);
    EXPECT_EQ(times[4].tv_sec, 5);
    EXPECT_TRUE(messages.empty()); // a missing entry is no conversion failure
}

TEST(Lookups, OneMessageForTheFirstFailedConversion)
{
    entry_cluster cluster;
    cluster.entries["neg"] = bytes("-5");
    cluster.entries["abc"] = bytes("abc");
    cluster.entries["num"] = integer(7);
    std::vector<std::string> messages;
    const auto as_int = fetch_lookup_entries(cluster, 2, *keys({{1, "neg"}, {2, "abc"}, {3, "num"}}), messages);
    ASSERT_EQ(as_int.code, zdr_e_ok);
    const auto& values = std::get<int64_values>(as_int.column->values).values;
    EXPECT_EQ(std::vector<std::int64_t>(values.begin(), values.end()),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::min(), 7}));
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid lookup conversion: '-5' as INT64"}));

    messages.clear();
    const auto as_time = fetch_lookup_entries(cluster, 3, *keys({{1, "num"}}), messages);
    ASSERT_EQ(as_time.code, zdr_e_ok);
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid lookup conversion: 7 as TIMESTAMP"}));
}

TEST(Lookups, EmptyKeysReadNothingAndArraysAreRefused)
{
    entry_cluster cluster;
    std::vector<std::string> messages;
    const auto none = fetch_lookup_entries(cluster, 2, *make_timestamped_column(result_type::string), messages);
    ASSERT_EQ(none.code, zdr_e_ok);
    EXPECT_EQ(none.column->type, 5);
    EXPECT_TRUE(cluster.requests.empty());

    const auto empty_keys = fetch_lookup_entries(cluster, 4, *keys({{1, ""}}), messages);
    ASSERT_EQ(empty_keys.code, zdr_e_ok);
    EXPECT_TRUE(cluster.requests.empty());

    auto arrays = make_timestamped_column(result_type::int64_array);
    std::get<int64_array_values>(arrays->values).push_back({1, 0}, nullptr);
    EXPECT_EQ(fetch_lookup_entries(cluster, 4, *arrays, messages).code, zdr_e_invalid_argument);
}

} // namespace

} // namespace test_lookups
