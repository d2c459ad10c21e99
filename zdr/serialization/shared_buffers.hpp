// Shared buffers beside zdr::buffer (buffer.hpp): a sized shared buffer, the
// payload list of a request and the flattening of a gather list.
//
// A payload list holds, in send order, the buffers whose bytes a request's
// gather list references; the request keeps it alive until it ends. Its
// storage comes from the scalable allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/system/error_code.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/gather_list.hpp"

namespace zdr {

using payload_list = std::vector<std::shared_ptr<const buffer>, tbb::scalable_allocator<std::shared_ptr<const buffer>>>;

// A new shared buffer of n bytes (contents unspecified; no block for 0).
// Throws std::bad_alloc; nothing is leaked.
[[nodiscard]] std::shared_ptr<buffer> make_shared_buffer_sized(std::size_t n);

// A new, empty shared payload list.
[[nodiscard]] std::shared_ptr<payload_list> make_shared_payload_list();

// Resizes `out` to the sum of the spans and copies them one after the other.
template <typename List>
boost::system::error_code gather_to_buffer(const List& list, buffer& out)
{
    out.resize(serialization::gathered_size(list));
    serialization::copy_spans(list, out.data());
    return {};
}

} // namespace zdr
