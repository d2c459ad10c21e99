// The query entry: the one road from the C API's zdr_query into the query
// engine.
//
// run_query parses one query text, runs the statement against the handle's
// cluster and hands back at most one public result:
//
//   *result   null, or the address of a zdr_query_result_t that the handle's
//             objects tracker owns under that same address (label "query
//             result"); the caller gives it back with release_query_result
//             (zdr_release), or it goes with the handle
//   returns   0 (or a code without severity bits) on success; the failure
//             code otherwise. A failed statement's detailed text (syntax-error
//             report, analysis and executor messages joined by "\n") is the
//             message of the public result; the code's standard message is for
//             the caller's last error
//
// What the caller (zdr_query) checks first: `result` not null and set to
// null; the text neither null nor empty, valid UTF-8, no longer than the
// handle's maximum query length. The text is a byte range [first, last),
// not terminated, not kept after the call.
//
// While the query runs, the handle's user property "$query" holds the text;
// it is erased on every way out, exceptions included. Exceptions (memory
// exhaustion, a failed invariant) propagate to the caller's barrier; no
// public result is handed out then.
//
// Runs on the calling thread; any number of threads may run queries on one
// handle at once.
#pragma once

#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

typedef struct zdr_query_result zdr_query_result_t;

namespace zdr::query {

[[nodiscard]] zdr_error_t run_query(client::handle& handle, const char* first, const char* last,
                                    zdr_query_result_t** result);

// Gives back a result that run_query handed out on this handle: the handle's
// objects tracker destroys it. 0 when it did; 0xc2000018 for an address the
// tracker does not hold as a query result (unknown, already released, or an
// object of another kind), whose memory is then neither read nor freed. Safe
// beside queries running on the same handle.
[[nodiscard]] zdr_error_t release_query_result(client::handle& handle, const void* address);

} // namespace zdr::query
