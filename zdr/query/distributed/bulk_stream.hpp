// One table's rows in batches for the port's bulk read, through a bulk
// reader of the handle (bulk_reader.hpp), which is released through the
// handle's objects tracker with its last content when the stream ends. The
// reader reads ahead: the next round is in flight while the caller works on
// a batch.
#pragma once

#include <memory>

#include "zdr/query/cluster_operations.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::client {
class handle;
}

namespace zdr::query {

// A stream over the request's table, columns and ranges; `out` stays null
// when the reader could not be made.
[[nodiscard]] zdr_error_t open_bulk_stream(client::handle& h, const bulk_read_request& request,
                                           std::unique_ptr<bulk_read_stream>& out);

} // namespace zdr::query
