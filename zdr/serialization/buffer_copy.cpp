#include "zdr/serialization/buffer_copy.hpp"

namespace zdr {

std::shared_ptr<buffer> make_shared_buffer_copy(const void* data, std::size_t size)
{
    auto copy = make_shared_buffer();
    if (size != 0) copy->append(data, size);
    return copy;
}

} // namespace zdr
