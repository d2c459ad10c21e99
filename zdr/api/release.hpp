// What zdr_release gives back: the addresses the C entry points hand out on a
// handle, each kept by the handle's objects tracker under a label of its own.
//
//   "query result"                      a result of zdr_query
//   "zdr_exp_batch_push table_schemas"  the inferred schemas of a push asked
//                                       for through a pointer to null
//
// The tracker's other objects (buffers, readers, batches the library holds
// for its own calls) are not the caller's to free: an address of theirs is
// refused like an unknown one.
#pragma once

#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::api {

// 0 when the tracker held `address` under one of the labels above and has
// destroyed it; 0xc2000018 otherwise (unknown, already given back, or an
// object of another kind), the memory behind it neither read nor freed.
// The label is checked and the entry erased under one lock of the key, so
// threads may push, query and release on the handle at the same time.
[[nodiscard]] zdr_error_t release_handed_out(client::handle& handle, const void* address);

} // namespace zdr::api
