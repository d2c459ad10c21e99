// One request about one entry, sent to the entry's node with up to three
// attempts, and the common handling of its answer.
//
// Steps: an invalid handle gives 0xc200001c; a handle without a ring
// reconnects first (0xd200001b when it cannot); the attempt loop sends the
// request (attempts.hpp); a failed loop gives its error with the local
// origin. A single carrier reply is traced; its failed result gives that
// error with the remote origin; otherwise `consume` reads the result (by
// default: a reply that carries content is 0xa3000031). Any other answer
// resets the handle's cluster state and gives the unexpected-reply code.
#pragma once

#include <functional>

#include "zdr/client/routing/attempts.hpp"
#include "zdr/protocol/result.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {

using result_consumer = std::function<zdr_error_t(const protocol::result&)>;

// The default consumer: success without content.
[[nodiscard]] zdr_error_t expect_no_content(const protocol::result& r) noexcept;

[[nodiscard]] zdr_error_t run_entry_request(handle& h, const zdr::id& key, bool idempotent,
                                            const message_builder& build,
                                            const result_consumer& consume = expect_no_content);

} // namespace zdr::client
