/*
 * Settles a call from the user's record first, then looks up the one privilege bit its operation
 * needs, on the user and, where the rule allows, on the routed entry.
 */
#include "tests/support/node/access_rules.hpp"

#include <cstdint>
#include <optional>

#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/user_store.hpp"

namespace zdr::test::node {

namespace {

constexpr std::uint64_t denied = 1;

struct access_rule {
    std::uint16_t operation;
    std::uint64_t privilege;
    bool on_entry; // also granted on the routed entry
};

constexpr access_rule rules[] = {
    {117, 2, true}, {110, 128, false}, {16, 512, true}, {100, 512, true}, {47, 1024, false}, {29, 1024, false},
};

} // namespace

bool access_allowed(const operation_call& call)
{
    if (call.user.empty()) return true;
    const std::optional<user_record> user = call.node.state<user_store>().find(call.user);
    // Tested before the disabled flag, so a disabled super user still passes.
    if (!user || user->super_user) return true;
    // Comes before the rule lookup, so it also refuses operations that have no rule.
    if (user->disabled || (user->privileges & denied) != 0) return false;
    const access_rule* rule = nullptr;
    for (const access_rule& r : rules)
        if (r.operation == call.operation) rule = &r;
    if (rule == nullptr) return true;
    if ((user->privileges & rule->privilege) != 0) return true;
    if (!rule->on_entry) return false;
    const std::optional<entry> e = call.node.state<entry_store>().find(call.request.id, call.request.uuid);
    if (!e) return false;
    const auto rights = e->access.find(user->uid);
    // A denied bit here cancels only this entry's grant, as a user-wide privilege has already
    // returned true: for operation 117, rights of 2 pass and 3 (2 + 1) fail.
    return rights != e->access.end() && (rights->second.privileges & denied) == 0 &&
           (rights->second.privileges & rule->privilege) != 0;
}

} // namespace zdr::test::node
