// Statements and their expected parse, from the golden files in golden/.
//
// A file is a list of cases:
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
//
// Lines outside a case that are empty or start with "#" are comments. The
// query text is the lines between the header and "----" joined with line
// feeds; so is the expected text up to "====".
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statement_text.hpp"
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

std::string join(const std::vector<std::string>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::vector<golden_case> read_cases(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<golden_case> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.starts_with("#")) continue;
        golden_case c;
        c.file = path.filename().string();
        c.line = number;
        if (line == "statement ok") {
            c.expect_ok = true;
        } else if (line.starts_with("statement error ")) {
            c.expect_ok = false;
            c.error_value = std::stoi(line.substr(16));
        } else if (line.starts_with("query ")) {
            c.through_entry = true;
            c.entry_code = static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 16));
        } else {
            ADD_FAILURE() << c.file << ":" << number << ": not a case header: " << line;
            return cases;
        }
        std::vector<std::string> query;
        while (std::getline(in, line) && line != "----") {
            ++number;
            query.push_back(line);
        }
        ++number;
        std::vector<std::string> expected;
        while (std::getline(in, line) && line != "====") {
            ++number;
            expected.push_back(line);
        }
        ++number;
        c.query = join(query);
        c.expected = join(expected);
        cases.push_back(std::move(c));
    }
    return cases;
}

std::vector<golden_case> all_cases()
{
    std::vector<golden_case> cases;
    const std::filesystem::path folder = std::filesystem::path(ZDR_SOURCE_DIR) / "tests/query/golden";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".test") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto more = read_cases(file);
        cases.insert(cases.end(), more.begin(), more.end());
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
