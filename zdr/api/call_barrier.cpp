#include "zdr/api/call_barrier.hpp"

#include <cstring>
#include <new>

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "zdr/util/error_categories.hpp"
#include "zdr/util/utf8.hpp"

namespace zdr::api {

void last_error_slot::set_last_error(zdr_error_t code, std::string_view message) noexcept
{
    std::lock_guard guard{lock_};
    code_ = code;
    try {
        if (code != zdr_e_ok && !message.empty()) {
            const error_context_state& ctx = error_context();
            message_ = ctx.empty() ? std::string{message} : fmt::format("at {}: {}", ctx.joined(), message);
        } else {
            message_.clear();
        }
    } catch (...) {
        // Keep the new code with the previous message.
    }
}

std::pair<zdr_error_t, std::string> last_error_slot::last_error() const
{
    std::lock_guard guard{lock_};
    return {code_, message_};
}

std::pair<zdr_error_t, std::string> translate_current_exception() noexcept
{
    // Each branch copies a text; should that copy fail, the code still holds.
    std::pair<zdr_error_t, std::string> out{zdr_e_internal_local, {}};
    try {
        try {
            throw;
        } catch (zdr_error_t code) {
            out.first = code;
            out.second = api_error_message(code);
        } catch (const api_exception& e) {
            out.first = e.code();
            out.second = e.what();
        } catch (const api_error_exception& e) {
            out.first = e.code();
            out.second = e.what();
        } catch (const std::bad_alloc&) {
            out.first = zdr_e_no_memory_local;
            out.second = api_error_message(zdr_e_no_memory_local);
        } catch (const boost::system::system_error& e) {
            out.first = to_api_error(e.code(), zdr_e_origin_system_local);
            out.second = e.what();
        } catch (const std::exception& e) {
            out.first = zdr_e_internal_local;
            out.second = e.what();
        } catch (...) {
            out.first = zdr_e_internal_local;
            out.second = "got unknown exception";
        }
    } catch (...) {
        // Memory ran out while copying a message: the code alone.
    }
    return out;
}

} // namespace zdr::api
