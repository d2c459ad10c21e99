/*
 * Creates shared buffers and payload lists; allocate_shared places a list object and its reference
 * count in one block.
 */
#include "zdr/serialization/shared_buffers.hpp"

namespace zdr {

std::shared_ptr<buffer> make_shared_buffer_sized(std::size_t n)
{
    auto b = make_shared_buffer();
    b->resize(n);
    return b;
}

std::shared_ptr<payload_list> make_shared_payload_list()
{
    return std::allocate_shared<payload_list>(tbb::scalable_allocator<payload_list>{});
}

} // namespace zdr
