// The node doubles' test keys, as a handle that seals its frames needs them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tests/support/node/node_server.hpp"
#include "zdr/protocol/key_text.hpp"
#include "zdr/zdr_api.h"

namespace zdr::bench {

// Sets the cluster's public key and the user's name and secret key.
inline void use_test_keys(zdr_handle_t h, const test::node::test_credentials& creds)
{
    crypto::key_pair cluster;
    cluster.public_bytes = creds.cluster_public_key;
    cluster.public_present = true;
    crypto::key_pair user;
    user.secret_bytes = creds.user_secret_key;
    user.secret_present = true;
    (void)zdr_option_set_cluster_public_key(h, crypto::format_public_key(cluster).c_str());
    (void)zdr_option_set_user_credentials(h, creds.user_name.c_str(), crypto::format_secret_key(user).c_str());
}

} // namespace zdr::bench
