// Small helpers shared by the operation files of the node double.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tests/support/node/body_codec.hpp"
#include "tests/support/node/node_core.hpp"
#include "tests/support/node/reply_room.hpp"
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

// Sets the reply's content to `own` with the long views `outside` put in
// at their offsets of `own` (in order, offsets non-decreasing), without
// copying them where the answer's writer takes pieces. `keep_alive` holds
// the bytes the views point into until the answer is written.
inline void answer_content_parts(operation_call& call, std::vector<std::uint8_t> own,
                                 const std::vector<std::pair<std::size_t, byte_view>>& outside,
                                 std::shared_ptr<const void> keep_alive)
{
    if (outside.empty()) return answer_content(call, std::move(own));
    if (!call.storage.takes_pieces || own.empty()) {
        std::size_t n = own.size();
        for (const auto& [at, view] : outside) n += view.size();
        std::vector<std::uint8_t> whole = call.node.state<reply_room>().take(n);
        std::size_t from = 0;
        for (const auto& [at, view] : outside) {
            whole.insert(whole.end(), own.begin() + static_cast<std::ptrdiff_t>(from),
                         own.begin() + static_cast<std::ptrdiff_t>(at));
            whole.insert(whole.end(), view.begin(), view.end());
            from = at;
        }
        whole.insert(whole.end(), own.begin() + static_cast<std::ptrdiff_t>(from), own.end());
        return answer_content(call, std::move(whole));
    }
    const zdr::slice kept = call.keep(std::move(own));
    field_pieces pieces{kept.data(), {}};
    std::size_t from = 0;
    for (const auto& [at, view] : outside) {
        if (at > from) pieces.parts.emplace_back(kept.data() + from, at - from);
        pieces.parts.push_back(view);
        from = at;
    }
    if (kept.size() > from) pieces.parts.emplace_back(kept.data() + from, kept.size() - from);
    call.storage.pieced.push_back(std::move(pieces));
    call.storage.held.push_back(std::move(keep_alive));
    call.reply.result.content = zdr::slice{kept.data(), 0};
}

} // namespace zdr::test::node
