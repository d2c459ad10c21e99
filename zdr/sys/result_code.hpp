// Result codes of the client library and of its C API.
//
// A zdr_error_t is an unsigned 32-bit value:
//
//   bits 28-31  origin    0xa protocol, 0xb operation, 0xc input, 0xd connection,
//                         0xe local system, 0xf remote system (0-9: none)
//   bits 24-27  severity  0 an outcome that is not a failure; 1, 2, 3 failure
//   bits 16-23  reserved  always 0
//   bits  0-15  number    unique over the list, except that the local and the
//                         remote system faults share the numbers 1, 2 and 3
//
// 0 is success. A code is a failure exactly when its severity is not 0; callers
// decide failure by zdr::is_failure alone (0xb0000032, "created", and the
// other severity-0 outcomes let them go on).
//
// The codes themselves are declared in the public C header (zdr/zdr_api.h);
// this header adds the library's C++ helpers and exception types.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "zdr/zdr_api.h"

namespace zdr {

inline constexpr std::uint32_t error_origin_mask = 0xf0000000u;
inline constexpr std::uint32_t error_severity_mask = 0x0f000000u;
inline constexpr std::uint32_t error_number_mask = 0x0000ffffu;

[[nodiscard]] constexpr std::uint32_t error_origin(zdr_error_t code) noexcept
{
    return static_cast<std::uint32_t>(code) & error_origin_mask;
}

[[nodiscard]] constexpr std::uint32_t error_severity(zdr_error_t code) noexcept
{
    return static_cast<std::uint32_t>(code) & error_severity_mask;
}

// The one failure test of the library: the severity field is not 0.
[[nodiscard]] constexpr bool is_failure(zdr_error_t code) noexcept { return error_severity(code) != 0; }

[[nodiscard]] constexpr bool is_success(zdr_error_t code) noexcept { return !is_failure(code); }

// The English message of a code: static, NUL-terminated, never null. An
// unlisted code gets the default message of its origin. Pure lookup, usable
// from any thread at any time, also before anything else is set up.
[[nodiscard]] const char* api_error_message(zdr_error_t code) noexcept;

// Carries one result code through the library; what() is its message.
class api_error_exception : public std::exception {
public:
    explicit api_error_exception(zdr_error_t code) noexcept : code_{code} {}

    [[nodiscard]] zdr_error_t code() const noexcept { return code_; }
    [[nodiscard]] const char* what() const noexcept override;

private:
    zdr_error_t code_;
};

// Carries a result code with a complete, formatted message (what()) and a
// one-byte level. The level is 4 unless the thrower says otherwise; the C API
// barrier reads only the code and the message.
class api_exception : public std::exception {
public:
    static constexpr std::uint8_t default_level = 4;

    api_exception(zdr_error_t code, std::uint8_t level, std::string message) noexcept
        : message_{std::move(message)}, code_{code}, level_{level}
    {}

    api_exception(zdr_error_t code, std::string message) noexcept
        : api_exception{code, default_level, std::move(message)}
    {}

    // api_exception{zdr_e_invalid_argument, "Got NULL {}", "alias"}
    template <typename Arg, typename... Args>
    api_exception(zdr_error_t code, fmt::format_string<Arg, Args...> format, Arg&& arg, Args&&... args)
        : api_exception{code, default_level, fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...)}
    {}

    template <typename Arg, typename... Args>
    api_exception(zdr_error_t code, std::uint8_t level, fmt::format_string<Arg, Args...> format, Arg&& arg,
                  Args&&... args)
        : api_exception{code, level, fmt::format(format, std::forward<Arg>(arg), std::forward<Args>(args)...)}
    {}

    api_exception(const api_exception&) = default;
    api_exception& operator=(const api_exception&) = default;

    // A move leaves the source's message empty; code and level are copied.
    api_exception(api_exception&& other) noexcept
        : std::exception{other},
          message_{std::exchange(other.message_, std::string{})},
          code_{other.code_},
          level_{other.level_}
    {}

    api_exception& operator=(api_exception&& other) noexcept
    {
        message_ = std::exchange(other.message_, std::string{});
        code_ = other.code_;
        level_ = other.level_;
        return *this;
    }

    ~api_exception() override = default;

    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] zdr_error_t code() const noexcept { return code_; }
    [[nodiscard]] std::uint8_t level() const noexcept { return level_; }

private:
    std::string message_;
    zdr_error_t code_;
    std::uint8_t level_;
};

// Throws the failure carrier, zdr::api_exception, from code that cannot
// return its code (kernels, evaluators, deep helpers of the query engine).
// Without a message the failure adds no text to a statement's messages; a
// message is the text the user reads for it.
[[noreturn]] inline void throw_api_exception(zdr_error_t code, std::string message = {})
{
    throw api_exception{code, std::move(message)};
}

// Throws the failure of an internal check (a state the library's own code
// never builds: a broken invariant, a caller outside its contract) as the
// carrier with zdr_e_internal_local and a text naming the check and the
// source line where it failed, "Internal check failed at
// zdr/<area>/<file>:<line>: <check>", so that the statement's message says
// what broke instead of leaving the bare code. Where a comment says a
// function throws "an internal error", this is the throw it means.
[[noreturn, gnu::cold]] void throw_internal_error(std::string_view check,
                                                  std::source_location where = std::source_location::current());

} // namespace zdr
