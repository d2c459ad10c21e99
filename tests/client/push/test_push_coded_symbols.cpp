// Symbol columns pushed as codes with their texts against three node
// doubles: the rows stored are the ones the string column of the same texts
// stores, whatever the target's symbol table, and a text the checks refuse is
// refused as in the string column.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/push/connected_ring.hpp"
#include "tests/support/node/node_server.hpp"
#include "tests/support/node/ops_push.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/client/metadata/symbol_cache.hpp"
#include "zdr/client/push/batch_push.hpp"
#include "zdr/client/requests/named_id.hpp"
#include "zdr/client/tables/table_operations.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/zdr_api.h"

namespace {

using namespace zdr;
namespace node = zdr::test::node;

constexpr std::int64_t coded_null = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t one_hour = 3600000;

// The texts of the rows by row: row r holds texts[r % 7] (the empty text and
// the null row included), one row a second from 2024-05-01, or the rows in
// reverse time order.
const std::vector<std::optional<std::string>> row_texts = {"buy", "sell", std::nullopt, "b\xc3\xa9", "", "buy", "x"};
constexpr std::size_t coded_rows = 5000;

std::optional<std::string> text_of_row(std::size_t r)
{
    const auto& t = row_texts[r % row_texts.size()];
    if (!t || t->empty()) return std::nullopt; // the empty text is stored as null
    return t;
}

class push_coded_symbols : public zdr::test::connected_ring {
protected:
    // ($timestamp, side, n INT64); side a symbol column of `symtable`, or a
    // string column without one.
    void create(const std::string& name, const char* symtable)
    {
        const client::column_info_text columns[] = {
            {"$timestamp", 3, nullptr}, {"side", symtable ? 5 : 4, symtable}, {"n", 2, nullptr}};
        ASSERT_EQ(client::create_table(*h, make_entry_id(name), one_hour, 0, columns, false), zdr_e_ok);
    }

    // The codes `symtable` gives the texts (created where missing).
    std::vector<std::int64_t> codes_in(const char* symtable, const std::vector<std::string>& texts)
    {
        auto t = client::symbol_table_handle_init(*h, symtable);
        client::symbol_set wanted;
        for (const auto& s : texts) wanted.insert(s);
        EXPECT_EQ(t.insert_symbols(wanted), zdr_e_ok);
        std::vector<std::int64_t> out;
        for (const auto& s : texts) out.push_back(t.find_code(s).value_or(-1));
        return out;
    }

    // Every stored row as (seconds, n, side's text or none), by time; the
    // codes read through `symtable`, a string column as it is.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::optional<std::string>>> stored(const std::string& table,
                                                                                           const char* symtable)
    {
        std::optional<client::symbol_table_handle> t;
        if (symtable != nullptr) {
            t.emplace(client::symbol_table_handle_init(*h, symtable));
            EXPECT_EQ(client::symbol_cache_refresh(*t), zdr_e_ok);
        }
        std::vector<std::tuple<std::int64_t, std::int64_t, std::optional<std::string>>> out;
        for (std::size_t i = 0; i < cluster.size(); ++i)
            for (const node::pushed_row& r : node::pushed_rows(cluster.node(i).core(), table)) {
                std::optional<std::string> side;
                if (const auto* code = std::get_if<std::int64_t>(&r.cells.at(0)); code && *code != coded_null) {
                    const auto s = t ? t->find_symbol(*code) : std::nullopt;
                    side = s ? std::string{*s} : std::string{"<unknown code>"};
                } else if (const auto* text = std::get_if<std::string>(&r.cells.at(0)); text && !text->empty()) {
                    side = *text;
                }
                out.emplace_back(r.seconds, std::get<std::int64_t>(r.cells.at(1)), side);
            }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// One push of the rows: side as codes with their texts, or as texts.
struct side_push {
    std::vector<zdr_timespec_t> ts;
    std::vector<std::int64_t> n, codes;
    std::vector<zdr_string_t> texts;
    std::vector<client::coded_symbol_entry> dictionary;
    std::vector<zdr_exp_batch_push_column_t> columns;
    zdr_exp_batch_push_table_t table{};
    client::coded_symbol_column coded;

    // `code_of[k]`: the code of row_texts[k] in the source's symbol table.
    side_push(const char* name, const std::vector<std::int64_t>& code_of, bool reversed, bool as_codes)
    {
        for (std::size_t i = 0; i < coded_rows; ++i) {
            const std::size_t r = reversed ? coded_rows - 1 - i : i;
            ts.push_back({1714521600 + static_cast<std::int64_t>(r), 0});
            n.push_back(static_cast<std::int64_t>(r));
            const auto& t = row_texts[r % row_texts.size()];
            codes.push_back(t ? code_of[r % row_texts.size()] : coded_null);

            texts.push_back(t ? zdr_string_t{t->data(), t->size()} : zdr_string_t{nullptr, 0});
        }
        for (std::size_t k = 0; k < row_texts.size(); ++k)
            if (row_texts[k] && code_of[k] != coded_null &&
                std::none_of(dictionary.begin(), dictionary.end(), [&](const auto& e) { return e.code == code_of[k]; }))
                dictionary.push_back({code_of[k], *row_texts[k]});
        columns = {{"side", as_codes ? zdr_column_type_int64 : zdr_column_type_string,
                    as_codes ? static_cast<const void*>(codes.data()) : static_cast<const void*>(texts.data())},
                   {"n", zdr_column_type_int64, n.data()}};
        table.name = name;
        table.data = {coded_rows, columns.size(), ts.data(), columns.data()};
        coded = {0, 0, dictionary};
    }
};

// The push's code and message (empty when it passed).
std::pair<zdr_error_t, std::string> push_coded(zdr_handle_t h, side_push& p)
{
    try {
        const zdr_exp_batch_options_t options{zdr_exp_batch_push_transactional, 0};
        const zdr_error_t e = client::exp_batch_push(*h, options, {&p.table, 1}, nullptr, {&p.coded, 1});
        return {e, ""};
    } catch (const api_exception& e) {
        return {e.code(), e.message()};
    }
}

TEST_F(push_coded_symbols, rows_stored_are_the_texts_whatever_the_targets_symbol_table)
{
    // The source's codes of the texts, the empty text's the null code; or
    // the empty text with a code of its own (whose rows are null all the
    // same, so that the codes are not the target's).
    std::vector<std::string> named;
    for (const auto& t : row_texts)
        if (t && !t->empty()) named.push_back(*t);
    const std::vector<std::int64_t> source = codes_in("cs_source", named);
    std::vector<std::int64_t> code_of, code_of_with_empty;
    for (std::size_t k = 0, m = 0; k < row_texts.size(); ++k) {
        const bool text = row_texts[k] && !row_texts[k]->empty();
        code_of.push_back(text ? source[m] : coded_null);
        code_of_with_empty.push_back(text ? source[m] : row_texts[k] ? 977 : coded_null);
        if (text) ++m;
    }
    // Another symbol table whose codes of the same texts differ: it holds
    // other symbols first.
    (void)codes_in("cs_other", {"first", "second", "third"});

    struct target_case {
        const char* what;
        const char* table;
        const char* symtable; // null: a string column
        bool reversed;
        bool empty_text_coded;
    };
    const target_case cases[] = {
        {"the source's symbol table", "cs_same", "cs_source", false, false},
        {"the source's symbol table, rows out of time order", "cs_same_reversed", "cs_source", true, false},
        {"the source's symbol table, the empty text coded", "cs_same_empty", "cs_source", false, true},
        {"another symbol table", "cs_another", "cs_other", false, false},
        {"a symbol table new to the cluster", "cs_fresh", "cs_fresh_symbols", true, true},
        {"a string column", "cs_string", nullptr, false, true},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.what);
        create(c.table, c.symtable);
        side_push p{c.table, c.empty_text_coded ? code_of_with_empty : code_of, c.reversed, true};
        const auto [code, message] = push_coded(h, p);
        ASSERT_EQ(code, zdr_e_ok) << message;
        const auto rows_stored = stored(c.table, c.symtable);
        ASSERT_EQ(rows_stored.size(), coded_rows);
        for (std::size_t r = 0; r < coded_rows; ++r) {
            const auto& [seconds, n, side] = rows_stored[r];
            ASSERT_EQ(seconds, 1714521600 + static_cast<std::int64_t>(r));
            ASSERT_EQ(n, static_cast<std::int64_t>(r));
            ASSERT_EQ(side, text_of_row(r)) << "row " << r;
        }
    }
    // The codes went as they were where they are the target's: the source's
    // symbol table holds no new symbol.
    auto t = client::symbol_table_handle_init(*h, "cs_source");
    ASSERT_EQ(client::symbol_cache_refresh(t), zdr_e_ok);
    EXPECT_EQ(t.cached_symbols(), named.size() - 1); // "buy" twice
}

// A text that is not UTF-8, in place of "sell": refused with the code and
// message the string column of the same texts gets, and nothing stored.
TEST_F(push_coded_symbols, a_text_the_checks_refuse_is_refused_as_in_the_string_column)
{
    create("cs_bad", "cs_bad_symbols");
    std::vector<std::int64_t> code_of = {11, 12, coded_null, 13, 14, 11, 15};
    side_push coded{"cs_bad", code_of, false, true};
    side_push texts{"cs_bad", code_of, false, false};
    static const char bad[] = {'\xc3', '('};
    for (auto& e : coded.dictionary)
        if (e.code == 12) e.text = {bad, sizeof bad};
    for (std::size_t r = 1; r < coded_rows; r += row_texts.size()) texts.texts[r] = {bad, sizeof bad};

    const auto [code, message] = push_coded(h, coded);
    EXPECT_EQ(code, zdr_e_invalid_argument);
    EXPECT_EQ(zdr_exp_batch_push_with_options(h, zdr_exp_batch_push_transactional, &texts.table, nullptr, 1), code);
    const std::string expected = h->last_error().second;
    EXPECT_NE(message, "");
    EXPECT_NE(expected.find(message), std::string::npos) << expected << " / " << message;
    EXPECT_TRUE(stored("cs_bad", "cs_bad_symbols").empty());
}

} // namespace
