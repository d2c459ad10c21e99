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

#include "tests/query/execution/select_fixture.hpp"
#include "zdr/query/execution/finish_select.hpp"
#include "zdr/query/execution/lookups.hpp"
#include "zdr/query/expression/factories.hpp"

namespace test_lookups {

namespace {

using namespace zdr::query;

// Entries by name; counts every name it is asked for.
class entry_cluster final : public cluster_operations {
public:
    // A name not added here reads as missing, so a test sets up an absent entry by leaving it out.
    std::map<std::string, entry_content> entries;
    // One inner list per read_entries call, in call order: the outer size counts requests, and
    // each list shows which names were asked for and in what order.
    std::vector<std::vector<std::string>> requests;

    zdr_error_t create_table(const table_creation&) override { return zdr_e_not_implemented; }
    zdr_error_t begin_transaction(std::unique_ptr<cluster_transaction>&) override { return zdr_e_not_implemented; }

    // Answers with one entry per name at the same index. A missing name is reported in its own
    // entry's result, while the call as a whole still returns zdr_e_ok.
    zdr_error_t read_entries(std::span<const std::string> names, std::vector<entry_content>& out) override
    {
        // The span only views the caller's strings, so they are copied for checks made after the
        // call.
        requests.emplace_back(names.begin(), names.end());
        // Leftover elements would shift the answers away from the indexes of their names.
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

// Rows are appended in the order given, without sorting, so a test can pass timestamps out of
// order.
std::shared_ptr<timestamped_column> keys(const std::vector<std::pair<std::int64_t, std::string>>& rows)
{
    auto c = make_timestamped_column(result_type::string);
    for (const auto& [second, text] : rows)
        c->append_value_at_end({second, 0}, value_cell::of_bytes(text.data(), text.size()));
    return c;
}

// A null buffer and an empty one both become "", so expectations built on this cannot tell a null
// row from an empty text.
std::vector<std::string> texts(const timestamped_column& c)
{
    std::vector<std::string> out;
    for (const auto& b : std::get<buffer_values>(c.values).values)
        out.emplace_back(b ? std::string(reinterpret_cast<const char*>(b->data()), b->size()) : std::string{});
    return out;
}

TEST(Lookups, TextConversions)
{
    // Leading digits are converted and the rest is ignored, so "42abc" gives 42. At least one
    // digit must come first, and a value that does not fit gives nothing rather than a clamped
    // number.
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
    // Comparing optionals keeps "no value" distinct from a converted 0.
    for (const auto& c : integers) EXPECT_EQ(lookup_int64_of_text(c.text), c.value) << c.text;

    // Unlike the integers, reals take one leading sign, and a number too large becomes infinity
    // instead of nothing: "1e999" gives INFINITY.
    const struct {
        const char* text;
        std::optional<double> value;
    } reals[] = {
        {"1e3x", 1000.0},    {"-2.5", -2.5},           {"+.5", 0.5},        {"5.", 5.0},
        {"inf", INFINITY},   {"-Infinity", -INFINITY}, {"1e999", INFINITY}, {"x1", std::nullopt},
        {".", std::nullopt}, {"+-1", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : reals) EXPECT_EQ(lookup_double_of_text(c.text), c.value) << c.text;
    // Tested apart from the table because NaN is unequal to itself, so EXPECT_EQ would fail even
    // on the right result.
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
    // The key column is a temporary that lives until the end of this full expression, which covers
    // the call. Type 4 gives texts, so the integer entry 7 comes back as "7".
    const auto fetched =
        fetch_lookup_entries(cluster, 4, *keys({{3, "a"}, {1, "b"}, {3, ""}, {2, "a"}, {5, "c"}}), messages);
    ASSERT_EQ(fetched.code, zdr_e_ok);
    ASSERT_EQ(cluster.requests.size(), 1u);
    // The rows name a, b, "", a, c: the second a and the empty key drop out. The names are not in
    // timestamp order, which would put b first.
    EXPECT_EQ(cluster.requests[0], (std::vector<std::string>{"a", "b", "c"}));
    // Rows sorted by timestamp: b (1), a (2), a (3), "" (3, after a), c (5).
    EXPECT_EQ(texts(*fetched.column), (std::vector<std::string>{"7", "x", "x", "", ""}));
    // Three names were read but there are five times: each value is spread back over the rows that
    // named it.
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
    // Both "-5" and "abc" fail and become null, yet the call succeeds and the later row still
    // converts to 7.
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid lookup conversion: '-5' as INT64"}));

    // Emptied so that the next expectation sees only what the second call reports.
    messages.clear();
    const auto as_time = fetch_lookup_entries(cluster, 3, *keys({{1, "num"}}), messages);
    ASSERT_EQ(as_time.code, zdr_e_ok);
    // An integer entry is printed bare, where the text entry above is quoted.
    EXPECT_EQ(messages, (std::vector<std::string>{"Invalid lookup conversion: 7 as TIMESTAMP"}));
}

TEST(Lookups, EmptyKeysReadNothingAndArraysAreRefused)
{
    entry_cluster cluster;
    std::vector<std::string> messages;
    const auto none = fetch_lookup_entries(cluster, 2, *make_timestamped_column(result_type::string), messages);
    ASSERT_EQ(none.code, zdr_e_ok);
    // With no key rows the column has type 5, although type 2 was asked for.
    EXPECT_EQ(none.column->type, 5);
    EXPECT_TRUE(cluster.requests.empty());

    // Here there is a row, but its empty key leaves no name to ask for, so no request is sent
    // either.
    const auto empty_keys = fetch_lookup_entries(cluster, 4, *keys({{1, ""}}), messages);
    ASSERT_EQ(empty_keys.code, zdr_e_ok);
    EXPECT_TRUE(cluster.requests.empty());

    auto arrays = make_timestamped_column(result_type::int64_array);
    std::get<int64_array_values>(arrays->values).push_back({1, 0}, nullptr);
    EXPECT_EQ(fetch_lookup_entries(cluster, 4, *arrays, messages).code, zdr_e_invalid_argument);
}

// A lookup whose key is a literal, or built from literals and $table, is
// read once before the rows are evaluated: one request naming one entry,
// whatever the row count; a key read from the rows is read with the rows.
TEST(Lookups, PerTableConstantKeysArePreparedOnce)
{
    using namespace zdr::test::select_fixture;
    entry_cluster cluster;
    cluster.entries["k"] = bytes("v");
    cluster.entries["p_t"] = integer(7);
    std::vector<std::string> messages;
    // Sums the key rows handed to the reader over its calls. A total of 1 for a table of three
    // rows shows that the key was not repeated per row.
    std::size_t key_rows = 0;
    const table_value_columns::lookup_reader read = [&](std::uint8_t type,
                                                        const std::shared_ptr<timestamped_column>& k) {
        key_rows += k->size();
        lookup_fetch fetched = fetch_lookup_entries(cluster, type, *k, messages);
        // The reader returns just a column, so a failure code has to leave as an exception.
        if (zdr::is_failure(fetched.code)) zdr::throw_api_exception(fetched.code);
        // A member of a local is not moved implicitly on return, hence the explicit move.
        return std::move(fetched.column);
    };
    auto a = int64_column({{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3});
    aggregated_column_map map;
    map.emplace(bare_column_key("t", "a"), a);
    const expression literal_key{std::string("k")};
    // For table t this key evaluates to "p_t", the name of the integer entry above.
    const expression table_key{make_expression_concat_node(expression{std::string("p_")}, identifier("$table"))};
    const std::vector<std::string> tables{"t"};

    EXPECT_TRUE(is_per_table_constant(literal_key));
    EXPECT_TRUE(is_per_table_constant(table_key));
    EXPECT_FALSE(is_per_table_constant(expression{identifier("a")}));
    // The bare $table counts as constant per table, but the same name qualified with a table does
    // not.
    EXPECT_FALSE(is_per_table_constant(expression{identifier("t", "$table")}));

    struct row {
        const char* what;
        expression key;
        std::uint8_t type;
        std::vector<std::vector<std::string>> requests;
    };
    const row rows[] = {
        {"lookup('k')", literal_key, 255, {{"k"}}},
        {"lookup('p_' || $table, INT64)", table_key, 2, {{"p_t"}}},
    };
    for (const row& r : rows) {
        // The cluster and the counter are shared by the cases, so both are reset before each one.
        cluster.requests.clear();
        key_rows = 0;
        std::list<client_function> outputs{output(identifier("a"), 0, "a"),
                                           output(expression{make_expression_lookup_node(r.key, r.type)}, 1, r.what)};
        result_map out;
        ASSERT_EQ(finish_select(out, finish_inputs{outputs, map, tables, nullptr, &read, &messages}), zdr_e_ok)
            << r.what;
        EXPECT_EQ(cluster.requests, r.requests) << r.what;
        EXPECT_EQ(key_rows, 1u) << r.what;
        ASSERT_EQ(out.count("t"), 1u) << r.what;
        // Index 1 is the lookup's output position; position 0 holds column a.
        const auto& looked_up = *out["t"][1].column;
        ASSERT_EQ(looked_up.size(), 3u) << r.what;
        if (r.type == 2) {
            EXPECT_EQ(int64_rows(looked_up), (std::vector<std::int64_t>{7, 7, 7})) << r.what;
        } else {
            EXPECT_EQ(texts(looked_up), (std::vector<std::string>{"v", "v", "v"})) << r.what;
        }
    }

    // The prepared value by key and table: another table's is null, another
    // key is not prepared.
    std::vector<prepared_lookup> prepared;
    table_value_columns columns;
    columns.add("t", "a", a);
    std::list<client_function> outputs{
        output(expression{make_expression_lookup_node(literal_key, 255)}, 0, "lookup('k')")};
    ASSERT_EQ(prepare_lookups(prepared, outputs, columns, read, messages), zdr_e_ok);
    ASSERT_EQ(prepared.size(), 1u);
    // The literal key does not use $table, and its value is found under "$none" although the
    // columns belong to t.
    const auto found = find_prepared_lookup_value(prepared, literal_key, "$none");
    const auto other_table = find_prepared_lookup_value(prepared, literal_key, "u");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(other_table.has_value());
    EXPECT_EQ(std::get<std::string>(found->value), "v");
    // Type -1 marks the null. The optional still holds a value, which separates "prepared, but
    // null for this table" from "not prepared".
    EXPECT_EQ(other_table->type, -1);
    // Only the literal key's lookup was among the outputs given to prepare_lookups, so this key
    // yields an empty optional.
    EXPECT_FALSE(find_prepared_lookup_value(prepared, table_key, "t").has_value());
}

} // namespace

} // namespace test_lookups
