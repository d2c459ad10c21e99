// An allocator adaptor whose containers leave the elements they make
// without a value unwritten (vector::resize default-initialises them), for
// buffers whose every element is written once right after: value-
// initialising them first would write every element twice. Constructions
// with arguments, and the storage itself, are the underlying allocator's.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace zdr {

template <typename T, typename Base = std::allocator<T>>
struct default_init_allocator : Base {
    using Base::Base;
    template <typename U>
    struct rebind {
        using other = default_init_allocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    default_init_allocator() noexcept = default;
    template <typename U, typename OtherBase>
    default_init_allocator(const default_init_allocator<U, OtherBase>& other) noexcept : Base{other}
    {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace zdr
