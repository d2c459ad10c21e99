// Shared result vectors: values that become result columns.
//
// A std::vector on the scalable allocator, placed with its reference count in
// one allocation of the scalable allocator, handed around read-only by
// shared pointer. Each make operation takes the vector by move (the source is
// left empty). When the last reference goes, the elements are destroyed and
// both allocations go back to the scalable allocator.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <tbb/scalable_allocator.h>

#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/slice.hpp"

namespace zdr {

template <typename T>
using result_vector = std::vector<T, tbb::scalable_allocator<T>>;

template <typename T>
using shared_result_vector = std::shared_ptr<const result_vector<T>>;

template <typename T>
[[nodiscard]] shared_result_vector<T> make_shared_result_vector(result_vector<T>&& values)
{
    auto p = std::allocate_shared<result_vector<T>>(tbb::scalable_allocator<result_vector<T>>{}, std::move(values));
    values.clear();
    return p;
}

[[nodiscard]] inline shared_result_vector<slice> make_shared_slice_vector(result_vector<slice>&& v)
{
    return make_shared_result_vector(std::move(v));
}
[[nodiscard]] inline shared_result_vector<std::shared_ptr<const buffer>>
make_shared_buffer_vector(result_vector<std::shared_ptr<const buffer>>&& v)
{
    return make_shared_result_vector(std::move(v));
}
[[nodiscard]] inline shared_result_vector<std::int64_t> make_shared_int64_vector(result_vector<std::int64_t>&& v)
{
    return make_shared_result_vector(std::move(v));
}
[[nodiscard]] inline shared_result_vector<double> make_shared_double_vector(result_vector<double>&& v)
{
    return make_shared_result_vector(std::move(v));
}

} // namespace zdr
