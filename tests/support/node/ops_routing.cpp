// Control requests that a client broadcasts to every node: the node double
// accepts them and answers an empty success.
//
//   29   user configuration   kind byte, text
//   47   user management      kind byte, names, id, flags, privileges, key
//
// A body that does not even hold its kind byte is refused with kernel error
// 6 (unexpected value). Each node counts what it received.
#include <atomic>
#include <cstdint>

#include "tests/support/node/node_core.hpp"
#include "zdr/sys/error_categories.hpp"

namespace zdr::test::node {

namespace {

// Requests of each kind a node received.
struct control_requests {
    std::atomic<std::uint64_t> user_config{0};
    std::atomic<std::uint64_t> user_management{0};
};

void accept(operation_call& call, std::atomic<std::uint64_t>& counter)
{
    if (call.body.empty()) {
        call.reply.result.error = zdr::kernel::error::unexpected_value;
        return;
    }
    ++counter;
}

const operation_registrar user_config{29, [](operation_call& call) {
    accept(call, call.node.state<control_requests>().user_config);
}};

const operation_registrar user_management{47, [](operation_call& call) {
    accept(call, call.node.state<control_requests>().user_management);
}};

} // namespace

} // namespace zdr::test::node
