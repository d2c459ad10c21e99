// What a connection's user may ask of the node double.
//
// A connection that authenticated in its handshake as a user the node's
// user store knows (one made by CREATE USER) is held to that user's rights;
// any other connection (none, or a user of the node's own security
// settings) is the cluster's administrator and never restricted.
//
//   super user                       everything
//   disabled, or DENIED (1) held     nothing
//   otherwise an operation below needs its privilege, held by the user
//   (its user-wide privileges) or granted on the entry the request is
//   routed to when this node holds that entry:
//     117 table description           SELECT (2)    the entry
//     110 create table                CREATE (128)  user-wide
//     16, 100 privilege updates       GRANT (512)   the entry
//     47, 29 users and configuration  USER_MANAGE (1024) user-wide
//   operations not listed need nothing.
// A refused operation is answered with kernel error 25 ("access to the entry
// has been denied") and has no effect.
#pragma once

#include "tests/support/node/node_core.hpp"

namespace zdr::test::node {

[[nodiscard]] bool access_allowed(const operation_call& call);

} // namespace zdr::test::node
