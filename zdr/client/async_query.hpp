// Asynchronous queries and their completion functions.
//
// A zdr::async_query is one request in flight: the chord message to send,
// the payload buffers its byte fields point into (kept alive until the
// request ends), the completion to run once with the outcome, and the slot
// the reply is decoded into. The request path (async_request.hpp) sends it
// on a pooled network client and runs the completion on an event-loop
// thread with a zdr::operation_result: the error, and the buffer the decoded
// reply refers to (null on failure).
//
// Completion functions are zdr::inplace_function objects: the callable lives
// in 392 bytes of storage aligned to 16 inside the function object, so
// completing a request allocates nothing. A callable that does not fit is
// refused at compile time; invoking an empty function throws
// std::bad_function_call.
//
// `idempotent` says whether the request may be carried out twice without
// harm (reads, lookups). A request that is not (an add, a push, a state
// change) is never sent again once it may have reached the node: no replay
// after its frame was written, and no re-send after a switch to sealing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/system/error_code.hpp>
#include <tbb/scalable_allocator.h>

#include "zdr/chord/messages.hpp"
#include "zdr/serialization/buffer.hpp"
#include "zdr/serialization/shared_buffers.hpp"
#include "zdr/sys/result_code.hpp"

namespace zdr::protocol {
struct compressed_message;
}

namespace zdr {

using error_code = boost::system::error_code;

struct operation_result {
    error_code error;
    std::shared_ptr<const zdr::buffer> buffer; // the reply bytes; null on failure
};

template <class Signature, std::size_t Capacity = 392, std::size_t Alignment = 16>
class inplace_function;

template <class R, class... Args, std::size_t Capacity, std::size_t Alignment>
class inplace_function<R(Args...), Capacity, Alignment> {
public:
    static constexpr std::size_t capacity = Capacity;
    static constexpr std::size_t alignment = Alignment;

    inplace_function() noexcept = default;

    template <class F>
    requires(!std::is_same_v<std::decay_t<F>, inplace_function> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        inplace_function(F&& f) // NOLINT: implicit like std::function
    {
        using T = std::decay_t<F>;
        static_assert(sizeof(T) <= Capacity, "the callable does not fit the in-place storage");
        static_assert(alignof(T) <= Alignment, "the callable needs a stronger alignment than the storage has");
        ::new (static_cast<void*>(storage_)) T(std::forward<F>(f));
        invoker_ = [](void* storage, Args... args) -> R {
            return std::invoke(*static_cast<T*>(storage), std::forward<Args>(args)...);
        };
        manager_ = [](void* target, void* source, int operation) {
            switch (operation) {
            case destroy: static_cast<T*>(target)->~T(); break;
            case copy:
                if constexpr (std::is_copy_constructible_v<T>)
                    ::new (target) T(*static_cast<const T*>(source));
                else
                    throw_internal_error("inplace_function: the callable cannot be copied");
                break;
            case move:
                ::new (target) T(std::move(*static_cast<T*>(source)));
                static_cast<T*>(source)->~T();
                break;
            }
        };
    }

    inplace_function(const inplace_function& other)
    {
        if (other.manager_ != nullptr) {
            other.manager_(storage_, const_cast<unsigned char*>(other.storage_), copy);
            manager_ = other.manager_;
            invoker_ = other.invoker_;
        }
    }

    inplace_function(inplace_function&& other) noexcept(false) { take(std::move(other)); }

    inplace_function& operator=(const inplace_function& other)
    {
        if (this != &other) {
            inplace_function copied{other};
            reset();
            take(std::move(copied));
        }
        return *this;
    }

    inplace_function& operator=(inplace_function&& other)
    {
        if (this != &other) {
            reset();
            take(std::move(other));
        }
        return *this;
    }

    ~inplace_function() { reset(); }

    R operator()(Args... args) const
    {
        return invoker_(const_cast<unsigned char*>(storage_), std::forward<Args>(args)...);
    }

    explicit operator bool() const noexcept { return manager_ != nullptr; }

    // Destroys the callable; the function is empty afterwards.
    void reset() noexcept
    {
        invoker_ = &empty_invoker;
        if (manager_ != nullptr) {
            auto m = manager_;
            manager_ = nullptr;
            m(storage_, nullptr, destroy);
        }
    }

private:
    enum : int { destroy = 0, copy = 1, move = 2 };
    using invoker_type = R (*)(void*, Args...);
    using manager_type = void (*)(void*, void*, int);

    // The arguments (a result's buffer reference among them) are released
    // before the throw leaves.
    static R empty_invoker(void*, Args...) { throw std::bad_function_call(); }

    void take(inplace_function&& other)
    {
        if (other.manager_ != nullptr) {
            other.manager_(storage_, other.storage_, move);
            manager_ = other.manager_;
            invoker_ = other.invoker_;
            other.manager_ = nullptr;
            other.invoker_ = &empty_invoker;
        }
    }

    invoker_type invoker_ = &empty_invoker;
    manager_type manager_ = nullptr;
    alignas(Alignment) unsigned char storage_[Capacity];
};

// The completion of a request: takes the outcome, returns an error code
// (a failure makes the request path drop the client instead of reusing it).
using completion_function = inplace_function<error_code(operation_result), 392, 16>;

// A completion function in one shared block from the scalable allocator.
template <class F>
[[nodiscard]] std::shared_ptr<completion_function> make_completion(F&& f)
{
    return std::allocate_shared<completion_function>(tbb::scalable_allocator<completion_function>{},
                                                     std::forward<F>(f));
}

struct async_query {
    // Destroyed in reverse: the reply target, the completion, the payloads,
    // then the request.
    chord::chord_message request;
    payload_list payloads;
    std::shared_ptr<completion_function> completion;
    std::shared_ptr<chord::chord_message> reply_target;
    // The request compressed beforehand, or null. Sent in place of framing
    // the request on a client whose body mode is its kind; the request
    // stays the reference (its payloads are what a short body refers to).
    std::shared_ptr<const protocol::compressed_message> compressed;
    bool idempotent = true;
    // Run once after a successful request's client went back to its pool (or
    // was dropped), with `released_context`: whoever is woken from there
    // finds the client free for the next request. Not run on failures, whose
    // client is dropped before the completion runs.
    void (*on_released)(void*) noexcept = nullptr;
    std::shared_ptr<void> released_context;

    // True (with `released_context`) once whoever waits for the outcome has
    // given up on it (its time is up): a failed attempt is not replayed then.
    bool (*waiter_stopped)(const void*) noexcept = nullptr;

    void released() const noexcept
    {
        if (on_released != nullptr) on_released(released_context.get());
    }

    [[nodiscard]] bool abandoned_by_waiter() const noexcept
    {
        return waiter_stopped != nullptr && waiter_stopped(released_context.get());
    }

    // Runs the completion with the result (success when there is none).
    error_code complete(operation_result result) const
    {
        if (!completion) return {};
        return (*completion)(std::move(result));
    }

    // Runs the completion with a failure (no buffer); nothing when none.
    void notify(const error_code& ec) const
    {
        if (completion) (void)(*completion)(operation_result{ec, nullptr});
    }
};

// One allocation from the scalable allocator.
[[nodiscard]] inline std::shared_ptr<async_query> make_async_query(chord::chord_message request, payload_list payloads,
                                                                   std::shared_ptr<completion_function> completion,
                                                                   std::shared_ptr<chord::chord_message> reply_target,
                                                                   bool idempotent = true)
{
    auto q = std::allocate_shared<async_query>(tbb::scalable_allocator<async_query>{});
    q->request = std::move(request);
    q->payloads = std::move(payloads);
    q->completion = std::move(completion);
    q->reply_target = std::move(reply_target);
    q->idempotent = idempotent;
    return q;
}

} // namespace zdr
