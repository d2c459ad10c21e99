// Privileges of users on entries, in the node double.
//
//   16   update privileges          name\0; bare name user; varint value
//                                   (ignored); varint to remove; varint to add
//   100  update a linked entry      the same body
//
// The user is looked up by name in the node's user store (user_store.hpp);
// the entry's record for the user's uid becomes (privileges & ~remove) | add,
// and a record left with no rights at all is removed. Changes with a
// transaction uuid are staged.
//
// Answers: content = u8 the entry's type, varint the user's privileges after
// the change. Kernel error 1 for a missing entry, 28 for an unknown user.
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/user_store.hpp"

namespace zdr::test::node {

namespace {

using kerr = zdr::kernel::error;

void update_privileges(operation_call& call)
{
    body_reader r{call.body};
    const std::string_view name = r.name_with_zero();
    const std::string user{r.bare_name()};
    (void)r.varint();
    const std::uint64_t remove = r.varint();
    const std::uint64_t add = r.varint();
    if (!read_whole(call, r) || !routed_by_name(call, name)) return;
    const std::optional<user_record> u = call.node.state<user_store>().find(user);
    if (!u) return fail(call, kerr::unknown_user);
    std::uint8_t type = 0;
    std::uint64_t now = 0;
    const error_code ec = call.node.state<entry_store>().modify(
        call.request.id, transaction_of(call), [&](std::optional<entry>& e) -> error_code {
            if (!e) return kerr::entry_not_found;
            access_rights& rights = e->access[u->uid];
            rights.privileges = (rights.privileges & ~remove) | add;
            type = e->type;
            now = rights.privileges;
            if (rights == access_rights{}) e->access.erase(u->uid);
            return {};
        });
    if (ec) return fail(call, ec);
    body_writer w;
    w.u8(type).varint(now);
    answer_content(call, std::move(w.bytes));
}

const operation_registrar update_entry_privileges{16, update_privileges};
const operation_registrar update_linked_privileges{100, update_privileges};

} // namespace

} // namespace zdr::test::node
