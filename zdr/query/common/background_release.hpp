// Objects whose destruction takes long, given back on a thread of their own.
//
// The states a GROUP BY of a million groups leaves behind (a map or a digest
// a group, each on the heap) take hundreds of milliseconds to free one by
// one, and a call past its deadline must not spend them before it answers
// the time-out. A statement that is done with them, or fails, hands them
// here and returns: one thread of the process destroys what it is given, in
// the order given, while the caller goes on. The thread starts with the
// first object and sleeps while nothing is queued; at process exit it
// destroys what is left and ends.
//
// Handing over costs a lock and a wake-up: objects lighter than
// `background_release_weight` (rows, groups or states, as the caller counts
// them) are destroyed at once where they are. While `background_release_queue`
// objects wait, another one is destroyed where it is too, so that a caller
// that makes garbage faster than the thread frees it waits for its own.
//
// What is handed over must be owned by the caller alone (nothing refers to
// it any more, no other thread uses it): it is moved into the queue.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

namespace zdr::query {

inline constexpr std::size_t background_release_weight = 16'384;
inline constexpr std::size_t background_release_queue = 8;

namespace background_release_detail {

struct held_object {
    virtual ~held_object() = default;
};

template <typename T>
struct held final : held_object {
    explicit held(T&& v) : value{std::move(v)} {}
    T value;
};

// Queues the object; destroys it on the calling thread when the queue is
// full or the releasing thread cannot be started.
void enqueue(std::unique_ptr<held_object> object) noexcept;

} // namespace background_release_detail

// Moves `object` to the releasing thread when `weight` reaches
// background_release_weight; else it is destroyed here, on return.
template <typename T>
void release_in_background(T&& object, std::size_t weight = std::numeric_limits<std::size_t>::max())
{
    static_assert(!std::is_lvalue_reference_v<T>, "the object is moved away: pass an rvalue");
    namespace detail = background_release_detail;
    if (weight < background_release_weight) {
        [[maybe_unused]] const std::decay_t<T> here{std::move(object)};
        return;
    }
    std::unique_ptr<detail::held_object> box;
    try {
        box = std::make_unique<detail::held<std::decay_t<T>>>(std::move(object));
    } catch (...) {
        return; // no memory for the box: `object` is destroyed by its owner
    }
    detail::enqueue(std::move(box));
}

// Objects handed to the thread so far, and those of them it destroyed; equal
// when it has nothing left to do.
struct background_release_counts {
    std::size_t given = 0;
    std::size_t destroyed = 0;
};
[[nodiscard]] background_release_counts background_releases() noexcept;

// Waits until every object handed to the thread before the call is destroyed.
void wait_for_background_releases() noexcept;

} // namespace zdr::query
