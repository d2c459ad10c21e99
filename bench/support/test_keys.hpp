// The node doubles' test keys, as a handle that seals its frames needs them.
#pragma once

#include <string>

#include "tests/support/node/node_server.hpp"
#include "zdr/zdr_api.h"

namespace zdr::bench {

// Sets the cluster's public key and the user's name and secret key.
inline void use_test_keys(zdr_handle_t h, const test::node::test_credentials& creds)
{
    (void)zdr_option_set_cluster_public_key(h, creds.cluster_public_key_text().c_str());
    (void)zdr_option_set_user_credentials(h, creds.user_name.c_str(), creds.user_secret_key_text().c_str());
}

} // namespace zdr::bench
