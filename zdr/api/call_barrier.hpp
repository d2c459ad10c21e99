// The one door between a C caller and the library.
//
// Every C entry point runs its body through call_barrier: the entry point's
// name is pushed on the thread's error context, the body runs, and whatever
// it returns or throws becomes one zdr_error_t. No exception leaves the
// barrier. With a last-error slot (every entry point but zdr_open and
// zdr_close) the outcome is stored there, a success as code 0 and an empty
// message, a failure as "at {names}: {text}" with the error context's names
// joined by ".".
//
// Thrown values are translated in this order:
//
//   zdr_error_t value              that value, its English message
//   zdr::api_exception             its code, its what()
//   zdr::api_error_exception       its code, its what()
//   std::bad_alloc                 0xe3000003, its English message
//   boost::system::system_error    to_api_error(code, local origin), its what()
//   any other std::exception       0xe3000002, its what()
//   anything else                  0xe3000002, "got unknown exception"
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "zdr/sys/error_context.hpp"
#include "zdr/sys/result_code.hpp"
#include "zdr/util/argument_checks.hpp"

namespace zdr::api {

// A last outcome: a code and its message, under a mutex. The client handle
// keeps its own with the same rules; this one serves callers without a
// handle (and the barrier's tests).
class last_error_slot {
public:
    // Stores `code` and, for a failure with a non-empty text, the text
    // prefixed "at {}: " with the thread's error-context names (the text
    // alone when the context is empty); otherwise an empty message. Never
    // throws: a failure while formatting keeps the new code and the previous
    // message.
    void set_last_error(zdr_error_t code, std::string_view message) noexcept;

    [[nodiscard]] std::pair<zdr_error_t, std::string> last_error() const;

private:
    mutable std::mutex lock_;
    zdr_error_t code_ = zdr_e_ok;
    std::string message_;
};

// The code and the message text of the exception being handled (call it
// inside a catch block only), translated by the table above.
[[nodiscard]] std::pair<zdr_error_t, std::string> translate_current_exception() noexcept;

namespace detail {
template <typename Slot>
void store_outcome(Slot* slot, zdr_error_t code, std::string_view message) noexcept
{
    if (slot == nullptr) return;
    try {
        slot->set_last_error(code, message);
    } catch (...) {
        // Storing never fails a call.
    }
}
} // namespace detail

// Runs `body` (a callable returning zdr_error_t) inside the barrier. `slot`
// (anything with set_last_error(code, message), or null for none) receives
// the outcome. `name` must be a literal: the error context keeps a view of it.
template <typename Slot, typename Body>
zdr_error_t call_barrier(std::string_view name, Slot* slot, Body&& body) noexcept
{
    zdr_error_t result = zdr_e_internal_local;
    std::string message;
    bool thrown = false;
    try {
        // The scope stays open while the handlers below format the message,
        // so the names of the scopes an exception left are still readable.
        const error_context_scope scope{name};
        try {
            result = std::forward<Body>(body)();
        } catch (...) {
            thrown = true;
            auto translated = translate_current_exception();
            result = translated.first;
            message = std::move(translated.second);
            detail::store_outcome(slot, result, message);
        }
        // A success stores an empty message; any other code its English text.
        if (!thrown) detail::store_outcome(slot, result, result == zdr_e_ok ? "" : api_error_message(result));
    } catch (...) {
        // Only the scope's push can get here (memory exhaustion): the body
        // did not run.
        result = zdr_e_no_memory_local;
        detail::store_outcome(slot, result, api_error_message(result));
    }
    return result;
}

// The barrier without a last error (zdr_open, zdr_close).
template <typename Body>
zdr_error_t call_barrier(std::string_view name, std::nullptr_t, Body&& body) noexcept
{
    return call_barrier(name, static_cast<last_error_slot*>(nullptr), std::forward<Body>(body));
}

} // namespace zdr::api
