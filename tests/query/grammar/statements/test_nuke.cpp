// NUKE BUCKET: texts to records, and the label and caret of every refused
// text.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/query/grammar/statements/statement_test_support.hpp"

namespace test_nuke {

namespace {

using zdr::query::ast::parsed_nuke;
using zdr::test::table_statements::parse_as;

TEST(Nuke, Records)
{
    // The members are the id, the table name and the offset; the form that was not written leaves
    // its own at "" or 0. An offset ends at the first non-digit, so 5FROM gives 5. The lowest
    // offset comes from numeric_limits because C++ has no literal for it: the minus is applied to
    // a number already too large for int64.
    const std::vector<std::pair<std::string, parsed_nuke>> rows = {
        {"nuke Bucket with Id 'b1'", {"b1", "", 0}},
        {"NUKE BUCKET WITH ID''", {"", "", 0}},
        {"NUKE BUCKET WITH ID 'a\\'b'", {"a'b", "", 0}},
        {"NUKE BUCKET WITH OFFSET 5FROM TABLE t", {"", "t", 5}},
        {"NUKE BUCKET WITH OFFSET 007 FROM TABLE \"my t\";", {"", "my t", 7}},
        {"NUKE BUCKET WITH OFFSET -9223372036854775808 FROM TABLE t",
         {"", "t", std::numeric_limits<std::int64_t>::min()}},
        {"NUKE BUCKET WITH OFFSET +9223372036854775807 FROM TABLE t",
         {"", "t", std::numeric_limits<std::int64_t>::max()}},
    };
    // Whole records are compared, so a value left in a member of the other form fails too.
    for (const auto& [text, expected] : rows) EXPECT_EQ(parse_as<parsed_nuke>(text), expected) << text;
}

TEST(Nuke, Refusals)
{
    // A sign must touch its digits: "+ 5" is refused at the sign, column 24. An unclosed id is
    // reported at the end of the text, 22, and an empty quoted table name behind its opening
    // quote, 38.
    zdr::test::table_statements::expect_refusals({
        {"NUKE BUCKETS WITH ID 'b'", "BUCKET", 5},
        {"NUKE BUCKET ID 'b'", "WITH", 12},
        // The choice of ID or OFFSET and the text after ID are reported
        // just behind the word before them.
        {"NUKE BUCKET WITH IDX 'b'", "ID or OFFSET", 16},
        {"NUKE BUCKET WITH ID", "id", 19},
        {"NUKE BUCKET WITH ID  b", "id", 19},
        {"NUKE BUCKET WITH ID 'b", "id", 22},
        {"NUKE BUCKET WITH OFFSET 9223372036854775808 FROM TABLE t", "offset", 24},
        {"NUKE BUCKET WITH OFFSET + 5 FROM TABLE t", "offset", 24},
        {"NUKE BUCKET WITH OFFSET x FROM TABLE t", "offset", 24},
        {"NUKE BUCKET WITH OFFSET 5 TABLE t", "FROM", 26},
        {"NUKE BUCKET WITH OFFSET 5 FROM t", "TABLE", 31},
        {"NUKE BUCKET WITH OFFSET 5 FROM TABLE", "table_name", 36},
        {"NUKE BUCKET WITH OFFSET 5 FROM TABLE \"\"", "table_name", 38},
        {"NUKE BUCKET WITH ID 'b' FROM TABLE t", "end of input and ';'", 24},
    });
}

} // namespace

} // namespace test_nuke
