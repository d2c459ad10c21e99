// One request about one entry, sent to the entry's node with up to three
// attempts (run_entry_attempts, attempts.hpp, with the responsible-node
// chooser): `consume` reads the accepted reply's result (by default: a reply
// that carries content is 0xa3000031). A write (`idempotent` false) is not
// sent again once it may have reached the node.
#pragma once

#include <functional>

#include "zdr/client/routing/attempts.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

using result_consumer = std::function<zdr_error_t(const protocol::result&)>;

[[nodiscard]] zdr_error_t run_entry_request(handle& h, const zdr::id& key, bool idempotent,
                                            const message_builder& build,
                                            const result_consumer& consume = expect_no_content);

} // namespace zdr::client
