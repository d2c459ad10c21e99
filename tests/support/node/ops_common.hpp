// Small helpers shared by the operation files of the node double.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/node_core.hpp"
#include "zdr/util/error_categories.hpp"

namespace zdr::test::node {

// Sets the reply's error.
inline void fail(operation_call& call, const boost::system::error_code& ec) { call.reply.result.error = ec; }

// False, with the reply's error set, when the body did not read exactly:
// serialization error 2 for a body that ends too early, 1 for bytes left over
// or a format byte other than `format`.
[[nodiscard]] inline bool read_whole(operation_call& call, const body_reader& r, std::uint8_t format = 0)
{
    if (r.finish() && call.format == format) return true;
    fail(call, r.ok() ? zdr::serialization::error::unexpected_byte : zdr::serialization::error::unexpected_eof);
    return false;
}

// False, with kernel error 6 ("unexpected value") in the reply, when the
// request's routing key is not the id of `name`: a client that routes an
// entry by another key would place it on the wrong node of a real ring.
[[nodiscard]] inline bool routed_by_name(operation_call& call, std::string_view name)
{
    if (zdr::id_of_name(name) == call.request.id) return true;
    fail(call, zdr::kernel::error::unexpected_value);
    return false;
}

// The request's transaction (all zero for none).
[[nodiscard]] inline const zdr::uuid& transaction_of(const operation_call& call) { return call.request.uuid; }

// Sets the reply's content to `bytes`, kept until the answer is written.
inline void answer_content(operation_call& call, std::vector<std::uint8_t> bytes)
{
    call.reply.result.content = call.keep(std::move(bytes));
}

} // namespace zdr::test::node
