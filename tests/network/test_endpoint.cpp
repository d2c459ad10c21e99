// Cluster URIs, endpoint texts and the resolution of address texts. Only
// addresses and "localhost" are resolved: no lookup leaves the machine.
#include <string>
#include <vector>

#include <boost/system/errc.hpp>
#include <gtest/gtest.h>

#include "tests/log/log_capture.hpp"
#include "zdr/network/endpoint.hpp"

namespace {

using namespace zdr::network;
using boost::asio::ip::make_address;
namespace errc = boost::system::errc;

struct uri_case {
    const char* uri;
    bool parses;
    std::vector<uri_entry> entries;
};

TEST(cluster_uri, Grammar)
{
    const uri_case cases[] = {
        {"zdr://127.0.0.1:2836", true, {{"127.0.0.1", 2836}}},
        {"zdr://[::1]:2836", true, {{"::1", 2836}}},
        {"zdr://::1:2836", false, {}},
        {"zdr://127.0.0.1", false, {}},
        {"zdr://127.0.0.1:", false, {}},
        {"zdr://127.0.0.1:65536", false, {}},
        {"zdr://127.0.0.1:65535", true, {{"127.0.0.1", 65535}}},
        {"zdr://127.0.0.1:02836", true, {{"127.0.0.1", 2836}}},
        {"zdr://127.0.0.1:0000000002836", true, {{"127.0.0.1", 2836}}},
        {"127.0.0.1:2836", false, {}},
        {"ZDR://127.0.0.1:2836", false, {}},
        {"zdr:// 127.0.0.1:2836", true, {{" 127.0.0.1", 2836}}},
        {"zdr://127.0.0.1:2836/extra", true, {{"127.0.0.1", 2836}}},
        {"zdr://127.0.0.1:2836,", true, {{"127.0.0.1", 2836}}},
        {"zdr://a:1,b:2,[fe80::1]:3", true, {{"a", 1}, {"b", 2}, {"fe80::1", 3}}},
        {"zdr://a:1,b", false, {}},
        {"zdr://a:1,b:x", false, {}},
        {"zdr://a:1,:2", true, {{"a", 1}}},
        {"zdr://a:1,[]:2", true, {{"a", 1}}},
        {"zdr://[::1:2836", false, {}},
        {"zdr://", false, {}},
        {"", false, {}},
    };
    for (const uri_case& c : cases) {
        std::vector<uri_entry> entries;
        EXPECT_EQ(parse_uri(c.uri, entries), c.parses) << c.uri;
        if (c.parses) {
            EXPECT_EQ(entries, c.entries) << c.uri;
        }
    }
}

TEST(cluster_uri, Resolution)
{
    const uri_endpoints one = resolve_uri("zdr://127.0.0.1:2836,127.0.0.1:2836");
    EXPECT_FALSE(one.error);
    ASSERT_EQ(one.endpoints.size(), 1u);
    EXPECT_EQ(*one.endpoints.begin(), default_endpoint());

    const uri_endpoints ordered = resolve_uri("zdr://[::1]:1,127.0.0.2:5,127.0.0.1:9,127.0.0.1:3");
    ASSERT_EQ(ordered.endpoints.size(), 4u);
    std::vector<std::string> texts;
    for (const auto& e : ordered.endpoints) texts.push_back(endpoint_to_string(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1:3", "127.0.0.1:9", "127.0.0.2:5", "[::1]:1"}));

    EXPECT_EQ(resolve_uri(nullptr).error, errc::invalid_argument);
    const uri_endpoints bad = resolve_uri("zdr://127.0.0.1");
    EXPECT_EQ(bad.error, errc::invalid_argument);
    EXPECT_TRUE(bad.endpoints.empty());

    const uri_endpoints local = resolve_uri("zdr://localhost:4000");
    EXPECT_FALSE(local.error);
    ASSERT_EQ(local.endpoints.size(), 1u);
    EXPECT_TRUE(local.endpoints.begin()->address().is_loopback());
    EXPECT_EQ(local.endpoints.begin()->port(), 4000);
}

TEST(cluster_uri, UserPartIsWithheld)
{
    const std::pair<const char*, const char*> cases[] = {
        {"zdr://user:pass@host:2836", "zdr://***@host:2836"},
        {"zdr://127.0.0.1:2836", "zdr://127.0.0.1:2836"},
        {"zdr://u:p@ss,w:rd@host:1", "zdr://***@host:1"},
        {"zdr://a:b@h1:1,c:d@h2:2", "zdr://***@h2:2"},
        {"user:pass@host:1", "***@host:1"},
        {"zdr://@h:1", "zdr://***@h:1"},
        {"", ""},
    };
    for (const auto& [uri, shown] : cases) EXPECT_EQ(redact_uri_userinfo(uri), shown) << uri;
}

// Whatever a URI holding a password makes of the grammar, the log never
// shows the user part: not when the URI does not parse, not when its user
// part reads as a host and port that do not resolve.
TEST(cluster_uri, PasswordsNeverReachTheLog)
{
    struct log_case {
        const char* uri;
        std::vector<std::string> starts; // the lines logged, up to the resolver's message
    };
    const log_case cases[] = {
        {"zdr://admin:s3cret@127.0.0.1:2836", {"could not parse uri string zdr://***@127.0.0.1:2836"}},
        {"zdr://admin:s3c,ret@127.0.0.1:x", {"could not parse uri string zdr://***@127.0.0.1:x"}},
        // "admin" and "9876" read as a host and a port.
        {"zdr://admin:9876@127.0.0.1:2836", {"could not resolve ***:***: "}},
        // A host holding the "@": only what follows it shows.
        {"zdr://admin@no-such-host.invalid:2836", {"could not resolve ***@no-such-host.invalid:2836: "}},
        // The second entry is the user part, read up to its "@".
        {"zdr://127.0.0.1:1,admin:9876@h.invalid:2", {"could not resolve ***:***: "}},
    };
    zdr::test::log_capture capture{zdr::log::level::debug};
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.uri);
        capture.clear();
        (void)resolve_uri(c.uri);
        const std::vector<std::string> lines = capture.messages();
        ASSERT_EQ(lines.size(), c.starts.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(c.starts[i])) << lines[i];
            EXPECT_EQ(lines[i].find("admin"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("s3c"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].find("9876"), std::string::npos) << lines[i];
        }
    }
}

TEST(endpoint_text, FormsAndParsing)
{
    EXPECT_EQ(endpoint_to_string(default_endpoint()), "127.0.0.1:2836");
    EXPECT_EQ(endpoint_to_string(default_secondary_endpoint()), "127.0.0.1:3836");
    EXPECT_EQ(endpoint_to_string(tcp_endpoint{make_address("::1"), 2836}), "[::1]:2836");
    EXPECT_EQ(fmt::format("{}", tcp_endpoint{make_address("10.1.2.3"), 7}), "10.1.2.3:7");

    auto [v6, ec6] = parse_endpoint("[::1]:2836");
    EXPECT_FALSE(ec6);
    EXPECT_EQ(v6, (tcp_endpoint{make_address("::1"), 2836}));
    auto [v4, ec4] = parse_endpoint("127.0.0.1:02836");
    EXPECT_FALSE(ec4);
    EXPECT_EQ(v4, default_endpoint());
    for (const char* bad : {"127.0.0.1", "127.0.0.1:2836 ", "::1:2836", "127.0.0.1:99999", ""})
        EXPECT_EQ(parse_endpoint(bad).second, errc::invalid_argument) << bad;

    EXPECT_EQ(resolve_endpoint("", 1).second, errc::invalid_argument);
}

} // namespace
