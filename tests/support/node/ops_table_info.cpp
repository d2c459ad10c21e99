// Table description of the node double.
//
//   117  table description   format byte 2; body: byte run holding the
//                            table name and its terminating zero byte,
//                            which must hash to the routing key
//
// Answers the table's description (table_store.hpp,
// encode_table_description: versioned layout 3) as the result's content;
// kernel error 1 when the table does not exist for the request's
// transaction.
#include "tests/support/node/ops_common.hpp"
#include "tests/support/node/table_store.hpp"

namespace zdr::test::node {

namespace {

const operation_registrar table_description{117, [](operation_call& call) {
                                                body_reader r{call.body};
                                                const std::string_view name = r.name_with_zero();
                                                if (!read_whole(call, r, 2)) return;
                                                if (!routed_by_name(call, name)) return;
                                                const std::optional<table> t =
                                                    find_table(call.node, name, transaction_of(call));
                                                if (!t) return fail(call, zdr::kernel::error::entry_not_found);
                                                answer_content(call, encode_table_description(*t));
                                            }};

} // namespace

} // namespace zdr::test::node
