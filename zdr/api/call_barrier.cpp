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

void throw_null_argument(std::string_view name) { throw api_exception{zdr_e_invalid_argument, "Got NULL {}", name}; }

void throw_null_array(std::string_view name)
{
    throw api_exception{zdr_e_invalid_argument, "Got NULL {} with size > 0", name};
}

void throw_null_output(std::string_view name)
{
    throw api_exception{zdr_e_invalid_argument, "Got NULL {} output parameter", name};
}

std::size_t bounded_strlen(const char* text, std::size_t bound) noexcept
{
    if (text == nullptr) return 0;
    return ::strnlen(text, bound);
}

std::string_view check_string_argument(const char* text, std::string_view name, std::uint64_t max_length)
{
    if (text == nullptr) throw_null_argument(name);
    const std::size_t bound = max_length >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_length) + 1;
    const std::size_t length = bounded_strlen(text, bound);
    if (length == 0) throw api_exception{zdr_e_invalid_argument, "Got empty {}", name};
    if (length > max_length)
        throw api_exception{zdr_e_alias_too_long, "Got too big {} (max {} characters)", name, max_length};
    if (!util::is_valid_utf8(text, length))
        throw api_exception{zdr_e_invalid_argument, "Got invalid UTF-8 string (size {})", length};
    return {text, length};
}

} // namespace zdr::api
