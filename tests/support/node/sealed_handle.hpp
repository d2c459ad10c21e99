// A handle's side of the node doubles' sealed channel: encryption on, the
// cluster's public key and the test user, set before it connects.
#pragma once

#include "tests/support/node/node_server.hpp"
#include "zdr/client/handle.hpp"

namespace zdr::test::node {

// Encryption, the cluster's public key and the user's name and secret key,
// in that order; the first refusal is returned.
[[nodiscard]] inline zdr_error_t use_sealed_channel(client::handle& h, const test_credentials& creds)
{
    if (const zdr_error_t e = h.set_encryption(2); e != zdr_e_ok) return e;
    if (const zdr_error_t e = h.set_cluster_public_key(creds.cluster_public_key_text().c_str()); e != zdr_e_ok)
        return e;
    return h.set_user_credentials(creds.user_name.c_str(), creds.user_secret_key_text().c_str());
}

[[nodiscard]] inline zdr_error_t use_sealed_channel(client::handle* h, const test_credentials& creds)
{
    return use_sealed_channel(*h, creds);
}

} // namespace zdr::test::node
