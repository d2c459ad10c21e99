// Signing in to a ring whose nodes authenticate every connection: a hello
// the nodes cannot authenticate (a wrong secret key, a user they do not
// know, a known user with another user's key) is answered in a way the
// client cannot verify, so zdr_connect reports the failed login, the same
// code and text whichever part of the credentials was wrong, and never the
// secret key. A handle that then signs in with the right key connects.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"
#include "zdr/zdr_api.h"

namespace {

using zdr::test::node::node_cluster;
using zdr::test::node::node_options;
using zdr::test::node::test_credentials;

struct last_error {
    zdr_error_t code = zdr_e_ok;
    std::string message;
};

class secure_login : public ::testing::Test {
protected:
    secure_login()
        : admin{test_credentials::generate("admin")}, trader{test_credentials::generate("trader")}, cluster{options()}
    {}

    node_options options() const
    {
        node_options o;
        o.count = 3;
        o.security = admin.node_side();
        // A second user the nodes know, with a key of its own.
        o.security.users.push_back({trader.user_name, trader.user_public_key});
        return o;
    }

    // Connects a new handle signed in as `user` with `secret`, and keeps
    // what zdr_connect reported.
    last_error connect(const std::string& user, const std::string& secret)
    {
        zdr_handle_t h = nullptr;
        EXPECT_EQ(zdr_open(&h, 0), zdr_e_ok);
        EXPECT_EQ(zdr_option_set_timeout(h, 5000), zdr_e_ok);
        EXPECT_EQ(zdr_option_set_encryption(h, 2), zdr_e_ok);
        EXPECT_EQ(zdr_option_set_cluster_public_key(h, admin.cluster_public_key_text().c_str()), zdr_e_ok);
        EXPECT_EQ(zdr_option_set_user_credentials(h, user.c_str(), secret.c_str()), zdr_e_ok);
        last_error out;
        out.code = zdr_connect(h, cluster.uri().c_str());
        const auto [stored, message] = h->last_error();
        EXPECT_EQ(stored, out.code);
        out.message = message;
        if (out.code == zdr_e_ok) {
            zdr_query_result_t* result = nullptr;
            EXPECT_EQ(zdr_query(h, "SHOW TABLES", &result), zdr_e_ok);
            zdr_release(h, result);
        }
        EXPECT_EQ(zdr_close(h), zdr_e_ok);
        return out;
    }

    test_credentials admin;
    test_credentials trader;
    node_cluster cluster;
};

TEST_F(secure_login, EveryRefusedSignInIsALoginFailureThatNamesNoPart)
{
    const test_credentials stranger = test_credentials::generate("stranger");
    const struct {
        const char* what;
        std::string user;
        std::string secret;
    } cases[] = {
        {"a wrong secret key", "admin", stranger.user_secret_key_text()},
        {"a user the nodes do not know", "stranger", stranger.user_secret_key_text()},
        {"an unknown user with a known user's key", "stranger", admin.user_secret_key_text()},
        {"a known user with another known user's key", "trader", admin.user_secret_key_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const last_error e = connect(c.user, c.secret);
        EXPECT_EQ(e.code, zdr_e_login_failed) << e.message;
        // Nothing tells a wrong key from an unknown user, nor shows the key.
        EXPECT_EQ(e.message, "at zdr_connect: Login failed for the user.");
    }
    for (std::size_t i = 0; i < cluster.size(); ++i) EXPECT_EQ(cluster.node(i).handshakes_completed(), 0u);

    // The same ring lets both users in with their own keys.
    EXPECT_EQ(connect("admin", admin.user_secret_key_text()).code, zdr_e_ok);
    EXPECT_EQ(connect("trader", trader.user_secret_key_text()).code, zdr_e_ok);
}

} // namespace
