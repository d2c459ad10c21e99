// Statements and their expected parse, from the golden files directly in
// golden/ (the files of its sub-folders run against node doubles, in
// test_golden_ring.cpp; golden_reader.hpp reads both).
//
//   statement ok                    statement error <query error value>
//   <query text, one or more lines> <query text, zero or more lines>
//   ----                            ----
//   <the record as statement_text>  <the message>
//   ====                            ====
//
//   query <result code, hex>        the query run through the whole query
//   <query text>                    entry (parse, analysis, execution) over
//   ----                            a cluster of the test's own; the answer
//   <the result's message>          is its code and message
//   ====
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statement_text.hpp"
#include "tests/query/golden_reader.hpp"
#include "tests/query/test_host.hpp"
#include "zdr/query/grammar/parse_query.hpp"
#include "zdr/util/error_categories.hpp"

namespace test_golden {

namespace {

struct golden_case {
    std::string file;
    int line = 0;
    bool expect_ok = true;
    bool through_entry = false;
    std::uint32_t entry_code = 0;
    int error_value = 0;
    std::string query;
    std::string expected;
};

std::vector<golden_case> all_cases()
{
    std::vector<golden_case> cases;
    const std::filesystem::path folder = std::filesystem::path(ZDR_SOURCE_DIR) / "tests/query/golden";
    for (const auto& file : zdr::test::golden::files_in(folder)) {
        for (const auto& r : zdr::test::golden::read_file(file, file.filename().string())) {
            golden_case c;
            c.file = r.file;
            c.line = r.line;
            if (!r.error.empty() || r.pending || r.is_directive() || !r.has_expected) {
                ADD_FAILURE() << r.where() << ": not a parse case: " << r.header << " " << r.error;
                continue;
            }
            if (r.header == "statement ok") {
                c.expect_ok = true;
            } else if (r.header.starts_with("statement error ")) {
                c.expect_ok = false;
                c.error_value = std::stoi(r.header.substr(16));
            } else if (r.header.starts_with("query ")) {
                c.through_entry = true;
                c.entry_code = static_cast<std::uint32_t>(std::stoul(r.header.substr(6), nullptr, 16));
            } else {
                ADD_FAILURE() << r.where() << ": not a case header: " << r.header;
                continue;
            }
            c.query = r.text;
            c.expected = r.expected_text();
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

TEST(GoldenStatements, ParseAsRecorded)
{
    const auto cases = all_cases();
    ASSERT_GT(cases.size(), 20u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + "\n" + c.query);
        if (c.through_entry) {
            zdr::test::test_host host;
            const auto outcome = host.run(c.query);
            EXPECT_EQ(static_cast<std::uint32_t>(outcome.code), c.entry_code);
            EXPECT_EQ(outcome.message(), c.expected);
            if (outcome.has_result()) host.release(outcome);
            continue;
        }
        zdr::query::ast::parsed_statement statement;
        std::string message;
        const auto ec =
            zdr::query::grammar::parse_query(c.query.data(), c.query.data() + c.query.size(), statement, message);
        if (c.expect_ok) {
            EXPECT_FALSE(ec.failed()) << ec.message() << "\n" << message;
            if (!ec.failed()) {
                EXPECT_EQ(zdr::test::statement_text(statement), c.expected + "\n");
            }
        } else {
            EXPECT_EQ(ec.category(), zdr::query::query_category());
            EXPECT_EQ(ec.value(), c.error_value);
            EXPECT_EQ(message, c.expected);
        }
    }
}

} // namespace

} // namespace test_golden
