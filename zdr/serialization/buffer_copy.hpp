// A shared byte buffer holding a copy of some bytes.
#pragma once

#include <cstddef>
#include <memory>

#include "zdr/serialization/buffer.hpp"

namespace zdr {

// A new shared buffer with a copy of [data, data + size); no storage is
// allocated for size 0 (data may then be null). Throws std::bad_alloc.
[[nodiscard]] std::shared_ptr<buffer> make_shared_buffer_copy(const void* data, std::size_t size);

} // namespace zdr
