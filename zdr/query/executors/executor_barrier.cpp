/*
 * Turns the exception being handled into a result code by rethrowing it and matching its type, and
 * adds an api_exception's text to the caller's messages.
 */
#include "zdr/query/executors/executor_barrier.hpp"

#include <exception>
#include <new>

#include "zdr/log/log.hpp"

namespace zdr::query {

zdr_error_t executor_exception_code(std::vector<std::string>& messages)
{
    try {
        // Needs an active exception: with none being handled, a bare throw ends the program
        // through std::terminate.
        throw;
    } catch (const std::bad_alloc& e) {
        log::detail::log_message(log::level::error, "unable to allocate memory locally: {}", e.what());
        return zdr_e_no_memory_local;
    } catch (const api_exception& e) {
        log::detail::log_message(log::level::error, "exception caught during request execution: {}", e.what());
        if (!e.message().empty()) {
            try {
                messages.push_back(e.message());
            } catch (const std::bad_alloc&) {
                // With no room for the text, the memory code replaces the exception's own.
                return zdr_e_no_memory_local;
            }
        }
        return e.code();
    } catch (const std::exception& e) {
        log::detail::log_message(log::level::error, "exception caught during request execution: {}", e.what());
        return zdr_e_internal_local;
    }
}

} // namespace zdr::query
