/*
 * Drives load_node_config from raw text to result code, message and log line. Accepted text leaves
 * an empty message and no log entry, while a syntax error or a wrong value gives one fixed code
 * and a message that starts with a position or a key path, logged behind a common prefix. Values
 * within the cloud settings are the exception: their key is still named, but their content has to
 * stay out of both outputs. Each test gets its own log capture and default configuration from the
 * fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/json/parse.hpp>

#include "tests/log/log_capture.hpp"
#include "zdr/config/load.hpp"
#include "zdr/json/json.hpp"

namespace {

using zdr::config::load_node_config;
using zdr::config::node_config;

constexpr const char* log_prefix = "cannot deserialize the JSON config received from the server: ";

// Captures at the detailed level so that even minor lines are seen, which gives the check for an
// empty log its force.
class NodeConfigLoad : public ::testing::Test {
protected:
    zdr::test::log_capture log{zdr::log::level::detailed};
    node_config config;

    // Every captured line, for searching.
    std::string all_lines()
    {
        std::string out;
        for (const auto& m : log.messages()) out.append(m).append("\n");
        return out;
    }
};

TEST_F(NodeConfigLoad, ValidReplyReadsWithoutLogging)
{
    const auto r = load_node_config(R"({"local": {"chord": {"bootstrapping_peers": ["10.1.2.3:2836"]}}})", config);
    EXPECT_EQ(r.code, zdr_e_ok);
    EXPECT_TRUE(r.message.empty());
    ASSERT_EQ(config.local.chord.bootstrapping_peers.size(), 1u);
    EXPECT_EQ(config.local.chord.bootstrapping_peers[0].address().to_string(), "10.1.2.3");
    EXPECT_TRUE(log.messages().empty());

    node_config minimal;
    EXPECT_EQ(load_node_config("{}", minimal).code, zdr_e_ok);
    EXPECT_EQ(load_node_config(" \n{}\r\n ", minimal).code, zdr_e_ok);
    EXPECT_TRUE(minimal.local.chord.bootstrapping_peers.empty());
}

TEST_F(NodeConfigLoad, BadValueIsAProtocolMismatchNamingItsKey)
{
    const auto r = load_node_config(R"({"local": {"network": {"listen_on": 5}}})", config);
    EXPECT_EQ(r.code, 0xa3000004u);
    // Made of the key path, the error text, the JSON kind and the failing value; the log line
    // repeats it behind the prefix.
    EXPECT_EQ(r.message, "At key 'local.network.listen_on': Expected a string.\n<number>: 5");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].lvl, zdr::log::level::error);
    EXPECT_EQ(lines[0].message, std::string(log_prefix) + r.message);
}

TEST_F(NodeConfigLoad, FailingValueIsPrintedIndented)
{
    const auto r = load_node_config(R"({"global": {"security": {"block_user_properties": [{"key": 1}]}}})", config);
    EXPECT_EQ(r.code, 0xa3000004u);
    // The value shown is the whole array held by the key, not the element's member that failed, so
    // the expectation prints the array with the same indentation.
    EXPECT_EQ(r.message, "At key 'global.security.block_user_properties': Expected a string.\n"
                         "<JSON array>: " +
                             zdr::json::pretty_print(boost::json::parse(R"([{"key": 1}])"), 4));
}

TEST_F(NodeConfigLoad, TextThatIsNotOneJsonDocument)
{
    struct syntax_case {
        const char* text;
        const char* starts;
    };
    const syntax_case cases[] = {
        {"{\n  \"local\": {,\n}", "At line 2 column 13: "},
        {"not json", "At line 1 column 1: "},
        {"{} {}", "At line 1 column 4: "},
        {"{\"local\": {}", "At line 1 column 13: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        node_config fresh;
        const auto r = load_node_config(c.text, fresh);
        EXPECT_EQ(r.code, 0xa3000004u);
        EXPECT_TRUE(r.message.starts_with(c.starts)) << r.message;
    }
    node_config fresh;
    EXPECT_EQ(load_node_config("", fresh).code, 0xa3000004u);
}

// The document carries cloud credentials: neither a syntax error nor a
// failing value within the cloud settings may put them in a log line or in
// the returned message.
TEST_F(NodeConfigLoad, CredentialsNeverReachTheLogOrTheMessage)
{
    const std::string secret = "wJalrXUtnFEMI-K7MDENG-bPxRfiCYEXAMPLEKEY";
    // The first three fail in the parser and the last three in the reader, so both kinds of
    // failure message are covered.
    const std::string documents[] = {
        // Syntax error after the secret, on the same line and further on.
        R"({"local": {"depot": {"rocksdb": {"cloud": {"aws": {"secret_key": ")" + secret + R"(" ,, }}}}}})",
        "{\"local\": {\"depot\": {\"rocksdb\": {\"cloud\": {\"aws\": {\"secret_key\": \"" + secret + "\"}}}}}, oops}",
        // Syntax error inside the secret's string (a raw control character).
        "{\"aws\": {\"secret_key\": \"" + secret + "\x01\"}}",
        // Well-formed, but the secret sits where a section is expected.
        R"({"local": {"depot": {"rocksdb": {"cloud": {"aws": ")" + secret + R"("}}}}})",
        R"({"local": {"depot": {"rocksdb": {"cloud": {"aws": {"secret_key": [")" + secret + R"("]}}}}}})",
        R"({"local": {"depot": {"rocksdb": {"cloud": {"bucket": {"region": {"k": ")" + secret + R"("}}}}}}})",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        // The capture outlives a loop pass, so earlier lines must go before this document's are
        // searched.
        log.clear();
        node_config fresh;
        const auto r = load_node_config(text, fresh);
        EXPECT_EQ(r.code, 0xa3000004u);
        EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
        const std::string logged = all_lines();
        // Without this, an empty log would satisfy the searches for the secret.
        EXPECT_NE(logged.find(log_prefix), std::string::npos);
        EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
        // Not even a part of it.
        EXPECT_EQ(logged.find("wJalrXUtnFEMI"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("EXAMPLEKEY"), std::string::npos) << logged;
    }
}

TEST_F(NodeConfigLoad, CloudFailureStillNamesItsKey)
{
    const auto r =
        load_node_config(R"({"local": {"depot": {"rocksdb": {"cloud": {"aws": {"secret_key": 5}}}}}})", config);
    // Path and kind stay; the value is withheld even though it is a mere 5, unlike the 5 at
    // local.network.listen_on, which is printed.
    EXPECT_EQ(r.message, "At key 'local.depot.rocksdb.cloud.aws.secret_key': Expected a string.\n<number>: (withheld)");
}

} // namespace
