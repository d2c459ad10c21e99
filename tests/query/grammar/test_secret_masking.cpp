// A syntax-error report never copies key material: in statements that manage
// users every quoted literal after the user names is masked, and anywhere a
// key-shaped token is;
// the caret still points at the right place of the masked line.
#include <string>
#include <vector>

#include <boost/spirit/home/support/info.hpp>
#include <gtest/gtest.h>

#include "zdr/query/grammar/lexical/report_parse_error.hpp"
#include "zdr/query/grammar/lexical/secret_literals.hpp"

namespace test_secret_masking {

namespace {

using zdr::query::grammar::find_secret_spans;
using zdr::query::grammar::report_parse_error;
using zdr::query::grammar::secret_span;

// A key text: "S" and the Base64 text of 32 bytes.
const std::string key = "S+ivcpCTwHwH/tI35Osw11DnH/TMaGn+6asL9g6qasxo=";

std::string report(const std::string& text, std::size_t position)
{
    std::string message;
    report_parse_error(message, "L", text.data(), text.data() + text.size(), text.data() + position,
                       boost::spirit::info("unused"));
    return message;
}

TEST(SecretMasking, UserStatementsHideEveryLiteralButTheUserNames)
{
    const std::string text = "CREATE USER 'bob' WITH KEY '" + key + "' x";
    EXPECT_EQ(report(text, 75), "At line 1: expected L.\nCREATE USER 'bob' WITH KEY '***' x\n"
                                "                                 ^");
    // A failure inside the secret points at its mask.
    EXPECT_EQ(report(text, 38), "At line 1: expected L.\nCREATE USER 'bob' WITH KEY '***' x\n"
                                "                            ^");
    // Before the literals the caret does not move.
    EXPECT_EQ(report(text, 7), "At line 1: expected L.\nCREATE USER 'bob' WITH KEY '***' x\n       ^");

    // Any case, any white space; the key need not have the key shape.
    const std::string alter = "  alter\tUser \"bob\" SET KEY 'not-a-key-but-secret' oops";
    EXPECT_NE(report(alter, alter.size()).find("alter\tUser \"bob\" SET KEY '***' oops\n"), std::string::npos);
}

TEST(SecretMasking, UserPropertyValuesNeverShowInASyntaxError)
{
    // The error lies after the value: the value is masked on the line shown.
    const std::string text = "SET USER_PROPERTY api_token = 'hunter2-secret' ,, x";
    const std::string message = report(text, 47);
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    EXPECT_EQ(message,
              "At line 1: expected L.\nSET USER_PROPERTY api_token = '***' ,, x\n" + std::string(36, ' ') + "^");
}

TEST(SecretMasking, LiteralsSpanningLinesAndUnterminatedLiterals)
{
    // The literal opened on line 1 is still secret on line 2.
    const std::string split = "ALTER USER 'bob' KEY 'S+ivcpCT\nwHwH/tI35' garbage";
    EXPECT_EQ(report(split, split.size() - 7), "At line 2: expected L.\n***' garbage\n     ^");
    // Unterminated: secret to the end of the text, caret after the mask.
    const std::string open = "create user 'bob' key '" + key;
    EXPECT_EQ(report(open, open.size()), "At line 1: expected L.\ncreate user 'bob' key '***\n"
                                         "                          ^");
}

TEST(SecretMasking, KeyShapedTokensInAnyStatement)
{
    const std::string quoted = "PUT STRING k '" + key + "' x";
    EXPECT_EQ(report(quoted, quoted.size() - 1), "At line 1: expected L.\nPUT STRING k '***' x\n                   ^");
    const std::string bare = "SELECT " + key + " FROM";
    EXPECT_EQ(report(bare, bare.size()), "At line 1: expected L.\nSELECT *** FROM\n               ^");
    // Other literals of other statements are shown as written.
    const std::string plain = "SELECT 'hello', \"Col\" x";
    EXPECT_EQ(report(plain, 22), "At line 1: expected L.\n" + plain + "\n" + std::string(22, ' ') + "^");
}

TEST(SecretMasking, SpansOfKeyShapedTokens)
{
    struct row {
        std::string text;
        std::vector<secret_span> spans;
    };
    const std::string public_key = "PABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=";
    const std::vector<row> rows = {
        {"x " + key, {{2, 47}}},
        {"'" + public_key + "'", {{1, 46}}},
        {"x" + key, {}},                           // glued to more Base64 characters: not a token of its own
        {key.substr(0, 44) + "A", {}},             // no padding
        {"T" + key.substr(1), {}},                 // neither S nor P
        {"create user 'a\\'b' x 'c'", {{22, 23}}}, // an escaped quote stays inside
        {"alter user 'a', \"b\" set key 'k'", {{29, 30}}},
        {"create user 'a' 'b'", {{17, 18}}},       // no comma: the second literal is no name
        {"create user '" + key + "'", {{13, 58}}}, // a key-shaped name is still masked
        {"drop user 'a'", {}},
        // User property values may be credentials: every literal is secret.
        {"set user_property token = 'hunter2'", {{27, 34}}},
        {"SET  User_Property \"k\" = 'v', b = 'w'", {{20, 21}, {26, 27}, {35, 36}}},
        {"show user_property 'k'", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(find_secret_spans(r.text), r.spans) << r.text;
}

} // namespace

} // namespace test_secret_masking
