// Transaction state requests of the node double.
//
//   8  transaction state   name\0, u8 state: 1 precommit,
//                          2 commit, 3 rollback, 4 one-step commit
//
// The transaction is the carrier request's uuid; the entry is the one the
// name hashes to (it must be the routing key). Commit applies the change the
// transaction staged for the entry (a table's schema changes included:
// columns added, removed or renamed, its TTL), rollback drops it; an entry
// the transaction never changed is left as it is. Answers nothing on
// success; a request without a uuid or with another state code gets kernel
// error 6.
//
// The transaction uuid itself comes from the node's timestamp answer
// (node_core: seconds and nanoseconds of the clock, the node's id, a counter).
#include "tests/support/node/entry_store.hpp"
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

const operation_registrar transaction_state{
    8, [](operation_call& call) {
        body_reader r{call.body};
        const std::string_view name = r.name_with_zero();
        const std::uint8_t state = r.u8();
        if (!read_whole(call, r) || !routed_by_name(call, name)) return;
        const zdr::uuid& txn = transaction_of(call);
        if (txn.is_zero()) return fail(call, zdr::kernel::error::unexpected_value);
        if (error_code ec = call.node.state<entry_store>().set_state(call.request.id, txn, state))
            return fail(call, ec);
        if (state != 1) call.node.state<table_store>().settle_staged(txn, name, state != 3);
        call.reply.result.uuid = txn;
    }};

} // namespace

} // namespace zdr::test::node
