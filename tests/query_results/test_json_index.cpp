// JSON paths over string and blob columns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zdr/query_results/operations/json_index.hpp"

namespace {

using namespace zdr::query;
using namespace std::string_literals;

// Builds a string column with one row per text. Timestamps count down from the number of rows, so
// three rows get 3, 2, 1, and any sorting by time would show up as a changed order.
std::shared_ptr<timestamped_column> strings(const std::vector<std::string>& rows)
{
    auto c = make_timestamped_column(5);
    std::int64_t s = static_cast<std::int64_t>(rows.size());
    for (const auto& r : rows) // descending timestamps: the order must stay
        c->append_value_at_end({s--, 0}, value_cell::of_bytes(r.data(), r.size()));
    return c;
}

std::vector<std::string> texts(const timestamped_column& c)
{
    std::vector<std::string> out;
    for (const auto& b : std::get<buffer_values>(c.values).values)
        out.emplace_back(reinterpret_cast<const char*>(b->data()), b->size());
    return out;
}

// Runs a single row through apply_json_index, starting from a null out that the call has to fill.
// at(0) throws if no row comes back.
std::string select_one(const std::string& row, const json_path& path)
{
    std::shared_ptr<timestamped_column> out;
    apply_json_index(out, strings({row}), path);
    return texts(*out).at(0);
}

TEST(JsonIndex, PathsOverOneDocument)
{
    // In a raw string the backslashes stay, so the document really contains the JSON escapes \"
    // around hi.
    const std::string doc =
        R"({"a": {"b": [10, 20]}, "s": "x", "q": "say \"hi\"", "e": "", "n": null, "t": true, "i": 7})";
    // An object or array result is written compactly, without the source's spaces, and an empty
    // path selects the whole document. A string loses its outer quotes but keeps its escapes. An
    // integer step applies to arrays and a name to objects, so index 0 on the object under "a"
    // finds nothing.
    const struct {
        json_path path;
        std::string text;
    } cases[] = {
        {{"a"s, "b"s, 1}, "20"},
        {{"a"s}, R"({"b":[10,20]})"},
        {{}, R"({"a":{"b":[10,20]},"s":"x","q":"say \"hi\"","e":"","n":null,"t":true,"i":7})"},
        {{"s"s}, "x"},
        {{"q"s}, R"(say \"hi\")"},
        {{"e"s}, ""},
        {{"n"s}, "null"},
        {{"t"s}, "true"},
        {{"i"s}, "7"},
        // Nowhere to go: empty texts.
        {{"a"s, "b"s, "k"s}, ""},
        {{"a"s, 0}, ""},
        {{"a"s, "b"s, 5}, ""},
        {{"a"s, "b"s, -1}, ""},
        {{"missing"s}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(select_one(doc, c.path), c.text) << c.text;

    EXPECT_EQ(select_one("not json", {}), "");
    // The s suffix keeps the literal's full length of three bytes, zero byte included. The
    // trailing byte makes the row unreadable as JSON, so the result is empty and not {}.
    EXPECT_EQ(select_one("{}\0"s, {}), ""); // the zero byte is data after the document
}

TEST(JsonIndex, RowsKeepTheirOrderAndNullRowsTheirHandle)
{
    auto source = strings({R"({"k":1})", "", R"({"k":2})"});
    std::shared_ptr<timestamped_column> out;
    apply_json_index(out, source, {"k"s});
    EXPECT_EQ(out->type, 5);
    EXPECT_EQ(texts(*out), (std::vector<std::string>{"1", "", "2"}));
    const auto& in_rows = std::get<buffer_values>(source->values);
    const auto& out_rows = std::get<buffer_values>(out->values);
    // Compares the handles themselves, not the bytes behind them: the empty row's handle is passed
    // on as it is.
    EXPECT_EQ(out_rows.values[1], in_rows.values[1]);
    EXPECT_EQ(out_rows.timestamps, in_rows.timestamps);
}

// A blob column holds documents as well: its rows are read like texts and
// the result is a string column.
TEST(JsonIndex, BlobColumnsAreDocumentsToo)
{
    auto blobs = make_timestamped_column(1);
    for (const std::string row : {R"({"k":"v"})", R"([1,2])"})
        blobs->append_value_at_end({1, 0}, value_cell::of_bytes(row.data(), row.size()));
    std::shared_ptr<timestamped_column> out;
    apply_json_index(out, blobs, {"k"s});
    EXPECT_EQ(out->type, 5);
    // The second row is an array, where the name "k" leads nowhere, so it yields an empty text but
    // still keeps its row.
    EXPECT_EQ(texts(*out), (std::vector<std::string>{"v", ""}));
}

TEST(JsonIndex, OtherColumnsGiveEmptyTexts)
{
    auto ints = make_timestamped_column(2);
    ints->append_value_at_end({1, 0}, value_cell::of_int64(5));
    ints->append_value_at_end({2, 0}, value_cell::of_int64(6));
    std::shared_ptr<timestamped_column> out;
    // On a string column the empty path would return whole documents; an integer column gives one
    // empty text per row instead.
    apply_json_index(out, ints, {});
    EXPECT_EQ(texts(*out), (std::vector<std::string>{"", ""}));

    // out still holds the two rows of the previous call, so this also checks that old results are
    // not kept and that an empty source gives an empty column.
    apply_json_index(out, make_timestamped_column(5), {});
    EXPECT_TRUE(out->empty());
}

} // namespace
